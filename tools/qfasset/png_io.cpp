// Indexed PNG images through libpng, and whole-file reads and writes.

#include "codec.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <png.h>

namespace qfasset {

namespace {

// libpng reports errors with longjmp, so every libpng call stays in the C-style functions
// below: they hold no C++ objects, take plain buffers and say how it went in a PngJob.
struct PngJob {
    // Opened and closed by the caller; the libpng functions only read or write through it.
    std::FILE* file;
    png_uint_32 max_width, max_height; // reading: larger images are refused before decoding
    png_uint_32 width, height;
    int palette_type; // reading: the image is indexed
    png_color palette[256];
    int entries;
    png_bytep pixels; // width x height indexes; reading: malloc'ed here, freed by the caller
    png_bytepp rows;  // row pointers into pixels (kept here, not in a local, for longjmp)
    char text[200];   // libpng's message on failure
};

// libpng requires that an error handler does not return. The message is copied into the job, cut
// to 199 characters if longer, and the jump lands in the setjmp branch of the reader or writer
// that is running.
void on_png_error(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->text, sizeof job->text, "%s", msg);
    png_longjmp(png, 1);
}

// An empty handler replaces libpng's default, which would print warnings on standard error.
void on_png_warning(png_structp, png_const_charp) {}

enum PngResult { PNG_DONE, PNG_FAILED, PNG_TOO_LARGE, PNG_NOT_INDEXED, PNG_NO_MEMORY };

// Reads the header, checks it, then the rows of an indexed PNG into job->pixels.
PngResult png_read_indexed(PngJob* job) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, job, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null when either create call failed, so this one branch covers both.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PNG_NO_MEMORY;
    }
    // Cleared before setjmp, so the error branch can free both pointers however early libpng
    // fails; free does nothing on null.
    job->rows = nullptr;
    job->pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(job->rows);
        std::free(job->pixels);
        // Nulled after the free so that the caller is not left with a dangling pointer.
        job->pixels = nullptr;
        return PNG_FAILED;
    }
    // libpng itself then raises an error for a header beyond these limits, before any pixel memory
    // is allocated here.
    png_set_user_limits(png, job->max_width, job->max_height);
    png_init_io(png, job->file);
    // The caller has already read the 8 signature bytes, so libpng must be told not to expect
    // them.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PNG_NOT_INDEXED;
    }
    // Unpacks 1, 2 and 4-bit indexes to one byte each without scaling them, which the width-byte
    // rows below rely on: an 11-pixel row at 4 bits takes 6 bytes in the file and 11 here. It has
    // to be set before png_read_update_info.
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    png_read_update_info(png, info);
    png_colorp pal = nullptr;
    job->entries = 0;
    png_get_PLTE(png, info, &pal, &job->entries);
    // pal points into memory that belongs to info, so the entries are copied out before the
    // structs are destroyed.
    for (int e = 0; e < job->entries && e < 256; ++e) job->palette[e] = pal[e];
    job->pixels = static_cast<png_bytep>(std::malloc(std::size_t{job->width} * job->height));
    job->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * job->height));
    // png_error does not return: it jumps to the setjmp branch, which frees whichever of the two
    // was allocated.
    if (!job->pixels || !job->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < job->height; ++y)
        job->rows[y] = job->pixels + std::size_t{y} * job->width;
    png_read_image(png, job->rows);
    // Reads on through the closing chunks, so an error after the last row still fails the whole
    // read.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Only the row pointers go; the pixels now belong to the caller.
    std::free(job->rows);
    return PNG_DONE;
}

// Writes job->pixels as an 8-bit indexed PNG with job's palette.
PngResult png_write_indexed(PngJob* job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return PNG_NO_MEMORY;
    }
    // Allocated before setjmp, so a failure here can return directly. job->pixels is borrowed from
    // the caller and is not freed on any path.
    job->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * job->height));
    if (!job->rows) {
        png_destroy_write_struct(&png, &info);
        return PNG_NO_MEMORY;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::free(job->rows);
        return PNG_FAILED;
    }
    for (png_uint_32 y = 0; y < job->height; ++y)
        job->rows[y] = job->pixels + std::size_t{y} * job->width;
    png_init_io(png, job->file);
    // A depth of 8 matches the one byte per index in the rows, even for a palette of 16 colours or
    // fewer.
    png_set_IHDR(png, info, job->width, job->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, job->palette, job->entries);
    png_write_info(png, info);
    png_write_image(png, job->rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::free(job->rows);
    return PNG_DONE;
}

// Closes the handle on every way out of a function, thrown errors included. It drops fclose's
// result, so a writer has to flush and check for itself.
struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// Reads errno, so call it straight after the call that failed.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The width and height in a PNG's header (IHDR comes first), without decoding anything.
bool png_size(std::FILE* f, png_uint_32& w, png_uint_32& h) {
    // The file must stand just past the 8-byte signature. These 16 bytes are the chunk length, the
    // name IHDR, the width and the height, 4 bytes each, the numbers big-endian.
    unsigned char ihdr[16];
    if (std::fread(ihdr, 1, 16, f) != 16 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
    w = png_get_uint_32(ihdr + 8);
    h = png_get_uint_32(ihdr + 12);
    // Goes back to the position the file had on entry, just after the signature.
    return std::fseek(f, 8, SEEK_SET) == 0;
}

} // namespace

void check_png_size(const std::string& path, int max_width, int max_height) {
    File file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) throw AssetError(system_error("cannot open", path));
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw AssetError(path + " is not a PNG file");
    png_uint_32 w = 0, h = 0;
    if (!png_size(file.f, w, h)) throw AssetError(path + " is not a PNG file: no IHDR first");
    // The limits are inclusive and must not be negative, since the cast would turn a negative one
    // into a huge limit.
    if (w > static_cast<png_uint_32>(max_width) || h > static_cast<png_uint_32>(max_height)) {
        throw AssetError(path + " is " + std::to_string(w) + "x" + std::to_string(h) +
                         ", larger than the " + std::to_string(max_width) + "x" +
                         std::to_string(max_height) + " this kind of file allows");
    }
}

IndexedImage read_png(const std::string& path, int max_width, int max_height) {
    // Checking first gives a message with both sizes instead of libpng's own limit error. It uses
    // its own handle, so the file is opened again below.
    check_png_size(path, max_width, max_height);
    File file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) throw AssetError(system_error("cannot open", path));
    unsigned char sig[8];
    // Read to move past the signature, as png_set_sig_bytes in png_read_indexed assumes.
    if (std::fread(sig, 1, 8, file.f) != 8) throw AssetError(path + " is not a PNG file");
    PngJob job{};
    job.file = file.f;
    job.max_width = static_cast<png_uint_32>(max_width);
    job.max_height = static_cast<png_uint_32>(max_height);
    const PngResult r = png_read_indexed(&job);
    if (r == PNG_NOT_INDEXED) throw AssetError(path + " is not an indexed (palette) PNG");
    if (r == PNG_NO_MEMORY) throw AssetError("out of memory reading " + path);
    if (r != PNG_DONE) throw AssetError(path + ": " + job.text);
    IndexedImage img;
    img.width = static_cast<int>(job.width);
    img.height = static_cast<int>(job.height);
    for (int e = 0; e < job.entries; ++e)
        img.palette.push_back({job.palette[e].red, job.palette[e].green, job.palette[e].blue});
    img.pixels.assign(job.pixels, job.pixels + std::size_t{job.width} * job.height);
    // Freed before the range check below, which may throw.
    std::free(job.pixels);
    // Refuses indexes with no palette entry, so callers can look up each pixel without a check. In
    // a 320-wide image, i = 330 is reported as pixel (10, 1).
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        if (img.pixels[i] >= img.palette.size()) {
            throw AssetError(path + ": pixel (" + std::to_string(i % job.width) + ", " +
                             std::to_string(i / job.width) + ") has value " +
                             std::to_string(img.pixels[i]) + ", past the palette's " +
                             std::to_string(img.palette.size()) + " entries");
        }
    }
    return img;
}

// Creates the folders a new file goes into, as a user naming my/quillf.001 expects.
void make_parent(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no folder part, so there is nothing to create.
    if (parent.empty()) return;
    std::error_code ec;
    // A folder that already exists is no error. The error_code form lets a failure be thrown as an
    // AssetError that names the folder.
    std::filesystem::create_directories(parent, ec);
    if (ec) throw AssetError("cannot create the folder " + parent.string() + ": " + ec.message());
}

void write_png(const std::string& path, const IndexedImage& img) {
    // Tested before the file is opened, because "wb" would already have emptied an existing one.
    if (img.palette.empty() || img.palette.size() > 256)
        throw AssetError("a PNG palette has 1 to 256 entries");
    make_parent(path);
    File file;
    file.f = std::fopen(path.c_str(), "wb");
    if (!file.f) throw AssetError(system_error("cannot create", path));
    PngJob job{};
    job.file = file.f;
    job.width = static_cast<png_uint_32>(img.width);
    job.height = static_cast<png_uint_32>(img.height);
    job.entries = static_cast<int>(img.palette.size());
    for (int e = 0; e < job.entries; ++e)
        job.palette[e] = {img.palette[e][0], img.palette[e][1], img.palette[e][2]};
    // The cast only satisfies PngJob's type, as the writer does not change the pixels. There must
    // be width x height of them, since the row pointers are computed from those two numbers.
    job.pixels = const_cast<png_bytep>(img.pixels.data());
    const PngResult r = png_write_indexed(&job);
    if (r == PNG_NO_MEMORY) throw AssetError("out of memory writing " + path);
    if (r != PNG_DONE) throw AssetError(path + ": " + job.text);
    // Pushes out buffered data while a failure, such as a full disk, can still be reported.
    if (std::fflush(file.f) != 0) throw AssetError(system_error("cannot write", path));
}

// An empty file gives empty Bytes and no error; premix_module, for one, tests for that itself.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AssetError(system_error("cannot open", path));
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The encode commands build all their bytes before calling this, so a
// refused image leaves the old file as it was.
void write_file(const std::string& path, const Bytes& data) {
    make_parent(path);
    std::ofstream out(path, std::ios::binary);
    if (!out) throw AssetError(system_error("cannot create", path));
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw AssetError(system_error("cannot write", path));
}

} // namespace qfasset
