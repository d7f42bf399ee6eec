// Images from any editor back onto the show's palettes: PNGs of every colour type read as
// RGBA, and the mapping of an edited image onto the palette and indexes of its original.

#include "edit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <png.h>

namespace qfasset {

namespace {

using Rgb6 = std::array<std::uint8_t, 3>;

struct PngFailure {
    char text[200] = "";
};

void on_error(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The first 26 bytes: the signature and the IHDR chunk up to the colour type.
Bytes png_head(const std::string& path) {
    Bytes head(26, 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw AssetError("cannot open " + path + ": " + std::strerror(errno));
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    return head;
}

Rgb6 dac_colour(const std::array<std::uint8_t, 3>& c) {
    return {dac_from_8bit(c[0]), dac_from_8bit(c[1]), dac_from_8bit(c[2])};
}

std::string coords(int x, int y) {
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

std::string hex_colour(const std::array<std::uint8_t, 4>& c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c[0], c[1], c[2]);
    return s;
}

// How much the role wants an entry for a colour: 0 the entry that colour means to the
// show, 1 an entry the show leaves alone, 3 an entry the show changes.
int preference(Role role, int entry) {
    switch (role) {
    case Role::SCROLLER:
        if (entry == 255) return 0;               // becomes the bars
        if (entry >= 1 && entry <= 100) return 3; // blacked out, 2-65 animated
        if (entry >= 240) return 3;               // the scroll font's colours
        return 1;
    case Role::DIALOGUE:
        return entry >= 240 ? 3 : 1; // the dialogue font's colours
    case Role::SCROLL_FONT:
        return entry == 15 ? 0 : 1; // the bodies the bars flow through
    case Role::DIALOGUE_FONT:
        return entry == 15 ? 3 : 1; // does not fade with the line
    case Role::NONE:
        break;
    }
    return 1;
}

} // namespace

Role role_from_name(const std::string& name) {
    if (name == "scroller") return Role::SCROLLER;
    if (name == "dialogue") return Role::DIALOGUE;
    if (name == "scrollfont") return Role::SCROLL_FONT;
    if (name == "dialoguefont") return Role::DIALOGUE_FONT;
    throw AssetError("--role is scroller, dialogue, scrollfont or dialoguefont, not " + name);
}

Role role_from_path(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "quillf.001") return Role::SCROLLER;
    if (name == "quillf.002") return Role::SCROLL_FONT;
    if (name == "quillf.003") return Role::DIALOGUE_FONT;
    if (name == "quillf.004") return Role::DIALOGUE;
    return Role::NONE;
}

bool is_font_role(Role r) {
    return r == Role::SCROLL_FONT || r == Role::DIALOGUE_FONT;
}

bool is_png_file(const std::string& path) {
    const Bytes head = png_head(path);
    return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

bool is_indexed_png(const std::string& path) {
    const Bytes head = png_head(path);
    return head.size() == 26 && png_sig_cmp(head.data(), 0, 8) == 0 &&
           head[25] == PNG_COLOR_TYPE_PALETTE;
}

// The rows of any PNG as 8-bit RGBA into job->pixels (malloc'd, 4 bytes a pixel). libpng
// reports errors by longjmp, so this keeps to C: no object with a destructor lives here.
struct RgbaJob {
    std::FILE* file;
    png_uint_32 width, height;
    unsigned char* pixels;
    png_bytep* rows;
    PngFailure error;
};

bool png_read_rgba(RgbaJob* job) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->error, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    job->pixels = nullptr;
    job->rows = nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(job->error.text, sizeof job->error.text, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(job->rows);
        std::free(job->pixels);
        job->rows = nullptr;
        job->pixels = nullptr;
        return false;
    }
    png_init_io(png, job->file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    if (job->width > 4096 || job->height > 4096) png_error(png, "image larger than 4096x4096");
    // Everything to 8-bit RGBA, colour values as stored (no gamma conversion).
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    job->pixels =
        static_cast<unsigned char*>(std::malloc(std::size_t{job->width} * job->height * 4));
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job->height));
    if (!job->pixels || !job->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < job->height; ++y)
        job->rows[y] = job->pixels + std::size_t{y} * job->width * 4;
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(job->rows);
    job->rows = nullptr;
    return true;
}

RgbaImage read_png_rgba(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw AssetError("cannot open " + path + ": " + std::strerror(errno));
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(f);
        throw AssetError(path + " is not a PNG file");
    }
    RgbaJob job{};
    job.file = f;
    bool ok = png_read_rgba(&job);
    std::fclose(f);
    if (!ok) throw AssetError(path + ": " + job.error.text);
    RgbaImage img;
    img.width = static_cast<int>(job.width);
    img.height = static_cast<int>(job.height);
    img.pixels.resize(static_cast<std::size_t>(job.width) * job.height);
    std::memcpy(img.pixels.data(), job.pixels, img.pixels.size() * 4);
    std::free(job.pixels);
    return img;
}

IndexedImage load_like(const std::string& path, bool font) {
    if (is_png_file(path)) {
        if (!is_indexed_png(path))
            throw AssetError("--like " + path +
                             " is not an indexed PNG; give the data file or the PNG that "
                             "decode wrote");
        return read_png(path, png_max_width(font), png_max_height(font));
    }
    const Bytes file = read_file(path);
    return font ? image_from_font(decode_font(file)) : image_from_picture(decode_picture(file));
}

IndexedImage remap_onto(const RgbaImage& edited, const IndexedImage& like, Role role, bool nearest,
                        RemapStats& stats) {
    if (edited.width != like.width || edited.height != like.height)
        throw AssetError("the edited image is " + std::to_string(edited.width) + "x" +
                         std::to_string(edited.height) + ", the file it is like is " +
                         std::to_string(like.width) + "x" + std::to_string(like.height));
    const int entries = static_cast<int>(like.palette.size());
    std::vector<Rgb6> palette;
    for (const auto& c : like.palette) palette.push_back(dac_colour(c));
    std::vector<int> used(static_cast<std::size_t>(entries), 0);
    for (std::uint8_t v : like.pixels)
        if (v < entries) ++used[v];

    // The best entry for each colour, found once per colour.
    std::map<Rgb6, int> exact, closest;
    auto better = [&](int a, int b) { // a before b among entries of one colour
        const int pa = preference(role, a), pb = preference(role, b);
        if (pa != pb) return pa < pb;
        if (used[a] != used[b]) return used[a] > used[b];
        return a < b;
    };
    auto exact_entry = [&](const Rgb6& c) {
        auto [it, fresh] = exact.try_emplace(c, -1);
        if (fresh)
            for (int e = 0; e < entries; ++e)
                if (palette[e] == c && (it->second < 0 || better(e, it->second))) it->second = e;
        return it->second;
    };
    auto nearest_entry = [&](const Rgb6& c) {
        auto [it, fresh] = closest.try_emplace(c, -1);
        if (!fresh) return it->second;
        long best = 0;
        for (int pass = 0; pass < 2 && it->second < 0; ++pass) // the entries left alone first
            for (int e = 0; e < entries; ++e) {
                if (pass == 0 && preference(role, e) > 1) continue;
                long d = 0;
                for (int k = 0; k < 3; ++k) d += (palette[e][k] - c[k]) * (palette[e][k] - c[k]);
                if (it->second < 0 || d < best || (d == best && better(e, it->second)))
                    it->second = e, best = d;
            }
        return it->second;
    };

    struct Missing {
        int count = 0;
        int x = 0, y = 0;
        std::array<std::uint8_t, 4> colour{};
    };
    std::map<Rgb6, Missing> missing;
    int translucent = 0;
    std::string first_translucent;

    IndexedImage out;
    out.width = like.width;
    out.height = like.height;
    out.palette = like.palette;
    out.pixels.resize(like.pixels.size());
    for (int y = 0; y < like.height; ++y)
        for (int x = 0; x < like.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * like.width + x;
            const auto& px = edited.pixels[i];
            if (px[3] != 0 && px[3] != 255) {
                if (translucent++ == 0) first_translucent = coords(x, y);
                continue;
            }
            const Rgb6 c =
                px[3] == 0 ? palette.at(0)
                           : Rgb6{dac_from_8bit(px[0]), dac_from_8bit(px[1]), dac_from_8bit(px[2])};
            const std::uint8_t old = like.pixels[i];
            if (old < entries && palette[old] == c) {
                out.pixels[i] = old;
                ++stats.kept;
                continue;
            }
            int e = exact_entry(c);
            if (e >= 0) {
                ++stats.matched;
            } else if (nearest) {
                e = nearest_entry(c);
                ++stats.nearest;
            } else {
                Missing& m = missing[c];
                if (m.count++ == 0) m.x = x, m.y = y, m.colour = px;
                continue;
            }
            out.pixels[i] = static_cast<std::uint8_t>(e);
        }

    if (translucent)
        throw AssetError(
            (translucent == 1
                 ? "1 pixel is partly transparent, at "
                 : std::to_string(translucent) + " pixels are partly transparent, first at ") +
            first_translucent + "; the show has no transparency (fully transparent is colour 0)");
    if (!missing.empty()) {
        std::vector<Missing> list;
        int pixels = 0;
        for (const auto& [c, m] : missing) list.push_back(m), pixels += m.count;
        std::stable_sort(list.begin(), list.end(),
                         [](const Missing& a, const Missing& b) { return a.count > b.count; });
        std::string text = counted(static_cast<long>(list.size()), "colour", "colours") + " in " +
                           counted(pixels, "pixel", "pixels") +
                           (list.size() == 1 ? " is" : " are") + " not in the palette:";
        for (std::size_t k = 0; k < list.size() && k < 5; ++k)
            text += std::string(k ? "," : "") + " " + hex_colour(list[k].colour) + " (" +
                    (list[k].count == 1 ? "1 pixel, at "
                                        : std::to_string(list[k].count) + " pixels, first at ") +
                    coords(list[k].x, list[k].y) + ")";
        if (list.size() > 5) text += ", ...";
        throw AssetError(text + "; paint with the palette's colours or give --nearest");
    }
    return out;
}

} // namespace qfasset
