// Indexed PNG images through libpng, and whole-file reads and writes.

#include "codec.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <png.h>

namespace qfasset {

namespace {

struct PngErrorText {
    char text[200] = "";
};

void on_png_error(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", msg);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

IndexedImage read_png(const std::string& path) {
    File file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) throw AssetError(system_error("cannot open", path));
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw AssetError(path + " is not a PNG file");

    PngErrorText err;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw AssetError("out of memory reading " + path);
    }
    IndexedImage img;
    std::vector<png_bytep> rows;
    std::string problem;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw AssetError(path + ": " + err.text);
    }
    png_init_io(png, file.f);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour_type != PNG_COLOR_TYPE_PALETTE) {
        problem = path + " is not an indexed (palette) PNG";
    } else {
        if (depth < 8) png_set_packing(png);
        png_read_update_info(png, info);
        img.width = static_cast<int>(png_get_image_width(png, info));
        img.height = static_cast<int>(png_get_image_height(png, info));
        png_colorp pal = nullptr;
        int entries = 0;
        png_get_PLTE(png, info, &pal, &entries);
        for (int e = 0; e < entries; ++e)
            img.palette.push_back({pal[e].red, pal[e].green, pal[e].blue});
        img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
        for (int y = 0; y < img.height; ++y)
            rows.push_back(img.pixels.data() + static_cast<std::size_t>(y) * img.width);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!problem.empty()) throw AssetError(problem);
    return img;
}

// Creates the folders a new file goes into, as a user naming my/quillf.001 expects.
void make_parent(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw AssetError("cannot create the folder " + parent.string() + ": " + ec.message());
}

void write_png(const std::string& path, const IndexedImage& img) {
    if (img.palette.empty() || img.palette.size() > 256)
        throw AssetError("a PNG palette has 1 to 256 entries");
    make_parent(path);
    File file;
    file.f = std::fopen(path.c_str(), "wb");
    if (!file.f) throw AssetError(system_error("cannot create", path));
    PngErrorText err;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw AssetError("out of memory writing " + path);
    }
    std::vector<png_color> pal;
    for (const auto& c : img.palette) pal.push_back({c[0], c[1], c[2]});
    std::vector<png_bytep> rows;
    for (int y = 0; y < img.height; ++y)
        rows.push_back(const_cast<png_bytep>(img.pixels.data()) +
                       static_cast<std::size_t>(y) * img.width);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw AssetError(path + ": " + err.text);
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.f) != 0) throw AssetError(system_error("cannot write", path));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AssetError(system_error("cannot open", path));
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    make_parent(path);
    std::ofstream out(path, std::ios::binary);
    if (!out) throw AssetError(system_error("cannot create", path));
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw AssetError(system_error("cannot write", path));
}

} // namespace qfasset
