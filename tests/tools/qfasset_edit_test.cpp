// Editing the data files: edited images mapped back onto their palette, the show's rules
// as findings, and `qfasset check` and `init` on whole folders.

#include "edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/shell.h"

using namespace qfasset;
namespace fs = std::filesystem;

namespace {

using Rgba = std::array<std::uint8_t, 4>;

// A 4x2 image over a palette where entries 0, 1, 2 and 5 are all black, entry 3 is red,
// 4 is also red and entry 6 is grey; the pixels use 0, 1, 2, 3, 5, 5, 6, 6. Components
// are as decode writes them, the DAC's 6 bits widened to 8.
IndexedImage small_like() {
    IndexedImage img;
    img.width = 4;
    img.height = 2;
    img.palette = {{0, 0, 0},   {0, 0, 0}, {0, 0, 0},      {255, 0, 0},
                   {255, 0, 0}, {0, 0, 0}, {130, 130, 130}};
    img.pixels = {0, 1, 2, 3, 5, 5, 6, 6};
    return img;
}

RgbaImage shown(const IndexedImage& img) {
    RgbaImage out{img.width, img.height, {}};
    for (std::uint8_t v : img.pixels) {
        const auto& c = img.palette[v];
        out.pixels.push_back({c[0], c[1], c[2], 255});
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

fs::path temp_dir(const char* what) {
    const fs::path d = fs::temp_directory_path() / (std::string(what) + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(Remap, UnchangedPixelsKeepTheirIndexAmongEqualColours) {
    // Every black pixel stays on its own entry (0, 1, 2, 5) although four entries are black.
    const IndexedImage like = small_like();
    RemapStats stats;
    const IndexedImage out = remap_onto(shown(like), like, Role::NONE, false, stats);
    EXPECT_EQ(out.pixels, like.pixels);
    EXPECT_EQ(out.palette, like.palette);
    EXPECT_EQ(stats.kept, 8);
    // Components compare as the DAC shows them: 254, 1 and 2 are 63, 0 and 0.
    RgbaImage near = shown(like);
    near.pixels[3] = {254, 1, 2, 255};
    EXPECT_EQ(remap_onto(near, like, Role::NONE, false, stats).pixels, like.pixels);
}

TEST(Remap, ChangedPixelsTakeTheEntryTheRoleGivesTheirColour) {
    struct Case {
        const char* what;
        Role role;
        int entries;   // palette size: 256 for pictures, 16 for fonts
        int old_value; // the pixel's index in like
        Rgba painted;  // what the editor put there
        int expect;    // the index it must get
    };
    // Pictures: entries 50, 150 and 255 share one colour, 60, 160 and 245 another, and
    // every other entry is black. Fonts: colours 3 and 15 share one colour.
    const Case cases[] = {
        {"the bar colour becomes 255", Role::SCROLLER, 256, 0, {10, 200, 30, 255}, 255},
        {"without a role the most used entry", Role::NONE, 256, 0, {10, 200, 30, 255}, 50},
        {"not an entry the first scene blacks out", Role::SCROLLER, 256, 0, {40, 40, 40, 255}, 160},
        {"not an entry of the dialogue font", Role::DIALOGUE, 256, 0, {40, 40, 40, 255}, 60},
        {"a scroll font's body colour is 15", Role::SCROLL_FONT, 16, 0, {200, 100, 0, 255}, 15},
        {"a dialogue font's lasting colour is avoided",
         Role::DIALOGUE_FONT,
         16,
         0,
         {200, 100, 0, 255},
         3},
        {"transparent is entry 0's colour", Role::SCROLLER, 256, 60, {1, 2, 3, 0}, 0},
    };
    for (const Case& c : cases) {
        IndexedImage like;
        like.width = 8;
        like.height = 1;
        like.palette.assign(static_cast<std::size_t>(c.entries), {0, 0, 0});
        const bool font = c.entries == 16;
        for (int e : font ? std::vector<int>{3, 15} : std::vector<int>{50, 150, 255})
            like.palette[static_cast<std::size_t>(e)] =
                font ? std::array<std::uint8_t, 3>{200, 100, 0}
                     : std::array<std::uint8_t, 3>{10, 200, 30};
        if (!font) like.palette[60] = like.palette[160] = like.palette[245] = {40, 40, 40};
        // Entry 50 (or colour 3) is used twice elsewhere, so it is the most used of its colour.
        like.pixels = {static_cast<std::uint8_t>(c.old_value), 0, 0, 0, 0, 0, 0, 0};
        like.pixels[1] = like.pixels[2] = static_cast<std::uint8_t>(font ? 3 : 50);
        RgbaImage edited = shown(like);
        edited.pixels[0] = c.painted;
        RemapStats stats;
        const IndexedImage out = remap_onto(edited, like, c.role, false, stats);
        EXPECT_EQ(out.pixels[0], c.expect) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(out.pixels.begin() + 1, out.pixels.end()),
                  std::vector<std::uint8_t>(like.pixels.begin() + 1, like.pixels.end()))
            << c.what;
    }
}

TEST(Remap, ColoursThePaletteLacksAreListedOrTakeTheNearestSafeEntry) {
    IndexedImage like;
    like.width = 3;
    like.height = 1;
    like.palette.assign(256, {0, 0, 0});
    like.palette[20] = {250, 0, 0};  // blacked out by the first scene: not a nearest choice
    like.palette[120] = {200, 0, 0}; // left alone
    like.pixels = {0, 0, 0};
    RgbaImage edited = shown(like);
    edited.pixels[1] = {255, 0, 0, 255};
    edited.pixels[2] = {0, 0, 255, 255};
    RemapStats stats;
    try {
        remap_onto(edited, like, Role::SCROLLER, false, stats);
        ADD_FAILURE() << "missing colours taken";
    } catch (const AssetError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("2 colours in 2 pixels are not in the palette"), std::string::npos) << m;
        EXPECT_NE(m.find("#ff0000 (1 pixel, at (1,0))"), std::string::npos) << m;
        EXPECT_NE(m.find("--nearest"), std::string::npos) << m;
    }
    RgbaImage one_missing = shown(like); // told in the singular
    one_missing.pixels[2] = {0, 0, 255, 255};
    try {
        remap_onto(one_missing, like, Role::SCROLLER, false, stats);
        ADD_FAILURE() << "a missing colour taken";
    } catch (const AssetError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("1 colour in 1 pixel is not in the palette: "
                                              "#0000ff (1 pixel, at (2,0));",
                                              0),
                  0u)
            << e.what();
    }
    const IndexedImage out = remap_onto(edited, like, Role::SCROLLER, true, stats);
    EXPECT_EQ(out.pixels[1], 120);
    EXPECT_EQ(stats.nearest, 2);

    RgbaImage translucent = shown(like);
    translucent.pixels[2][3] = 128;
    EXPECT_THROW(remap_onto(translucent, like, Role::NONE, true, stats), AssetError);
    RgbaImage smaller{2, 1, {{0, 0, 0, 255}, {0, 0, 0, 255}}};
    EXPECT_THROW(remap_onto(smaller, like, Role::NONE, true, stats), AssetError);
}

TEST(Rules, FirstScenePicturePixelsWhereTheShowLosesThem) {
    struct Case {
        int x, y, value;
        const char* finding; // a part of the one line expected; nullptr: none
    };
    const Case cases[] = {
        {5, 10, 50, "uses entries 1 to 100"},   // not row 10's bar entry (42)
        {5, 10, 42, nullptr},                   // row 10's bar entry, as 255 becomes there
        {5, 10, 255, nullptr},                  // a bar
        {5, 97, 255, nullptr},                  // entry 57: a bar below the blanked band
        {5, 150, 255, "does not become a bar"}, // entry 74, which stays black
        {200, 195, 255, "does not become a bar"},
        {50, 105, 255, "does not become a bar"}, // in the logo: not recoloured
        {50, 105, 107, nullptr},                 // the logo
        {50, 105, 60, "uses entries 1 to 100"},  // the logo shows entries as they are
        {5, 120, 107, "the set-up clears them"},
        {300, 116, 107, "the set-up clears them"},
        {100, 140, 107, "the waving logo wipes"},
        {5, 140, 107, nullptr}, // beside the waves
        {5, 60, 107, "the blanked band hides"},
        {315, 92, 107, "the blanked band hides"},
        {5, 0, 245, "the scroll font's colours"},
        {5, 170, 107, nullptr}, // the band's memory, seen while loading
    };
    for (const Case& c : cases) {
        Picture p;
        p.pixels[static_cast<std::size_t>(c.y * 320 + c.x)] = static_cast<std::uint8_t>(c.value);
        const std::vector<std::string> f = picture_findings(p, Role::SCROLLER);
        const std::string where =
            std::to_string(c.x) + "," + std::to_string(c.y) + " value " + std::to_string(c.value);
        if (!c.finding) {
            EXPECT_TRUE(f.empty()) << where << ": " << joined(f);
            continue;
        }
        ASSERT_EQ(f.size(), 1u) << where << ": " << joined(f);
        EXPECT_NE(f[0].find(c.finding), std::string::npos) << where << ": " << f[0];
        EXPECT_EQ(f[0].rfind("1 pixel ", 0), 0u) << f[0];
        EXPECT_NE(f[0].find("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")"),
                  std::string::npos)
            << f[0];
    }
    // A picture is judged only against its own scene's rules.
    Picture p;
    p.pixels[10 * 320 + 5] = 50;
    EXPECT_TRUE(picture_findings(p, Role::DIALOGUE).empty());
    EXPECT_TRUE(picture_findings(p, Role::NONE).empty());
}

TEST(Rules, CountsAndNamesTheFirstFewPixels) {
    Picture p;
    for (int x = 0; x < 7; ++x) p.pixels[60 * 320 + x] = 9;
    const std::vector<std::string> f = picture_findings(p, Role::SCROLLER);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 9), "7 pixels ");
    EXPECT_NE(f[0].find("(4,60) 9, ..."), std::string::npos) << f[0];
    EXPECT_EQ(f[0].find("(5,60)"), std::string::npos) << f[0];
}

TEST(Rules, DialoguePictureStripsAndFontEntries) {
    Picture p;
    p.pixels[64 * 320 + 3] = 7; // the last row of the first strip
    p.pixels[65 * 320 + 3] = 7; // just below it
    p.pixels[10 * 320 + 3] = 250;
    const std::string f = joined(picture_findings(p, Role::DIALOGUE));
    EXPECT_NE(f.find("1 pixel is drawn in the speakers' strips"), std::string::npos) << f;
    EXPECT_NE(f.find("(3,64)"), std::string::npos) << f;
    EXPECT_NE(f.find("1 pixel uses entries 240 to 255"), std::string::npos) << f;
}

TEST(Rules, Fonts) {
    Font scroll;
    scroll.edge = 32;
    scroll.pixels.assign(32 * 32 * FONT_GLYPHS, 15);
    std::fill_n(scroll.pixels.begin() + 3 * 1024, 1024, 4); // D has no body
    const std::string s = joined(font_findings(scroll, Role::SCROLL_FONT));
    EXPECT_NE(s.find("1 glyph has no body in colour 15"), std::string::npos) << s;
    EXPECT_NE(s.find(": 3 D"), std::string::npos) << s;

    Font small;
    small.edge = 8;
    small.pixels.assign(8 * 8 * FONT_GLYPHS, 1);
    EXPECT_TRUE(font_findings(small, Role::DIALOGUE_FONT).empty());
    small.pixels[12 * 64 + 2 * 8 + 5] = 15; // glyph 12 sits at sheet cell (1, 1)
    const std::string d = joined(font_findings(small, Role::DIALOGUE_FONT));
    EXPECT_NE(d.find("1 pixel (sheet position) is colour 15"), std::string::npos) << d;
    EXPECT_NE(d.find("(13,10)"), std::string::npos) << d;
    EXPECT_NE(joined(font_findings(small, Role::SCROLL_FONT)).find("the scroller draws 32x32"),
              std::string::npos);
    EXPECT_NE(joined(font_findings(scroll, Role::DIALOGUE_FONT)).find("8x8"), std::string::npos);

    EXPECT_TRUE(font_file_findings(Bytes(18000), Role::SCROLL_FONT).empty());
    EXPECT_EQ(font_file_findings(Bytes(18001), Role::SCROLL_FONT).size(), 1u);
    EXPECT_TRUE(font_file_findings(Bytes(18001), Role::DIALOGUE_FONT).empty());
}

TEST(CheckCommand, DefaultFolderHasNoFindings) {
    const ShellResult r = run_shell(std::string(QFASSET_BINARY) + " check " + QF_DATA_DIR);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("no findings; memory with 600 KB free: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" KB left"), std::string::npos) << r.out;
}

TEST(CheckCommand, EachBrokenFileGetsItsLine) {
    const fs::path dir = temp_dir("qfasset_check_");
    const std::string init =
        std::string(QFASSET_BINARY) + " init " + dir.string() + " --from " + QF_DATA_DIR;
    ASSERT_EQ(run_shell(init).status, 0);
    EXPECT_NE(run_shell(init + " 2>&1").status, 0) << "init overwrote without --force";
    ASSERT_EQ(run_shell(init + " --force").status, 0);
    ASSERT_TRUE(fs::is_regular_file(dir / "scroll.txt") &&
                fs::is_regular_file(dir / "dialogue.txt"));

    // A scroll text with the separator in a message, checked by the build's rules.
    std::ofstream(dir / "scroll.txt") << "OK\nA_B\n";
    // Entry 50 in row 10 of the first picture.
    Picture first = decode_picture(read_file((dir / "quillf.001").string()));
    first.pixels[10 * 320 + 5] = 50;
    write_file((dir / "quillf.001").string(), encode_picture(first));
    // A module whose order table reaches pattern 10: eleven patterns.
    Bytes mod = read_file((dir / "quillf.000").string());
    int patterns = 0;
    for (int i = 0; i < 128; ++i) patterns = std::max(patterns, mod[952 + i] + 1);
    ASSERT_LT(patterns, 11);
    mod[952 + 127] = 10;
    mod.insert(mod.begin() + 1084 + patterns * 1024, static_cast<std::size_t>(11 - patterns) * 1024,
               0);
    write_file((dir / "quillf.000").string(), mod);
    // A scroll font of single-pixel runs, in the default font's colours: far past the
    // 18000-byte block.
    Font big = decode_font(read_file((dir / "quillf.002").string()));
    big.pixels.clear();
    for (int i = 0; i < 32 * 32 * FONT_GLYPHS; ++i) big.pixels.push_back(i % 2 ? 15 : 0);
    write_file((dir / "quillf.002").string(), encode_font(big));

    const ShellResult r = run_shell(std::string(QFASSET_BINARY) + " check " + dir.string());
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* line :
         {"quillf.001: 1 pixel uses entries 1 to 100", "(5,10) 50",
          "quillf.000: the order table uses 11 patterns (numbers 0 to 10); the show holds 10",
          "quillf.002: the file is 56369 bytes; the show reads the scroll font into a block of "
          "18000 bytes",
          "quillf.000: the show needs",
          "scroll.txt:2: column 2: the underscore separates the screens",
          "5 findings; memory with 600 KB free: short by", "; dialogue.txt: 198 lines, "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;

    fs::remove(dir / "quillf.003");
    const ShellResult missing = run_shell(std::string(QFASSET_BINARY) + " check " + dir.string());
    EXPECT_NE(missing.out.find("quillf.003: missing"), std::string::npos) << missing.out;
    fs::remove_all(dir);
}

// Whatever stands in a data file's place, it is one finding of that file, and the other
// files are still checked.
TEST(CheckCommand, WhatIsNoPlainFileIsOneFinding) {
    const fs::path dir = temp_dir("qfasset_check_places_");
    ASSERT_EQ(
        run_shell(std::string(QFASSET_BINARY) + " init " + dir.string() + " --from " + QF_DATA_DIR)
            .status,
        0);
    const fs::path saved = dir.string() + ".saved";
    struct Case {
        const char* what;
        const char* file; // replaced by what the set-up makes
        void (*make)(const fs::path& p);
        const char* says; // the file's line; "" when there is no finding
    };
    const Case cases[] = {
        {"a folder", "quillf.000", [](const fs::path& p) { fs::create_directory(p); },
         "quillf.000: a folder, not a file"},
        {"a folder in capitals", "quillf.002",
         [](const fs::path& p) { fs::create_directory(p.parent_path() / "QUILLF.002"); },
         "quillf.002: a folder, not a file"},
        {"a folder beside the file in capitals", "quillf.002",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::copy_file(fs::path(QF_DATA_DIR) / "quillf.002", p.parent_path() / "QUILLF.002");
         },
         ""},
        {"a link to itself", "quillf.001",
         [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "quillf.001: cannot be read: Too many levels of symbolic links"},
        {"two links to each other", "quillf.004",
         [](const fs::path& p) {
             fs::create_symlink("other", p);
             fs::create_symlink(p.filename(), p.parent_path() / "other");
         },
         "quillf.004: cannot be read: Too many levels of symbolic links"},
        {"a link that leads nowhere", "quillf.003",
         [](const fs::path& p) { fs::create_symlink("nothing", p); },
         "quillf.003: missing: a link that leads nowhere"},
        {"a pipe", "quillf.003", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "quillf.003: not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(saved);
        fs::copy(dir, saved);
        fs::remove(dir / c.file);
        c.make(dir / c.file);
        const ShellResult r =
            run_shell(std::string(QFASSET_BINARY) + " check " + dir.string() + " 2>&1");
        fs::remove_all(dir);
        fs::rename(saved, dir);
        if (!*c.says) {
            EXPECT_EQ(r.status, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.rfind(std::string(c.says) + "\n1 finding; ", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
    fs::remove_all(dir);
}

TEST(EncodeCommand, RolesWarningsAndWhatAnRgbImageNeeds) {
    const fs::path dir = temp_dir("qfasset_encode_");
    const std::string q = std::string(QFASSET_BINARY) + " ", d = dir.string() + "/";
    ASSERT_EQ(
        run_shell(q + "picture decode " + QF_DATA_DIR + "/quillf.001 " + d + "first.png").status,
        0);
    ASSERT_EQ(run_shell(q + "font decode " + QF_DATA_DIR + "/quillf.003 " + d + "small.png").status,
              0);
    IndexedImage marked = read_png(d + "first.png", PICTURE_WIDTH, PICTURE_HEIGHT);
    marked.pixels[10 * 320 + 5] = 50; // entry 50 in row 10
    write_png(d + "marked.png", marked);
    // An RGB copy of the first picture: each pixel its palette colour.
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 320;
        image.height = 200;
        image.format = PNG_FORMAT_RGB;
        Bytes rgb;
        for (std::uint8_t v : marked.pixels)
            rgb.insert(rgb.end(), marked.palette[v].begin(), marked.palette[v].end());
        ASSERT_TRUE(
            png_image_write_to_file(&image, (d + "rgb.png").c_str(), 0, rgb.data(), 0, nullptr));
    }
    struct Case {
        std::string args;
        int status;
        const char* says; // a part of the output (standard output and error)
        bool warns = false;
    };
    const Case cases[] = {
        {"picture encode marked.png quillf.001", 0,
         "qfasset: warning: DIR/quillf.001: 1 pixel uses entries 1 to 100", true},
        {"picture encode marked.png quillf.004 --role scroller", 0, "1 pixel uses entries 1 to 100",
         true},
        {"picture encode marked.png other.pic", 0, ""}, // no role, no rules
        {"picture encode rgb.png quillf.001", 1, "give --like FILE"},
        {"picture encode rgb.png quillf.001 --like first.png", 0,
         "63999 pixels kept their index, 1 changed"},
        // The changed pixel takes an entry of its colour that the first scene leaves alone.
        {"picture encode rgb.png quillf.001 --like " + std::string(QF_DATA_DIR) + "/quillf.001", 0,
         "63999 pixels kept their index, 1 changed to an exact colour"},
        {"picture encode marked.png quillf.002", 1, "DIR/quillf.002 is named as a font"},
        {"picture encode marked.png x --role scrollfont", 1, "--role scrollfont is not a picture"},
        {"picture encode marked.png x --role bars", 1, "--role is scroller, dialogue"},
        {"picture encode marked.png x --nearest", 1, "--nearest requires --like"},
        {"font encode small.png x", 1, "give the glyph edge with --edge N"},
        {"font encode small.png quillf.003 --like " + std::string(QF_DATA_DIR) + "/quillf.003", 0,
         "3520 pixels kept their index"},
        {"font encode small.png quillf.002 --edge 8", 0, "the scroller draws 32x32 glyphs", true},
    };
    for (const Case& c : cases) {
        std::string args;
        for (std::size_t p = 0; p < c.args.size();) { // names without a folder are in DIR
            std::size_t e = c.args.find(' ', p);
            if (e == std::string::npos) e = c.args.size();
            std::string w = c.args.substr(p, e - p);
            const bool file = w.find('.') != std::string::npos || w == "x";
            args += (args.empty() ? "" : " ") + (file && w[0] != '/' && w[0] != '-' ? d + w : w);
            p = e + 1;
        }
        const ShellResult r = run_shell(q + args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        std::string says = c.says;
        if (says.find("DIR/") != std::string::npos) says.replace(says.find("DIR/"), 4, d);
        EXPECT_NE(r.out.find(says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("warning") != std::string::npos, c.warns) << c.args << "\n" << r.out;
    }
    fs::remove_all(dir);
}
