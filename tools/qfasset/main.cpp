// qfasset: converts the show's pictures and fonts to and from indexed PNG images.
//
//   qfasset picture encode IN.png OUT
//   qfasset picture decode [--iff | --raw] IN OUT.png
//   qfasset font encode IN.png OUT --edge N
//   qfasset font decode IN OUT.png
//   qfasset module info FILE | premix FILE DIR | render FILE OUT.wav   (module_cmd.h)
//
// Any failure prints one line on standard error and exits with status 1.

#include "codec.h"
#include "module_cmd.h"

#include <CLI/CLI.hpp>
#include <cstdio>

using namespace qfasset;

int main(int argc, char** argv) {
    CLI::App app{"qfasset: the show's pictures and fonts to and from indexed PNG"};
    app.require_subcommand(1);
    std::string in, out;
    bool iff = false, raw = false;
    int edge = 0;

    auto* picture = app.add_subcommand("picture", "320x200 pictures")->require_subcommand(1);
    auto* pic_enc = picture->add_subcommand("encode", "indexed PNG to a packed picture file");
    pic_enc->add_option("IN", in, "indexed 320x200 PNG")->required();
    pic_enc->add_option("OUT", out, "picture file")->required();
    auto* pic_dec = picture->add_subcommand("decode", "picture file to an indexed PNG");
    pic_dec->add_option("IN", in, "picture file")->required();
    pic_dec->add_option("OUT", out, "PNG to write")->required();
    auto* iff_flag = pic_dec->add_flag("--iff", iff, "the input is an IFF PBM (CMAP and BODY)");
    pic_dec->add_flag("--raw", raw, "the input is a palette and 64000 unpacked pixels")
        ->excludes(iff_flag);

    auto* font = app.add_subcommand("font", "fonts of 55 square glyphs")->require_subcommand(1);
    auto* font_enc = font->add_subcommand("encode", "PNG sheet (11x5 cells) to a font file");
    font_enc->add_option("IN", in, "indexed PNG sheet, 16 colours")->required();
    font_enc->add_option("OUT", out, "font file")->required();
    font_enc->add_option("--edge", edge, "glyph edge N in pixels")
        ->required()
        ->check(CLI::Range(1, 32));
    auto* font_dec = font->add_subcommand("decode", "font file to a PNG sheet");
    font_dec->add_option("IN", in, "font file")->required();
    font_dec->add_option("OUT", out, "PNG to write")->required();

    ModuleCommands module;
    add_module_commands(app, module);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "qfasset: %s\n", e.what());
        return 1;
    }

    try {
        if (run_module_commands(module)) return 0;
        if (pic_enc->parsed()) {
            write_file(out, encode_picture(
                                picture_from_image(read_png(in, PICTURE_WIDTH, PICTURE_HEIGHT))));
        } else if (pic_dec->parsed()) {
            const Bytes file = read_file(in);
            const Picture p = iff   ? decode_iff_picture(file)
                              : raw ? decode_raw_picture(file)
                                    : decode_picture(file);
            write_png(out, image_from_picture(p));
        } else if (font_enc->parsed()) {
            write_file(out,
                       encode_font(font_from_image(
                           read_png(in, FONT_SHEET_COLUMNS * edge, FONT_SHEET_ROWS * edge), edge)));
        } else if (font_dec->parsed()) {
            write_png(out, image_from_font(decode_font(read_file(in))));
        }
    } catch (const AssetError& e) {
        std::fprintf(stderr, "qfasset: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfasset: %s\n", e.what());
        return 1;
    }
    return 0;
}
