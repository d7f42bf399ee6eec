// qfasset: converts the show's pictures and fonts to and from indexed PNG images.
//
//   qfasset picture encode IN.png OUT [--like FILE [--nearest]] [--role ROLE]
//   qfasset picture decode [--iff | --raw] IN OUT.png
//   qfasset font encode IN.png OUT [--edge N] [--like FILE [--nearest]] [--role ROLE]
//   qfasset font decode IN OUT.png
//   qfasset module info FILE | premix FILE DIR | render FILE OUT.wav   (module_cmd.h)
//   qfasset check DIR                      the five data files and the texts against the
//                                          show's rules
//   qfasset init DIR [--from DIR] [--force] a new data folder from the default files
//   qfasset pack DIR OUT [--zip] | --single-file OUT.html [--web DIR] [--force]  the intro
//                                          as a web page to share
//
// Encoding takes an indexed PNG as it stands; with --like it maps an indexed, RGB or RGBA
// image onto the palette and indexes of the file it was decoded from (edit.h). It then
// warns, one line each, where the file breaks a rule of the show for its role.
//
// Any failure prints one line on standard error and exits with status 1: a word it does
// not take is named (with the nearest command or option when one is close), a file it
// cannot read or decode is named with what is wrong; a command given without the
// subcommand or arguments it needs also prints its usage.

#include "codec.h"
#include "edit.h"
#include "module_cmd.h"

#include "tool_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "data/char_map.h"
#include "pc/cp437.h"

using namespace qfasset;

namespace {

// The default files for init: the data/ folder beside the program (where the build puts
// them), else ../share/quillfern/data beside it (where an install puts them).
std::string default_data_folder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return "data";
    const fs::path installed = bin.parent_path() / "share" / "quillfern" / "data";
    if (!fs::is_directory(bin / "data", ec) && fs::is_directory(installed, ec))
        return installed.string();
    return (bin / "data").string();
}

// What reading path gave, or its failure with the file's name in front (unless the
// message names it already, as a failure to open does).
template <typename Read> auto reading(const std::string& path, Read&& read) {
    try {
        return read();
    } catch (const AssetError& e) {
        if (std::string(e.what()).find(path) != std::string::npos) throw;
        throw AssetError(path + ": " + e.what());
    }
}

// The role given with --role, else the one OUT's name gives; a font role for a picture
// (or the other way round) is refused.
Role encode_role(const std::string& name, const std::string& out, bool font) {
    const Role role = name.empty() ? role_from_path(out) : role_from_name(name);
    if (role != Role::NONE && is_font_role(role) != font)
        throw AssetError((name.empty()
                              ? out + " is named as a " + (font ? "picture" : "font")
                              : "--role " + name + " is not a " + (font ? "font" : "picture")) +
                         "; give --role for the " + (font ? "font" : "picture"));
    return role;
}

// "a grayscale PNG" or "a 16-bit grayscale PNG" (with or without alpha) when path is
// one, else "": a picture saved in grey has lost its colours, which no palette brings back.
std::string grayscale_kind(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[26] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || !is_png_file(path)) return "";
    const int depth = head[24], type = head[25];
    if (type != 0 && type != 4) return "";
    return depth == 16 ? "a 16-bit grayscale PNG" : "a grayscale PNG";
}

// The image to encode: an indexed PNG as it stands, or with --like any PNG mapped onto
// that file's palette and indexes (the change is summed up on standard output).
IndexedImage edited_image(const std::string& in, const std::string& like, Role role, bool nearest,
                          bool font) {
    const std::string grey = grayscale_kind(in);
    if (like.empty()) {
        if (is_png_file(in) && !is_indexed_png(in))
            throw AssetError(in + " is " +
                             (grey.empty() ? "not an indexed (palette) PNG"
                                           : grey + ", not an indexed (palette) one") +
                             "; give --like FILE (the data "
                             "file or the PNG it was decoded to) to map it onto that palette");
        return read_png(in, png_max_width(font), png_max_height(font));
    }
    const IndexedImage reference = reading(like, [&] { return load_like(like, font); });
    RemapStats stats;
    check_png_size(in, png_max_width(font), png_max_height(font));
    IndexedImage img = reading(in, [&] {
        try {
            return remap_onto(read_png_rgba(in), reference, role, nearest, stats);
        } catch (const AssetError& e) {
            if (grey.empty()) throw;
            throw AssetError(std::string(e.what()) + " (" + in + " is " + grey +
                             ": its colours are greys; save it in colour, RGB or indexed)");
        }
    });
    std::printf("%s: %s, %d changed to an exact colour", in.c_str(),
                (counted(stats.kept, "pixel", "pixels") +
                 (stats.kept == 1 ? " kept its index" : " kept their index"))
                    .c_str(),
                stats.matched);
    if (nearest) std::printf(", %d to the nearest colour", stats.nearest);
    std::printf("\n");
    return img;
}

void warn(const std::string& out, const std::vector<std::string>& findings) {
    for (const std::string& f : findings)
        std::fprintf(stderr, "qfasset: warning: %s: %s\n", out.c_str(), f.c_str());
}

// Beside a font's sheet OUT.png, OUT.txt: which character each cell of the sheet draws,
// one line per cell in the sheet's order (left to right, top to bottom).
void write_glyph_order(const std::string& sheet) {
    std::filesystem::path txt(sheet);
    txt.replace_extension(".txt");
    std::string text = "# The glyphs of " + std::filesystem::path(sheet).filename().string() +
                       ": " + std::to_string(FONT_SHEET_COLUMNS) +
                       " cells a row, one line per cell: row, column, the character it draws.\n";
    for (int g = 0; g < CHAR_MAP_LENGTH; ++g) {
        // in UTF-8: code page 437's letters above 7Fh (Ä, Å, Ö) are below 800h
        const unsigned c = char_map[g] < 0x80 ? char_map[g] : CP437_HIGH[char_map[g] - 0x80];
        std::string ch(1, static_cast<char>(c));
        if (c >= 0x80)
            ch = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        text += "row " + std::to_string(g / FONT_SHEET_COLUMNS + 1) + ", column " +
                std::to_string(g % FONT_SHEET_COLUMNS + 1) + ": " + ch + "\n";
    }
    write_file(txt.string(), Bytes(text.begin(), text.end()));
}

// Encoding without --like over a file of the same kind whose palette is another: said, with
// --like named, as an image edited in a program that reorders or rewrites the palette puts
// every pixel on other colours. decode reads the file OUT now holds, or throws.
template <std::size_t N, typename Decode>
void warn_palette_change(const std::string& out, const std::array<std::uint8_t, N>& palette,
                         Decode&& decode) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(out, ec)) return;
    std::array<std::uint8_t, N> before;
    try {
        before = decode(read_file(out)).palette;
    } catch (const std::exception&) {
        return;
    }
    if (before == palette) return;
    int changed = 0;
    for (std::size_t i = 0; i < N; i += 3)
        changed += !std::equal(palette.begin() + i, palette.begin() + i + 3, before.begin() + i);
    std::vector<std::array<std::uint8_t, 3>> a, b;
    for (std::size_t i = 0; i < N; i += 3) {
        a.push_back({palette[i], palette[i + 1], palette[i + 2]});
        b.push_back({before[i], before[i + 1], before[i + 2]});
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    warn(out,
         {"the palette differs from the one " + out + " had (" +
          counted(changed, "entry", "entries") + (a == b ? ", the same colours reordered" : "") +
          "): an image edited from a decoded file keeps its colours and indexes only when "
          "encoded with --like (the file or the PNG it was decoded to)"});
}

// The web page to pack: build-web/ beside the build folder that holds qfasset (make web
// puts it there).
std::string default_web_folder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    return ec ? "build-web" : (bin.parent_path() / "build-web").string();
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"qfasset: the show's pictures and fonts to and from indexed PNG", "qfasset"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "qfasset " QF_VERSION);
    toolcli::add_man_page_option(
        app, "qfasset", 1, QF_VERSION,
        {{"EXIT STATUS", "0 when the command did its work (for \\fBcheck\\fR: the folder has no "
                         "finding); 1 on any failure, told in one line on standard error."},
         {"SEE ALSO", ".BR quillfern (6),\n.BR tunegen (1)"}});
    std::string in, out, like, role_name, dir, from = default_data_folder();
    bool iff = false, raw = false, nearest = false, force = false;
    int edge = 0;
    auto add_edit_options = [&](CLI::App* cmd) {
        auto* like_opt = cmd->add_option("--like", like,
                                         "map the image onto this file's palette and indexes (a "
                                         "data file or a PNG that decode wrote)")
                             ->type_name("FILE");
        cmd->add_flag("--nearest", nearest, "give colours the palette lacks its nearest colour")
            ->needs(like_opt);
        cmd->add_option("--role", role_name,
                        "scroller, dialogue, scrollfont or dialoguefont (default: from OUT's name, "
                        "quillf.001 to quillf.004)")
            ->type_name("ROLE");
    };

    app.footer("Examples:\n"
               "  qfasset picture decode build/data/quillf.001 first.png\n"
               "  qfasset picture encode first.png my/quillf.001\n"
               "  qfasset font decode build/data/quillf.002 font.png\n"
               "  qfasset font encode font.png my/quillf.002 --edge 32\n"
               "  qfasset module info build/data/quillf.000\n"
               "  qfasset module render build/data/quillf.000 tune.wav\n"
               "  qfasset init my\n"
               "  qfasset check my\n"
               "`qfasset SUBCOMMAND --help` describes each one. Folders of the files to write\n"
               "are created. Any failure prints one line and exits with status 1.");
    auto* picture = app.add_subcommand("picture", "320x200 pictures")->require_subcommand(1);
    picture->footer("Examples:\n"
                    "  qfasset picture decode build/data/quillf.001 first.png\n"
                    "  qfasset picture encode first.png my/quillf.001");
    auto* pic_enc = picture->add_subcommand("encode", "indexed PNG to a packed picture file");
    pic_enc->footer(
        "Examples:\n"
        "  qfasset picture encode first.png my/quillf.001\n"
        "  qfasset picture encode edited.png my/quillf.001 --like build/data/quillf.001\n"
        "An indexed PNG is taken as it stands (320x200, up to 256 colours); --like maps\n"
        "any PNG onto the palette and indexes of the file it was decoded from.");
    pic_enc->add_option("IN", in, "320x200 PNG: indexed, or any with --like")->required();
    pic_enc->add_option("OUT", out, "picture file")->required();
    add_edit_options(pic_enc);
    auto* pic_dec = picture->add_subcommand("decode", "picture file to an indexed PNG");
    pic_dec->footer("Examples:\n"
                    "  qfasset picture decode build/data/quillf.001 first.png\n"
                    "  qfasset picture decode --iff IN.lbm OUT.png");
    pic_dec->add_option("IN", in, "picture file")->required();
    pic_dec->add_option("OUT", out, "PNG to write")->required();
    auto* iff_flag = pic_dec->add_flag("--iff", iff, "the input is an IFF PBM (CMAP and BODY)");
    pic_dec->add_flag("--raw", raw, "the input is a palette and 64000 unpacked pixels")
        ->excludes(iff_flag);

    auto* font = app.add_subcommand("font", "fonts of 55 square glyphs")->require_subcommand(1);
    font->footer("Examples:\n"
                 "  qfasset font decode build/data/quillf.002 font.png\n"
                 "  qfasset font encode font.png my/quillf.002 --edge 32");
    auto* font_enc = font->add_subcommand("encode", "PNG sheet (11x5 cells) to a font file");
    font_enc->footer("Example: qfasset font encode font.png my/quillf.002 --edge 32\n"
                     "The sheet holds 11 x 5 cells of N x N pixels, colours 0 to 15.");
    font_enc->add_option("IN", in, "PNG sheet: indexed with 16 colours, or any with --like")
        ->required();
    font_enc->add_option("OUT", out, "font file")->required();
    font_enc->add_option("--edge", edge, "glyph edge N in pixels (default: the --like file's)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& v) {
                const bool digits = !v.empty() && v.size() <= 2 &&
                                    v.find_first_not_of("0123456789") == std::string::npos;
                return digits && std::stoi(v) >= 1 && std::stoi(v) <= FONT_MAX_EDGE
                           ? std::string()
                           : "a glyph edge is 1 to 32 pixels, not " + v;
            },
            ""));
    add_edit_options(font_enc);
    auto* font_dec = font->add_subcommand("decode", "font file to a PNG sheet");
    font_dec->footer("Example: qfasset font decode build/data/quillf.002 font.png");
    font_dec->add_option("IN", in, "font file")->required();
    font_dec->add_option("OUT", out, "PNG to write")->required();

    ModuleCommands module;
    add_module_commands(app, module);

    auto* check = app.add_subcommand("check", "a data folder against everything the show needs");
    check->footer(
        "Example: qfasset check my\n"
        "Each of the five files and the texts against what the show asks of it; status 1 when one "
        "fails.");
    check
        ->add_option("DIR", dir,
                     "folder with quillf.000 to quillf.004 (and scroll.txt, dialogue.txt)")
        ->required();
    auto* init = app.add_subcommand("init", "a new data folder with the default files and texts");
    init->footer("Example: qfasset init my\n"
                 "Then edit the files in my/ and run the show with --data my.");
    init->add_option("DIR", dir, "folder to make")->required();
    init->add_option("--from", from,
                     "where the default files are (default: data/ beside qfasset, or "
                     "../share/quillfern/data beside it when installed)")
        ->type_name("DIR");
    init->add_flag("--force", force, "overwrite data files already in DIR");
    std::string web = default_web_folder();
    bool zip = false;
    auto* pack = app.add_subcommand("pack", "the intro of a data folder as a web page to share");
    pack->footer("Example: qfasset pack work/my work/my-intro\n"
                 "A folder any static web server serves as it is (python3 -m http.server), "
                 "with a README.txt for whoever receives it; --zip makes one zip of it.");
    pack->add_option("DIR", dir, "the intro's data folder")->required();
    std::string single;
    pack->add_option("OUT", out, "the folder (or with --zip the zip file) to make");
    pack->add_flag("--zip", zip, "one zip file instead of a folder");
    pack->add_option("--single-file", single,
                     "one HTML file with everything inside it, which runs when opened from the "
                     "disk (file://) and offline, to send by mail")
        ->type_name("OUT.html");
    pack->add_option("--web", web,
                     "where the page is (default: build-web beside the build, "
                     "where make web puts it)")
        ->type_name("DIR");
    pack->add_flag("--force", force, "replace OUT when it exists");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help, --version, --man-page
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // a command given without what it needs: say which, then how it is used; a word
        // it does not know, and every other mistake, is one line
        const CLI::App* at = toolcli::parsed_command(app);
        if (dynamic_cast<const CLI::RequiredError*>(&e) && at->remaining().empty()) {
            std::fprintf(stderr, "qfasset: %s\n\n%s", e.what(), at->help().c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", toolcli::error_line(app, e, "qfasset").c_str());
        return 1;
    }

    try {
        if (run_module_commands(module)) return 0;
        if (pic_enc->parsed()) {
            const Role role = encode_role(role_name, out, false);
            const IndexedImage image = edited_image(in, like, role, nearest, false);
            const Picture p = reading(in, [&] { return picture_from_image(image); });
            const Bytes file = encode_picture(p);
            if (like.empty()) warn_palette_change(out, p.palette, decode_picture);
            write_file(out, file);
            warn(out, picture_findings(p, role));
        } else if (font_enc->parsed()) {
            const Role role = encode_role(role_name, out, true);
            const IndexedImage sheet = edited_image(in, like, role, nearest, true);
            if (edge == 0 && like.empty()) throw AssetError("give the glyph edge with --edge N");
            const Font f = reading(in, [&] {
                return font_from_image(sheet, edge ? edge : sheet.width / FONT_SHEET_COLUMNS);
            });
            const Bytes file = encode_font(f);
            if (like.empty()) warn_palette_change(out, f.palette, decode_font);
            write_file(out, file);
            warn(out, font_findings(f, role));
            warn(out, font_file_findings(file, role));
        } else if (check->parsed()) {
            std::vector<std::string> lines;
            const int findings = check_data_dir(dir, lines);
            for (const std::string& l : lines) std::printf("%s\n", l.c_str());
            return findings ? 1 : 0;
        } else if (pack->parsed()) {
            if (!single.empty() && (zip || !out.empty()))
                throw AssetError("pack: --single-file OUT.html takes the place of OUT and --zip");
            if (single.empty() && out.empty())
                throw AssetError("pack: give OUT (a folder, or with --zip a zip file) or "
                                 "--single-file OUT.html");
            std::printf("%s\n", (single.empty() ? pack_intro(dir, out, web, zip, force)
                                                : pack_single_file(dir, single, web, force))
                                    .c_str());
        } else if (init->parsed()) {
            init_data_dir(dir, from, force);
            const bool texts =
                std::filesystem::is_regular_file(std::filesystem::path(dir) / "scroll.txt");
            std::printf("%s: quillf.000 to quillf.004%s copied from %s\n", dir.c_str(),
                        texts ? ", scroll.txt and dialogue.txt" : "", from.c_str());
        } else if (pic_dec->parsed()) {
            const Picture p = reading(in, [&] {
                const Bytes file = read_file(in);
                return iff   ? decode_iff_picture(file)
                       : raw ? decode_raw_picture(file)
                             : decode_picture(file);
            });
            write_png(out, image_from_picture(p));
        } else if (font_dec->parsed()) {
            write_png(out,
                      image_from_font(reading(in, [&] { return decode_font(read_file(in)); })));
            write_glyph_order(out);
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
