// The asset codec and the qfasset command: packing, round trips and refusal of bad input.

#include "codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <png.h>
#include <sys/wait.h>

using namespace qfasset;
namespace fs = std::filesystem;

namespace {

// A small fixed-seed generator so test data is the same on every run.
struct Lcg {
    std::uint32_t s;
    std::uint8_t next() {
        // The unsigned multiply and add wrap modulo 2^32, which is well defined, so a seed gives
        // the same sequence on every platform.
        s = s * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator with a power-of-two modulus
        // repeat after very few steps.
        return static_cast<std::uint8_t>(s >> 24);
    }
};

// Each pair is a value and its count, so {{1, 2}, {2, 2}} gives 1 1 2 2. A count must not be
// negative, since the cast would turn it into a huge size.
Bytes repeat(std::initializer_list<std::pair<std::uint8_t, int>> runs) {
    Bytes b;
    for (auto [v, n] : runs) b.insert(b.end(), static_cast<std::size_t>(n), v);
    return b;
}

// Gives 9 7 9 7 and so on. No two neighbours are equal, so no run can save a byte and the packed
// size is n plus one control byte for each started group of 128.
Bytes alternating(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i & 1 ? 7 : 9));
    return b;
}

// The fewest PackBits bytes for data[i..), by plain recursion over every choice.
std::size_t oracle_size(const Bytes& d, std::size_t i, std::map<std::size_t, std::size_t>& memo) {
    if (i == d.size()) return 0;
    // The best size depends on the start position alone, so it is worth storing, but a map holds
    // answers for one row and must start empty for the next.
    if (auto it = memo.find(i); it != memo.end()) return it->second;
    std::size_t best = SIZE_MAX;
    for (std::size_t n = 1; n <= 128 && i + n <= d.size(); ++n) {
        // A literal costs one control byte plus its n bytes, and a run costs two bytes whatever
        // its length. For 1 2 2 3 one literal costs 5, while literal, run, literal costs 2 + 2 + 2
        // = 6.
        best = std::min(best, 1 + n + oracle_size(d, i + n, memo));
        // A run needs all n bytes equal. Comparing the newest byte first avoids scanning the whole
        // stretch when it already differs.
        if (n >= 2 && d[i + n - 1] == d[i] &&
            std::all_of(d.begin() + i, d.begin() + i + n, [&](auto v) { return v == d[i]; }))
            best = std::min(best, 2 + oracle_size(d, i + n, memo));
    }
    return memo[i] = best;
}

Picture sample_picture() {
    Picture p;
    Lcg rng{42};
    // Masking with 63 keeps each component in the six-bit range 0 to 63, the range over which the
    // scaling test below proves the trip to 8 bits and back exact.
    for (auto& c : p.palette) c = rng.next() & 63;
    for (int i = 0; i < PICTURE_PIXELS; ++i) {
        // Stretches of noise, flat runs and gradients, so every kind of run occurs.
        const int row = i / PICTURE_WIDTH;
        // Row 0 is noise, row 1 is 320 pixels of value 1, and row 2 changes value every seven
        // pixels. The cast keeps only the low byte of i / 7, so the gradient wraps past 255.
        p.pixels[i] = row % 3 == 0   ? rng.next()
                      : row % 3 == 1 ? static_cast<std::uint8_t>(row)
                                     : static_cast<std::uint8_t>(i / 7);
    }
    return p;
}

Font sample_font(int edge) {
    Font f;
    f.edge = edge;
    Lcg rng{7};
    for (auto& c : f.palette) c = rng.next() & 63;
    // The glyphs hold edge x edge pixels each. Just over half the pixels become colour 0 and the
    // rest spread over 0 to 15, which keeps every value within the four bits a run byte has for
    // its colour.
    f.pixels.resize(static_cast<std::size_t>(edge * edge * FONT_GLYPHS));
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = (rng.next() & 1) ? 0 : rng.next() & 15;
    return f;
}

// The name depends only on the process id, so repeated calls in one process return the same
// folder, and parallel test processes do not collide. Each test that calls this removes the folder
// at its end, so that the next one starts empty.
fs::path temp_dir() {
    fs::path d = fs::temp_directory_path() / ("qfasset_test_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(PackBits, PacksChosenRowsAsCompactlyAsPossible) {
    struct Case {
        const char* name;
        Bytes row;
        std::size_t packed;
    };
    // The last column is the smallest possible size. Four pairs cost 4 x 2 = 8 where one literal
    // would cost 9, 129 equal bytes need a second item after the first 128, and 64000 blank pixels
    // make 500 runs of two bytes.
    const Case cases[] = {
        {"all-same row", Bytes(320, 5), 6},           // 128 + 128 + 64
        {"alternating bytes", alternating(320), 323}, // three literals
        {"runs of exactly 2", repeat({{1, 2}, {2, 2}, {3, 2}, {4, 2}}), 8},
        {"run of exactly 128", Bytes(128, 9), 2},
        {"run of 129", Bytes(129, 9), 4},
        {"two runs of 128", repeat({{1, 128}, {2, 128}}), 4},
        {"pair inside a literal", Bytes{1, 2, 2, 3}, 5}, // one literal beats three runs
        {"single byte", Bytes{77}, 2},
        {"literal of 129", alternating(129), 131},
        {"whole blank picture", Bytes(PICTURE_PIXELS, 0), 1000},
    };
    for (const auto& c : cases) {
        const Bytes packed = packbits_pack(c.row.data(), c.row.size());
        EXPECT_EQ(packed.size(), c.packed) << c.name;
        EXPECT_EQ(packbits_unpack(packed, 0, c.row.size()), c.row) << c.name;
    }
}

TEST(PackBits, MatchesExhaustiveSearchOnShortRows) {
    Lcg rng{1};
    for (int trial = 0; trial < 300; ++trial) {
        // Lengths go from 1 to 40, so a row is never empty and the search stays quick. The limit
        // of 128 is not reached here; the fixed rows above cover it.
        Bytes d(1 + rng.next() % 40);
        for (auto& v : d) v = rng.next() % 3; // few values, so runs and pairs are common
        std::map<std::size_t, std::size_t> memo;
        const Bytes packed = packbits_pack(d.data(), d.size());
        // Only sizes are compared, because equally short packings can differ: 1 2 2 takes four
        // bytes as one literal, and also as a literal of one plus a run.
        ASSERT_EQ(packed.size(), oracle_size(d, 0, memo));
        ASSERT_EQ(packbits_unpack(packed, 0, d.size()), d);
    }
}

// A control byte c below 80h copies the next c + 1 bytes, and one above 80h repeats the next byte
// 257 - c times. In the first case 00h therefore copies the 4 and FFh gives two 6s, which makes
// the three bytes asked for.
TEST(PackBits, UnpackFollowsTheLoader) {
    // 80h is a no-op, FFh repeats twice, 81h 128 times; the last run is cut at the count.
    EXPECT_EQ(packbits_unpack(Bytes{0x80, 0x00, 4, 0xFF, 6}, 0, 3), (Bytes{4, 6, 6}));
    EXPECT_EQ(packbits_unpack(Bytes{0x81, 1}, 0, 5), Bytes(5, 1));
    EXPECT_EQ(packbits_unpack(Bytes{0x81, 1, 0x99, 0x99}, 0, 128),
              Bytes(128, 1)); // trailing bytes unread
    // Three ways to run out of input: a run that yields two of three bytes, a literal that
    // announces four bytes but has two, and a run whose value byte is absent.
    EXPECT_THROW(packbits_unpack(Bytes{0xFF, 1}, 0, 3), AssetError);
    EXPECT_THROW(packbits_unpack(Bytes{0x03, 1, 2}, 0, 4), AssetError);
    EXPECT_THROW(packbits_unpack(Bytes{0xFE}, 0, 3), AssetError);
}

TEST(Picture, FileRoundTripsExactly) {
    const Picture p = sample_picture();
    const Bytes file = encode_picture(p);
    EXPECT_LE(file.size(), 65534u);
    const Picture back = decode_picture(file);
    EXPECT_EQ(back.palette, p.palette);
    EXPECT_EQ(back.pixels, p.pixels);
    // Encoding the decoded picture again must give the same bytes, so a file made by the encoder
    // survives any number of trips unchanged.
    EXPECT_EQ(encode_picture(back), file);
}

TEST(Picture, PngRoundTripsExactly) {
    const fs::path dir = temp_dir();
    const IndexedImage img = image_from_picture(sample_picture());
    write_png((dir / "p.png").string(), img);
    const Picture p =
        picture_from_image(read_png((dir / "p.png").string(), PICTURE_WIDTH, PICTURE_HEIGHT));
    // The picture read from the PNG also goes through the file format before the comparison, so a
    // loss at any stage of the chain shows up against the first image.
    const IndexedImage back = image_from_picture(decode_picture(encode_picture(p)));
    EXPECT_EQ(back.palette, img.palette);
    EXPECT_EQ(back.pixels, img.pixels);
    fs::remove_all(dir);
}

TEST(Picture, ComponentScalingIsExactBothWays) {
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(dac_from_8bit(dac_to_8bit(static_cast<std::uint8_t>(v))), v);
    // Full brightness must reach 255; a plain shift left by two would stop at 252.
    EXPECT_EQ(dac_to_8bit(63), 255);
    EXPECT_EQ(dac_to_8bit(1), 4);
}

TEST(Picture, DecodesIffAndRawLayouts) {
    const Picture p = sample_picture();
    // The FORM length is left at zero, as is the BODY length below, so the pixels must be found
    // without relying on either. The CMAP length is big-endian: 3 x 256 = 768 bytes.
    Bytes iff = {'F', 'O', 'R', 'M', 0,   0,   0, 0, 'P', 'B',
                 'M', ' ', 'C', 'M', 'A', 'P', 0, 0, 3,   0};
    for (int i = 0; i < PALETTE_BYTES; ++i)
        iff.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 255 : 3));
    // The explicit count of 8 is needed: without it the string would end at the first zero byte
    // and the four length bytes would be lost.
    for (char c : std::string("BODY\0\0\0\0", 8)) iff.push_back(static_cast<std::uint8_t>(c));
    const Bytes packed = packbits_pack(p.pixels.data(), p.pixels.size());
    iff.insert(iff.end(), packed.begin(), packed.end());
    const Picture fromIff = decode_iff_picture(iff);
    EXPECT_EQ(fromIff.palette[0], 63); // 255 / 4
    EXPECT_EQ(fromIff.palette[1], 0);  // 3 / 4
    EXPECT_EQ(fromIff.pixels, p.pixels);

    // The raw layout is the palette followed directly by the unpacked pixels. Dropping its last
    // byte further down must be enough to have it refused.
    Bytes raw(p.palette.begin(), p.palette.end());
    raw.insert(raw.end(), p.pixels.begin(), p.pixels.end());
    const Picture fromRaw = decode_raw_picture(raw);
    EXPECT_EQ(fromRaw.palette, p.palette);
    EXPECT_EQ(fromRaw.pixels, p.pixels);

    EXPECT_THROW(decode_iff_picture(Bytes(100, 'x')), AssetError);
    raw.pop_back();
    EXPECT_THROW(decode_raw_picture(raw), AssetError);
}

TEST(Font, RunsAreAtMostFifteenPixelsOfOneColour) {
    Font f;
    // With an edge of 1 each of the 55 glyphs is a single pixel, so the expected run bytes can be
    // worked out by hand.
    f.edge = 1;
    f.pixels = Bytes(FONT_GLYPHS, 3);
    f.pixels[54] = 15;
    // The runs begin at offset 49, after the edge byte and 16 palette entries of three bytes. In a
    // run byte the high four bits are the length and the low four the colour: F3h is 15 pixels of
    // colour 3.
    const Bytes file = encode_font(f);
    // 54 pixels of colour 3 = 15 + 15 + 15 + 9, then one of colour 15.
    EXPECT_EQ(Bytes(file.begin() + 49, file.end()), (Bytes{0xF3, 0xF3, 0xF3, 0x93, 0x1F}));
}

TEST(Font, FileAndSheetRoundTripExactly) {
    const fs::path dir = temp_dir();
    // These include both ends of the accepted range, 1 and 32; the sheet is 11 glyphs wide and 5
    // high, so it measures 11 x 5 pixels at the smallest edge.
    for (int edge : {1, 8, 32}) {
        const Font f = sample_font(edge);
        const Bytes file = encode_font(f);
        const Font back = decode_font(file);
        EXPECT_EQ(back.pixels, f.pixels) << edge;
        EXPECT_EQ(back.palette, f.palette) << edge;
        const std::string png = (dir / "f.png").string();
        write_png(png, image_from_font(back));
        const IndexedImage sheet = read_png(png, 11 * edge, 5 * edge);
        EXPECT_EQ(sheet.width, 11 * edge);
        EXPECT_EQ(sheet.palette.size(), 16u);
        // Going from the sheet back to the same file bytes proves that the glyph order, the colour
        // numbers and the palette all survive the PNG.
        EXPECT_EQ(encode_font(font_from_image(sheet, edge)), file) << edge;
    }
    fs::remove_all(dir);
}

TEST(Font, DecodeSkipsEmptyRunsAndCutsTheLast) {
    // 0 + 1 + 3 x 15 pixels, then a run of 10 that crosses pixel 55, then an unread byte.
    Bytes file(56, 0);
    file[0] = 1;
    // 00h adds nothing, 1Fh sets pixel 0 to colour 15, and the three F2h fill pixels 1 to 45 with
    // colour 2. A1h would fill 46 to 55, but only 46 to 54 exist.
    const std::uint8_t runs[] = {0x00, 0x1F, 0xF2, 0xF2, 0xF2, 0xA1, 0x44};
    std::copy(std::begin(runs), std::end(runs), file.begin() + 49);
    const Font f = decode_font(file);
    // This must be an ASSERT: the lines below index up to pixel 54 and would read out of bounds in
    // a shorter vector.
    ASSERT_EQ(f.pixels.size(), 55u);
    EXPECT_EQ(f.pixels[0], 15);
    EXPECT_EQ(f.pixels[45], 2);
    EXPECT_EQ(f.pixels[46], 1);
    EXPECT_EQ(f.pixels[54], 1);
}

TEST(Font, RejectsBadEdgesAndShortFiles) {
    // An edge of 0 asks for no pixels at all, so the file cannot be too short for it and only a
    // check of the edge itself can refuse it.
    for (std::uint8_t edge : {0, 33, 0x80}) {
        Bytes file(200, 0x11);
        file[0] = edge;
        EXPECT_THROW(decode_font(file), AssetError) << int(edge);
    }
    Bytes file = encode_font(sample_font(8));
    file.resize(file.size() - 1);
    EXPECT_THROW(decode_font(file), AssetError);
    // The edge byte is 8, which is valid, but 20 bytes end inside the palette, before any run.
    EXPECT_THROW(decode_font(Bytes(20, 8)), AssetError);
}

// ---- the command ----------------------------------------------------------------------

namespace {

struct RunResult {
    int status;
    std::string err;
};

RunResult run_qfasset(const std::string& args, const fs::path& dir) {
    const std::string errfile = (dir / "stderr.txt").string();
    const std::string cmd = std::string(QFASSET_BINARY) + " " + args + " 2>" + errfile;
    const int raw = std::system(cmd.c_str());
    // The value from system is a wait status, not an exit code. A command ended by a signal gets
    // -1, which matches neither of the codes the tests expect, 0 and 1.
    RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ""};
    const Bytes e = read_file(errfile);
    r.err.assign(e.begin(), e.end());
    return r;
}

void write_grey_png(const std::string& path, int w, int h) {
    // libpng's simplified interface needs the structure zeroed and its version set before use. A
    // row stride of 0 in the write call means tightly packed rows.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h), 128);
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

} // namespace

// An indexed PNG whose header declares w x h, with a 4-entry palette and one compressed
// row of data: a few hundred bytes that would decode to w x h pixels.
void write_declared_png(const std::string& path, std::uint32_t w, std::uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const Bytes& data) {
        // Type and data are joined because a PNG chunk's CRC covers both, but not the length in
        // front. Length and CRC are written most significant byte first.
        Bytes c(type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        for (int i = 24; i >= 0; i -= 8) out.push_back(static_cast<std::uint8_t>(data.size() >> i));
        out.insert(out.end(), c.begin(), c.end());
        const uLong crc = crc32(0, c.data(), static_cast<uInt>(c.size()));
        for (int i = 24; i >= 0; i -= 8) out.push_back(static_cast<std::uint8_t>(crc >> i));
    };
    Bytes ihdr;
    for (std::uint32_t v : {w, h})
        for (int i = 24; i >= 0; i -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> i));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0}); // 8-bit indexed
    chunk("IHDR", ihdr);
    chunk("PLTE", Bytes(12, 0x40));
    // A row is one filter byte plus one byte per pixel, cut at 4096 pixels so that the file stays
    // tiny whatever width the header declares. The compressed buffer starts at zlib's worst-case
    // size.
    Bytes row(std::min<std::uint32_t>(w, 4096) + 1, 0), z(compressBound(row.size()));
    // On entry zn is the room in the buffer, and compress replaces it with the bytes used, so the
    // resize must come after the call.
    uLongf zn = z.size();
    compress(z.data(), &zn, row.data(), row.size());
    z.resize(zn);
    chunk("IDAT", z);
    chunk("IEND", {});
    write_file(path, out);
}

TEST(QfassetCommand, RoundTripsThroughPngFiles) {
    const fs::path dir = temp_dir();
    const Bytes pic = encode_picture(sample_picture());
    write_file((dir / "pic").string(), pic);
    const Bytes font = encode_font(sample_font(32));
    write_file((dir / "font").string(), font);
    const std::string d = dir.string() + "/";
    EXPECT_EQ(run_qfasset("picture decode " + d + "pic " + d + "pic.png", dir).status, 0);
    EXPECT_EQ(run_qfasset("picture encode " + d + "pic.png " + d + "pic2", dir).status, 0);
    EXPECT_EQ(read_file(d + "pic2"), pic);
    EXPECT_EQ(run_qfasset("font decode " + d + "font " + d + "font.png", dir).status, 0);
    EXPECT_EQ(run_qfasset("font encode " + d + "font.png " + d + "font2 --edge 32", dir).status, 0);
    EXPECT_EQ(read_file(d + "font2"), font);
    fs::remove_all(dir);
}

TEST(QfassetCommand, RefusesBadInputWithOneLine) {
    const fs::path dir = temp_dir();
    const std::string d = dir.string() + "/";
    // Inputs: a picture sheet of the wrong size, a greyscale PNG, a font sheet with 17
    // colours, a truncated picture file and a truncated font file.
    IndexedImage small{100, 100, std::vector<std::array<std::uint8_t, 3>>(4), Bytes(100 * 100, 1)};
    write_png(d + "small.png", small);
    write_grey_png(d + "grey.png", 320, 200);
    IndexedImage sheet = image_from_font(sample_font(8));
    // A 17th palette entry alone might go unused, so a pixel is also given index 16, the first
    // that a 16-colour font cannot hold.
    sheet.palette.resize(17);
    sheet.pixels[5] = 16;
    write_png(d + "17.png", sheet);
    Bytes pic = encode_picture(sample_picture());
    pic.resize(pic.size() / 2);
    write_file(d + "short.pic", pic);
    Bytes font = encode_font(sample_font(8));
    font.resize(font.size() - 10);
    write_file(d + "short.fnt", font);
    // Sizes declared past what the file kind allows, refused before anything is decoded; a
    // pixel value past the palette; modules without a header.
    write_declared_png(d + "huge.png", 40000, 40000);
    // One pixel too wide for a picture, and the next line makes a font sheet one pixel too wide
    // for an edge of 8: 89 instead of 88.
    write_declared_png(d + "wide.png", 321, 200);
    write_declared_png(d + "sheet.png", 11 * 8 + 1, 5 * 8);
    IndexedImage past = image_from_picture(sample_picture());
    past.palette.resize(4);
    // All pixels are first set to a valid index, so the single value 4 at column 5 of row 7 is the
    // only one past the four-entry palette.
    past.pixels.assign(past.pixels.size(), 1);
    past.pixels[320 * 7 + 5] = 4;
    write_png(d + "past.png", past);
    write_file(d + "empty.mod", {});
    // A module header takes 1084 bytes, so this file is one byte short of it.
    write_file(d + "head.mod", Bytes(1083, 0));

    const char* cases[] = {
        "picture encode /nonexistent/in.png out",
        "picture encode small.png out",
        "picture encode grey.png out",
        "picture encode short.pic out",
        "picture decode short.pic out.png",
        "picture decode --iff short.pic out.png",
        "picture decode --raw short.pic out.png",
        "picture decode /nonexistent/file out.png",
        "font encode 17.png out --edge 8",
        "font encode small.png out --edge 8",
        "font encode grey.png out --edge 8",
        "font encode 17.png out --edge 40",
        "font decode short.fnt out.png",
        "font decode short.pic out.png",
        "font frobnicate",
        "picture encode huge.png out",
        "picture encode wide.png out",
        "picture encode past.png out",
        "font encode huge.png out --edge 32",
        "font encode sheet.png out --edge 8",
        "module info empty.mod",
        "module render empty.mod out.wav",
        "module premix empty.mod dir",
        "module info head.mod",
        "module render head.mod out.wav",
    };
    for (const char* c : cases) {
        std::string args = c;
        // Relative names refer to the test's directory.
        std::string full;
        // Words with a dot, and the word out, get the test's folder in front. Words that begin
        // with / or - stay as they are, and so do plain words such as encode or 8.
        for (std::size_t p = 0; p < args.size();) {
            std::size_t q = args.find(' ', p);
            // The last word has no space after it, so it runs to the end; p then lands past the
            // end and stops the loop.
            if (q == std::string::npos) q = args.size();
            std::string word = args.substr(p, q - p);
            if (word.find('.') != std::string::npos && word[0] != '/' && word[0] != '-')
                word = d + word;
            if (word == "out") word = d + word;
            full += (full.empty() ? "" : " ") + word;
            p = q + 1;
        }
        const RunResult r = run_qfasset(full, dir);
        EXPECT_EQ(r.status, 1) << c;
        EXPECT_FALSE(r.err.empty()) << c;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
        // Cases share the name out, so a file left behind by one refused command would also fail
        // the cases after it.
        EXPECT_FALSE(fs::exists(d + "out")) << c;
    }
    fs::remove_all(dir);
}

TEST(QfassetCommand, HelpGivesAnExampleOfEverySubcommand) {
    const fs::path dir = temp_dir();
    const std::string out = (dir / "help.txt").string();
    struct Case {
        const char* args;
        int status;
        const char* example; // in the help text
    };
    // Asking for help exits with 0, while leaving out arguments exits with 1 but must still show a
    // usable example, as the empty row and the last row check.
    const Case cases[] = {
        {"--help", 0, "qfasset module render build/data/quillf.000 tune.wav"},
        {"", 1, "qfasset picture encode first.png my/quillf.001"}, // alone: the usage
        {"picture --help", 0, "qfasset picture decode build/data/quillf.001 first.png"},
        {"picture encode --help", 0, "qfasset picture encode first.png my/quillf.001"},
        {"picture decode --help", 0, "qfasset picture decode --iff IN.lbm OUT.png"},
        {"font --help", 0, "qfasset font decode build/data/quillf.002 font.png"},
        {"font encode --help", 0, "qfasset font encode font.png my/quillf.002 --edge 32"},
        {"font decode --help", 0, "qfasset font decode build/data/quillf.002 font.png"},
        {"module --help", 0, "qfasset module premix build/data/quillf.000 windows/"},
        {"module info --help", 0, "qfasset module info build/data/quillf.000"},
        {"module premix --help", 0, "qfasset module premix build/data/quillf.000 windows/"},
        {"module render --help", 0, "qfasset module render build/data/quillf.000 tune.wav"},
        {"check --help", 0, "qfasset check my"},
        {"init --help", 0, "qfasset init my"},
        {"font encode x.png", 1, "qfasset font encode font.png my/quillf.002 --edge 32"},
    };
    for (const Case& c : cases) {
        // The redirection of stderr must follow that of stdout so that both reach the file; the
        // example is then found on whichever stream it was printed.
        const std::string cmd = std::string(QFASSET_BINARY) + " " + c.args + " >" + out + " 2>&1";
        const int raw = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.args;
        const Bytes text = read_file(out);
        EXPECT_NE(std::string(text.begin(), text.end()).find(c.example), std::string::npos)
            << c.args;
    }
    fs::remove_all(dir);
}

TEST(QfassetCommand, CreatesTheFoldersOfWhatItWrites) {
    const fs::path dir = temp_dir();
    const std::string d = dir.string() + "/";
    write_file(d + "pic", encode_picture(sample_picture()));
    // Neither a nor a/b exists yet, so the command has to create two levels, and the encode after
    // it creates my.
    EXPECT_EQ(run_qfasset("picture decode " + d + "pic " + d + "a/b/pic.png", dir).status, 0);
    EXPECT_EQ(run_qfasset("picture encode " + d + "a/b/pic.png " + d + "my/quillf.001", dir).status,
              0);
    EXPECT_EQ(read_file(d + "my/quillf.001"), read_file(d + "pic"));
    // a folder that cannot be made is one line, as any failure
    write_file(d + "plain", Bytes{1});
    // The name plain already belongs to a regular file, so no folder can be made there for x.
    const RunResult r = run_qfasset("picture encode " + d + "a/b/pic.png " + d + "plain/x", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    fs::remove_all(dir);
}
