// The README's "Make your own intro", followed as a user would: a folder made from the
// defaults, the first picture edited in ImageMagick and saved as RGB, the scroll font
// edited and saved as RGBA, both encoded back with --like, the folder checked, and the
// show run on it beside the defaults: only the edited pixels differ, and the bars still
// flow through the letters.

#include "edit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "support/shell.h"

using namespace qfasset;
namespace fs = std::filesystem;

namespace {

// The edit: a rectangle in rows the first scene shows as they are (rows 0 to 32 appear on
// scan lines 65 to 130, each row on two, each pixel two frame pixels wide).
constexpr int LEFT = 150, TOP = 8, RIGHT = 189, BOTTOM = 20;
constexpr int FRAME = 840; // twelve seconds in: letters in the band
// A point added to the body of the glyph '<' (53, sheet cell 9,4), which the text never shows.
constexpr int FONT_X = 9 * 32 + 16, FONT_Y = 4 * 32 + 16;

std::string run(const std::string& cmd) {
    const ShellResult r = run_shell(cmd + " 2>&1");
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
    return r.out;
}

std::string hex(const std::array<std::uint8_t, 3>& c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c[0], c[1], c[2]);
    return s;
}

// The show without sound, a quick machine, through the first scene's frame FRAME and the next.
void show_frames(const fs::path& data, const fs::path& out) {
    run(std::string(QF_BINARY) + " --headless --data " + data.string() +
        " --keys \"0.1:4 0.2:n 30:esc 60:esc\" --max-seconds 12.5 --frames " + out.string() +
        " --frame-at " + std::to_string(FRAME) + "," + std::to_string(FRAME + 1));
}

RgbaImage frame(const fs::path& dir, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", n);
    return read_png_rgba((dir / name).string());
}

bool in_edit(int fx, int fy) {
    const int x = fx / 2, y = (fy - 65) / 2;
    return fy >= 65 && y >= TOP && y <= BOTTOM && x >= LEFT && x <= RIGHT;
}

} // namespace

TEST(Recipe, AnEditInImageMagickRunsInTheShowWithOnlyTheEditedPixelsChanged) {
    ASSERT_EQ(run_shell("command -v convert >/dev/null").status, 0)
        << "ImageMagick's convert is missing: scripts/install-deps.sh installs it";
    const fs::path dir = fs::temp_directory_path() / ("qf_recipe_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path my = dir / "my";
    const std::string qfasset = QFASSET_BINARY;

    run(qfasset + " init " + my.string());
    const Picture before = decode_picture(read_file((my / "quillf.001").string()));
    const Font font_before = decode_font(read_file((my / "quillf.002").string()));

    // The picture: decoded, a rectangle drawn in the brightest colour of the entries the
    // show leaves alone (not the bar colour that value 255 shows), saved as RGB, which is
    // what most editors write.
    run(qfasset + " picture decode " + (my / "quillf.001").string() + " " +
        (dir / "first.png").string());
    const IndexedImage first =
        read_png((dir / "first.png").string(), PICTURE_WIDTH, PICTURE_HEIGHT);
    int paint = 101;
    for (int e = 101; e < 240; ++e) {
        const auto& c = first.palette[e];
        const auto& p = first.palette[paint];
        if (c[0] + c[1] + c[2] > p[0] + p[1] + p[2] && c != first.palette[255]) paint = e;
    }
    int repainted = 0;
    for (int y = TOP; y <= BOTTOM; ++y)
        for (int x = LEFT; x <= RIGHT; ++x)
            repainted += first.palette[first.pixels[y * 320 + x]] != first.palette[paint];
    ASSERT_GT(repainted, 100) << "the rectangle would hardly show";
    const std::string draw = "convert " + (dir / "first.png").string() + " -fill '" +
                             hex(first.palette[paint]) + "' -draw 'rectangle " +
                             std::to_string(LEFT) + "," + std::to_string(TOP) + " " +
                             std::to_string(RIGHT) + "," + std::to_string(BOTTOM) + "' ";
    run(draw + "PNG24:" + (dir / "edited.png").string());
    ASSERT_FALSE(is_indexed_png((dir / "edited.png").string()));
    const std::string said =
        run(qfasset + " picture encode " + (dir / "edited.png").string() + " " +
            (my / "quillf.001").string() + " --like " + (dir / "first.png").string());
    EXPECT_EQ(said.find("warning"), std::string::npos) << said;
    // Left to itself ImageMagick writes an indexed PNG with its own palette order; mapped
    // back it gives the same file.
    run(draw + (dir / "edited-indexed.png").string());
    ASSERT_TRUE(is_indexed_png((dir / "edited-indexed.png").string()));
    EXPECT_NE(
        read_png((dir / "edited-indexed.png").string(), PICTURE_WIDTH, PICTURE_HEIGHT).palette,
        first.palette);
    run(qfasset + " picture encode " + (dir / "edited-indexed.png").string() + " " +
        (dir / "from-indexed").string() + " --like " + (dir / "first.png").string());
    EXPECT_EQ(read_file((dir / "from-indexed").string()), read_file((my / "quillf.001").string()));

    const Picture after = decode_picture(read_file((my / "quillf.001").string()));
    EXPECT_EQ(after.palette, before.palette);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int i = y * 320 + x;
            if (y >= TOP && y <= BOTTOM && x >= LEFT && x <= RIGHT)
                ASSERT_EQ(first.palette[after.pixels[i]], first.palette[paint]) << x << "," << y;
            else
                ASSERT_EQ(after.pixels[i], before.pixels[i]) << x << "," << y;
        }

    // The scroll font: decoded, one body pixel added in colour 15's colour, saved as RGBA.
    run(qfasset + " font decode " + (my / "quillf.002").string() + " " +
        (dir / "font.png").string());
    const IndexedImage sheet =
        read_png((dir / "font.png").string(), png_max_width(true), png_max_height(true));
    ASSERT_NE(sheet.pixels[FONT_Y * sheet.width + FONT_X], 15);
    run("convert " + (dir / "font.png").string() + " -fill '" + hex(sheet.palette[15]) +
        "' -draw 'point " + std::to_string(FONT_X) + "," + std::to_string(FONT_Y) +
        "' PNG32:" + (dir / "font-edited.png").string());
    const Bytes png32 = read_file((dir / "font-edited.png").string());
    ASSERT_EQ(png32.at(25), 6) << "ImageMagick did not write RGBA";
    run(qfasset + " font encode " + (dir / "font-edited.png").string() + " " +
        (my / "quillf.002").string() + " --like " + (my / "quillf.002").string());
    const Font font_after = decode_font(read_file((my / "quillf.002").string()));
    const IndexedImage sheet_after = image_from_font(font_after);
    EXPECT_EQ(font_after.palette, font_before.palette);
    for (std::size_t i = 0; i < sheet.pixels.size(); ++i) {
        const bool edited = i == static_cast<std::size_t>(FONT_Y * sheet.width + FONT_X);
        ASSERT_EQ(sheet_after.pixels[i], edited ? 15 : sheet.pixels[i])
            << i % sheet.width << "," << i / sheet.width;
    }

    const ShellResult check = run_shell(qfasset + " check " + my.string());
    EXPECT_EQ(check.status, 0) << check.out;

    // The show on both folders: the frames differ exactly where the rectangle is shown.
    show_frames(my, dir / "mine");
    show_frames(QF_DATA_DIR, dir / "default");
    const RgbaImage mine = frame(dir / "mine", FRAME), base = frame(dir / "default", FRAME);
    ASSERT_EQ(mine.width, 640);
    ASSERT_EQ(mine.height, 400);
    int changed = 0;
    const auto shown_colour = mine.pixels[(65 + 2 * TOP) * 640 + 2 * LEFT];
    for (int fy = 0; fy < 400; ++fy)
        for (int fx = 0; fx < 640; ++fx) {
            const std::size_t i = static_cast<std::size_t>(fy) * 640 + fx;
            if (in_edit(fx, fy)) {
                ASSERT_EQ(mine.pixels[i], shown_colour) << fx << "," << fy;
                changed += mine.pixels[i] != base.pixels[i];
            } else {
                ASSERT_EQ(mine.pixels[i], base.pixels[i]) << fx << "," << fy;
            }
        }
    EXPECT_GE(changed, repainted * 2) << "each repainted pixel is four frame pixels";

    // The bars flow through the letters: one frame later the band has moved 4 pixels (8
    // frame pixels) left, and the letters' bodies have taken new colours while their
    // outlines and the background stay as they were.
    const RgbaImage next = frame(dir / "mine", FRAME + 1);
    int same = 0, recoloured = 0;
    for (int fy = 0; fy < 65; ++fy)
        for (int fx = 0; fx + 16 < 640; ++fx) {
            const bool equal = next.pixels[fy * 640 + fx] == mine.pixels[fy * 640 + fx + 8];
            same += equal;
            recoloured += !equal;
        }
    EXPECT_GT(same, recoloured * 2);
    EXPECT_GT(recoloured, 2000);
    fs::remove_all(dir);
}
