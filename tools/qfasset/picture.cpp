// The picture layouts the show's loaders read: the packed picture file, the IFF PBM
// (only its CMAP and BODY chunks) and the raw palette-plus-pixels file.

#include "codec.h"

#include <algorithm>
#include <cstring>

namespace qfasset {

// Scales 0..255 to the DAC's 0..63, and adding 127 before the division rounds to nearest: 128
// gives 8191 / 255 = 32, and 255 gives 63. A value made by dac_to_8bit comes back unchanged, so
// decoding and re-encoding keeps the palette.
std::uint8_t dac_from_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 63 + 127) / 255);
}
std::uint8_t dac_to_8bit(std::uint8_t v) {
    v &= 63;
    // Repeating the top two bits at the bottom fills the whole range: 63 becomes 255 and 32
    // becomes 130, where a plain shift would stop at 252.
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

namespace {

void check_palette(const Picture& p) {
    for (std::uint8_t c : p.palette)
        if (c > 63) throw AssetError("palette component above 63");
}

// The first offset k from 1 to 64000 where the marker starts, as the loader scans.
std::size_t find_marker(const Bytes& file, const char* marker) {
    // The k + 4 bound keeps memcmp inside a short file. The result is the offset of the marker
    // itself, so callers add 8 to pass its name and the length field, which is not read.
    for (std::size_t k = 1; k <= PICTURE_PIXELS && k + 4 <= file.size(); ++k)
        if (std::memcmp(file.data() + k, marker, 4) == 0) return k;
    throw AssetError(std::string("no ") + marker + " chunk in the IFF file");
}

} // namespace

Bytes encode_picture(const Picture& p) {
    check_palette(p);
    if (p.pixels.size() != PICTURE_PIXELS) throw AssetError("a picture has 64000 pixels");
    Bytes out(p.palette.begin(), p.palette.end());
    // All 64000 pixels are packed as one stream, so a run may cross from one row into the next.
    const Bytes packed = packbits_pack(p.pixels.data(), p.pixels.size());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Picture decode_picture(const Bytes& file) {
    if (file.size() < PALETTE_BYTES) throw AssetError("picture file shorter than its palette");
    Picture p;
    std::copy_n(file.begin(), PALETTE_BYTES, p.palette.begin());
    // Dropping the top two bits keeps each component within the 63 that check_palette demands on
    // encoding.
    for (auto& c : p.palette) c &= 63;
    p.pixels = packbits_unpack(file, PALETTE_BYTES, PICTURE_PIXELS);
    return p;
}

Picture decode_iff_picture(const Bytes& file) {
    Picture p;
    const std::size_t cmap = find_marker(file, "CMAP") + 8;
    if (file.size() < cmap + PALETTE_BYTES) throw AssetError("IFF colour map is cut short");
    for (int i = 0; i < PALETTE_BYTES; ++i) p.palette[i] = file[cmap + i] / 4;
    // This search starts from the front again, so BODY may come before or after CMAP.
    const std::size_t body = find_marker(file, "BODY") + 8;
    p.pixels = packbits_unpack(file, body, PICTURE_PIXELS);
    return p;
}

Picture decode_raw_picture(const Bytes& file) {
    if (file.size() < PALETTE_BYTES + PICTURE_PIXELS)
        throw AssetError("raw picture shorter than 768 + 64000 bytes");
    Picture p;
    std::copy_n(file.begin(), PALETTE_BYTES, p.palette.begin());
    for (auto& c : p.palette) c &= 63;
    // copy_n does not grow its target: a new Picture must already hold 64000 pixels.
    std::copy_n(file.begin() + PALETTE_BYTES, PICTURE_PIXELS, p.pixels.begin());
    return p;
}

Picture picture_from_image(const IndexedImage& img) {
    if (img.width != PICTURE_WIDTH || img.height != PICTURE_HEIGHT)
        throw AssetError("a picture is 320x200, this image is " + std::to_string(img.width) + "x" +
                         std::to_string(img.height));
    if (img.palette.size() > 256) throw AssetError("more than 256 colours");
    Picture p;
    // A shorter palette fills just its own entries; the others stay as Picture starts them.
    for (std::size_t e = 0; e < img.palette.size(); ++e)
        for (int k = 0; k < 3; ++k) p.palette[e * 3 + k] = dac_from_8bit(img.palette[e][k]);
    p.pixels = img.pixels;
    return p;
}

IndexedImage image_from_picture(const Picture& p) {
    IndexedImage img;
    img.width = PICTURE_WIDTH;
    img.height = PICTURE_HEIGHT;
    img.palette.resize(256);
    for (int e = 0; e < 256; ++e)
        for (int k = 0; k < 3; ++k) img.palette[e][k] = dac_to_8bit(p.palette[e * 3 + k]);
    img.pixels = p.pixels;
    return img;
}

} // namespace qfasset
