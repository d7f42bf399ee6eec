// The default art keeps to what the show does with it: which palette entries each picture
// may use, which rows the show clears or recolours, and the scroll font's size limit.

#include "art.h"

#include <gtest/gtest.h>

using namespace artgen;

TEST(DefaultArt, FirstPictureKeepsOutOfTheShowsEntries) {
    const qfasset::Picture p = scroller_picture();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int v = p.pixels[y * 320 + x];
            // Entries 1-100 are blackened or animated and 240-254 are the font's; 255 is
            // the bars' value and belongs only where the set-up turns it into a bar entry.
            ASSERT_FALSE(v >= 1 && v <= 100) << x << "," << y;
            ASSERT_FALSE(v >= 240 && v < 255) << x << "," << y;
            if (v == 255) {
                ASSERT_TRUE(y <= 32 || (y >= 97 && y <= 99)) << x << "," << y;
            }
        }
    // The logo's sky: the waving slices wipe rows 90-161 to 0 wherever they pass.
    for (int y = 90; y <= 161; ++y)
        for (int x = 10; x < 310; ++x)
            if (y < 100 || y > 115 || x < 40 || x > 279) {
                ASSERT_EQ(p.pixels[y * 320 + x], 0) << x << "," << y;
            }
}

TEST(DefaultArt, FontBackgroundsMatchTheirPictures) {
    const qfasset::Picture first = scroller_picture(), second = dialogue_picture();
    const qfasset::Font big = scroll_font(), small = dialogue_font();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(big.palette[k], first.palette[k]);
        EXPECT_EQ(small.palette[k], second.palette[k]);
        EXPECT_EQ(small.palette[k], 0); // fades with the text, so it must start black
    }
    EXPECT_EQ(big.edge, 32);
    EXPECT_EQ(small.edge, 8);
    EXPECT_LE(qfasset::encode_font(big).size(), 18000u); // the block the show reads it into
    // Every glyph has ink; the scroll font's bodies are drawn in colour 15.
    for (int g = 0; g < qfasset::FONT_GLYPHS; ++g) {
        int body = 0, ink = 0;
        for (int i = 0; i < 1024; ++i) body += big.pixels[g * 1024 + i] == 15;
        for (int i = 0; i < 64; ++i) ink += small.pixels[g * 64 + i] != 0;
        EXPECT_GT(body, 0) << g;
        EXPECT_GT(ink, 0) << g;
    }
}

TEST(DefaultArt, DialoguePictureLeavesTheSpeechStripsBlack) {
    const qfasset::Picture p = dialogue_picture();
    for (int strip : {56, 88, 120, 152, 184})
        for (int y = strip; y <= strip + 8; ++y)
            for (int x = 0; x < 320; ++x) ASSERT_EQ(p.pixels[y * 320 + x], 0) << x << "," << y;
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        ASSERT_LT(p.pixels[i], 240) << i % 320 << "," << i / 320;
}

TEST(DefaultArt, IsTheSameOnEveryRun) {
    EXPECT_EQ(qfasset::encode_picture(scroller_picture()),
              qfasset::encode_picture(scroller_picture()));
    EXPECT_EQ(qfasset::encode_picture(dialogue_picture()),
              qfasset::encode_picture(dialogue_picture()));
}

// Pockets of background a glyph's ink closes in on every side (4-connected).
static int enclosed_pockets(const std::uint8_t* px, int edge, bool (*ink)(std::uint8_t)) {
    std::vector<int> seen(static_cast<std::size_t>(edge * edge), 0);
    int pockets = 0;
    for (int start = 0; start < edge * edge; ++start) {
        if (seen[start] || ink(px[start])) continue;
        bool open = false;
        std::vector<int> todo{start};
        seen[start] = 1;
        while (!todo.empty()) {
            const int i = todo.back(), x = i % edge, y = i / edge;
            todo.pop_back();
            if (x == 0 || y == 0 || x == edge - 1 || y == edge - 1) open = true;
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = x + dx, ny = y + dy, j = ny * edge + nx;
                if (nx < 0 || ny < 0 || nx >= edge || ny >= edge || seen[j] || ink(px[j])) continue;
                seen[j] = 1;
                todo.push_back(j);
            }
        }
        pockets += open ? 0 : 1;
    }
    return pockets;
}

TEST(DefaultArt, AringHasARingNotADot) {
    const int a = glyph_of('A'), aring = glyph_of('\x8F');
    const qfasset::Font big = scroll_font(), small = dialogue_font();
    auto big_ink = [](std::uint8_t v) { return v == 15 || (v >= 3 && v <= 5); };
    auto small_ink = [](std::uint8_t v) { return v >= 1 && v <= 3; };
    EXPECT_EQ(enclosed_pockets(&big.pixels[aring * 1024], 32, big_ink),
              enclosed_pockets(&big.pixels[a * 1024], 32, big_ink) + 1);
    EXPECT_EQ(enclosed_pockets(&small.pixels[aring * 64], 8, small_ink),
              enclosed_pockets(&small.pixels[a * 64], 8, small_ink) + 1);
}
