#include "host/png_writer.h"

#include <cstring>
#include <png.h>
#include <vector>

#include "host/output_file.h"

bool write_frame_png(const std::string& path, const VgaFrame& f, std::string* error) {
    std::vector<png_byte> rgb(static_cast<size_t>(f.width) * f.height * 3);
    for (size_t i = 0; i < rgb.size() / 3 && i < f.pixels.size(); i++) {
        rgb[i * 3] = static_cast<png_byte>(f.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<png_byte>(f.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<png_byte>(f.pixels[i]);
    }
    OutputFile out;
    if (!output_open(out, path)) {
        if (error) *error = out.error;
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(f.width);
    image.height = static_cast<png_uint_32>(f.height);
    image.format = PNG_FORMAT_RGB;
    bool encoded = png_image_write_to_stdio(&image, out.file, 0, rgb.data(), 0, nullptr) != 0;
    if (!encoded && output_check(out)) out.error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    if (!output_commit(out)) {
        if (error) *error = out.error;
        return false;
    }
    return true;
}
