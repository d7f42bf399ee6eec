// The messages that guide a creator past the mistakes that are easy to make: a picture
// edited in a program that reordered its palette, an image saved in grey, a tune too big
// for the show's memory, a note out of an instrument's range, lower-case texts, and
// which character each cell of a font's sheet draws.
#include "codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <sstream>
#include <unistd.h>

#include "support/shell.h"

using namespace qfasset;
namespace fs = std::filesystem;

namespace {

// A grayscale PNG of 320x200 (a ramp), 8 or 16 bits a sample.
void write_grey_png(const fs::path& path, int depth) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 320, 200, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(320 * static_cast<std::size_t>(depth / 8));
    for (int y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<png_byte>(x + y);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A score of n patterns of one bar of D2 in every channel.
std::string score_of(int patterns, const std::string& lead) {
    std::string s = "title \"t\"\norder";
    for (int p = 0; p < patterns; ++p) s += " p" + std::to_string(p);
    s += "\n";
    for (int p = 0; p < patterns; ++p) {
        s += "pattern p" + std::to_string(p) + "\n";
        for (const char* ch : {"bass", "drums", "chords"})
            s += std::string(ch) + " @bass | D2:1 | D2:1 | D2:1 | D2:1 |\n";
        s += "lead @glock | " + lead + ":1 | D5:1 | D5:1 | D5:1 |\n";
    }
    return s;
}

} // namespace

TEST(CreatorMessages, SayWhatIsWrongAndWhatToDo) {
    const fs::path dir = fs::temp_directory_path() / ("qf_messages_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "my");
    for (const auto& e : fs::directory_iterator(QF_DATA_DIR))
        fs::copy_file(e.path(), dir / "my" / e.path().filename());
    const std::string qfasset = QFASSET_BINARY, my = (dir / "my").string();

    // The first picture decoded, and its palette turned round with the pixels following:
    // the same picture on a reordered palette, as some editors save it.
    ASSERT_EQ(run_shell(qfasset + " picture decode " + my + "/quillf.001 " + my + "/p.png").status,
              0);
    IndexedImage img = read_png(my + "/p.png", 320, 200);
    img.palette.resize(256);
    std::reverse(img.palette.begin(), img.palette.end());
    for (auto& v : img.pixels) v = static_cast<std::uint8_t>(255 - v);
    write_png(my + "/reordered.png", img);
    write_grey_png(dir / "grey.png", 8);
    write_grey_png(dir / "grey16.png", 16);
    std::ofstream(dir / "seven.tune") << score_of(7, "D5");
    std::ofstream(dir / "low.tune") << score_of(1, "A4");
    fs::create_directories(dir / "texts");
    for (const char* f : {"quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004"})
        fs::copy_file(dir / "my" / f, dir / "texts" / f);
    std::ofstream(dir / "texts/scroll.txt") << "HELLO\nHello there, world\n";

    const std::string d = dir.string();
    const struct {
        const char* what;
        std::string command;
        int status;
        std::string says; // in standard output and error
    } cases[] = {
        {"a reordered palette without --like",
         qfasset + " picture encode " + my + "/reordered.png " + my + "/quillf.001", 0,
         "/quillf.001: the palette differs from the one " + my +
             "/quillf.001 had (118 entries, "
             "the same colours reordered): an image edited from a decoded file keeps its colours "
             "and "
             "indexes only when encoded with --like"},
        {"a grayscale PNG with --like",
         qfasset + " picture encode " + d + "/grey.png " + d + "/out.001 --like " + my +
             "/quillf.004",
         1, "(" + d + "/grey.png is a grayscale PNG: its colours are greys; save it in colour"},
        {"a 16-bit grayscale PNG without --like",
         qfasset + " picture encode " + d + "/grey16.png " + d + "/out.001", 1,
         d + "/grey16.png is a 16-bit grayscale PNG, not an indexed (palette) one; give --like"},
        {"a tune the show has not the memory for",
         std::string(TUNEGEN_BINARY) + " " + d + "/seven.tune " + my + "/seven.000", 1,
         my + "/seven.000 would not load: the show needs "},
        {"the same with --force",
         std::string(TUNEGEN_BINARY) + " " + d + "/seven.tune " + my + "/seven.000 --force", 0,
         "tunegen: warning: " + my + "/seven.000 will not load: "},
        {"a note below the instrument",
         std::string(TUNEGEN_BINARY) + " " + d + "/low.tune " + d + "/low.000", 1,
         "'A4' is below the glock; the glock plays C5 to B6"},
        {"lower-case letters in a folder's text",
         std::string(QF_BINARY) + " --headless --data " + d + "/texts", 2,
         "quillfern: " + d + "/texts/scroll.txt:2: lower-case letters; the texts are upper case\n"},
        {"the glyph order beside a font's sheet",
         qfasset + " font decode " + my + "/quillf.003 " + d + "/font.png && cat " + d +
             "/font.txt",
         0, "row 3, column 6: \xC3\x84\n"},
    };
    for (const auto& c : cases) {
        const ShellResult r = run_shell(c.command + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    }
    // one line for the line with lower-case letters, none for each letter
    EXPECT_EQ(std::count(cases[6].says.begin(), cases[6].says.end(), '\n'), 1);
    EXPECT_TRUE(fs::exists(dir / "my/seven.000")) << "--force wrote nothing";
    EXPECT_EQ(slurp(dir / "font.txt").find("#"), 0u);
    fs::remove_all(dir);
}

// qfasset pack: the page, the five files, the texts and a README.txt in one folder (or
// one zip, or one HTML file that carries them all); an OUT that exists is refused without
// --force, and a page not built is named.
TEST(Pack, OneFolderOrOneZipWithEverythingThePageFetches) {
    const fs::path dir = fs::temp_directory_path() / ("qf_pack_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "web");
    for (const char* f : {"index.html", "quillfern.js", "quillfern-core.js", "quillfern-core.wasm"})
        std::ofstream(dir / "web" / f) << f;
    const std::string qfasset = QFASSET_BINARY, d = dir.string();
    ASSERT_EQ(run_shell(qfasset + " init " + d + "/my >/dev/null").status, 0);
    std::ofstream(dir / "my/scroll.txt") << "HELLO FROM MY OWN INTRO\n";
    const std::string pack = qfasset + " pack " + d + "/my " + d + "/out --web " + d + "/web";
    ASSERT_EQ(run_shell(pack + " >/dev/null").status, 0);
    for (const char* f : {"index.html", "quillfern.js", "quillfern-core.js", "quillfern-core.wasm",
                          "quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004",
                          "scroll.txt", "dialogue.txt", "README.txt"})
        EXPECT_TRUE(fs::is_regular_file(dir / "out" / f)) << f;
    EXPECT_EQ(slurp(dir / "out/scroll.txt"), "HELLO FROM MY OWN INTRO\n");
    EXPECT_NE(slurp(dir / "out/README.txt").find("python3 -m http.server"), std::string::npos);
    const ShellResult again = run_shell(pack + " 2>&1");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("exists; give --force"), std::string::npos) << again.out;
    EXPECT_EQ(run_shell(pack + " --force >/dev/null").status, 0);
    if (run_shell("command -v zip >/dev/null && command -v unzip >/dev/null").status == 0) {
        ASSERT_EQ(run_shell(qfasset + " pack " + d + "/my " + d + "/out.zip --zip --web " + d +
                            "/web >/dev/null")
                      .status,
                  0);
        const ShellResult list = run_shell("unzip -Z1 " + d + "/out.zip");
        for (const char* f : {"index.html", "quillf.004", "scroll.txt", "README.txt"})
            EXPECT_NE(list.out.find(f), std::string::npos) << f << "\n" << list.out;
    }
    // one page with every file inside it, for file:// (the page takes them from
    // window.QUILLFERN_FILES instead of fetching them)
    std::ofstream(dir / "web/index.html") << "<html><script src=\"quillfern-core.js\"></script>\n"
                                             "<script src=\"quillfern.js\"></script></html>\n";
    std::ofstream(dir / "web/quillfern.js") << "let a = '</script>';\n";
    ASSERT_EQ(run_shell(qfasset + " pack " + d + "/my --single-file " + d + "/one.html --web " + d +
                        "/web >/dev/null")
                  .status,
              0);
    const std::string one = slurp(dir / "one.html");
    for (const char* part :
         {"window.QUILLFERN_FILES = {", "\"quillfern-core.wasm\": \"cXVpbGxmZXJu",
          "\"quillf.004\": \"", "\"scroll.txt\": \"SEVMTE8gRlJPTSBNWSBPV04gSU5UUk8K\"",
          "let a = '<\\/script>';"})
        EXPECT_NE(one.find(part), std::string::npos) << part;
    EXPECT_EQ(one.find("<script src="), std::string::npos);
    fs::remove(dir / "web/quillfern-core.wasm");
    const ShellResult no_page = run_shell(pack + " --force 2>&1");
    EXPECT_EQ(no_page.status, 1);
    EXPECT_NE(no_page.out.find("quillfern-core.wasm is missing: build it first (make web)"),
              std::string::npos)
        << no_page.out;
    fs::remove_all(dir);
}
