// Writes seed inputs for the fuzz targets: for the loaders, the layouts that have no
// default data file (an IFF picture, a raw picture, a text-header font, small modules),
// into DIR/picture, DIR/font and DIR/module, each opening with the two set-up bytes of
// those targets (fuzz/harness.h): the most free memory, the file opening and reading
// whole. The default data files are seeds as well (scripts/fuzz.sh). For the parsers, key
// scripts into DIR/key_script and command lines, their arguments apart at NUL bytes
// (fuzz/options_harness.h), into DIR/options.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void write_as_is(const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

void write(const std::filesystem::path& p, Bytes b) {
    b.insert(b.begin(), {0xFF, 0x00});
    write_as_is(p, std::string(b.begin(), b.end()));
}

// A command line: the arguments after the program's name, each ended by a NUL but the last.
std::string command_line(const std::vector<std::string>& args) {
    std::string s;
    for (size_t i = 0; i < args.size(); i++) {
        if (i > 0) s += '\0';
        s += args[i];
    }
    return s;
}

// High byte first, the order in which IFF stores its chunk lengths.
void put32be(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The same order for 16 bits: 320 becomes 01h 40h. Both the IFF header and the module's word
// fields need it.
void put16be(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// 64000 pixels in PackBits: a literal run and a repeat run per 128 pixels.
Bytes packed_image() {
    // A control byte n from 0 to 127 copies n + 1 bytes, and a negative one repeats the next byte
    // 1 - n times, so 63 and -63 both give 64 pixels. 500 rounds x 128 = 64000.
    Bytes b;
    for (int i = 0; i < 500; i++) {
        b.push_back(63); // 64 literal pixels
        for (int k = 0; k < 64; k++) b.push_back(static_cast<uint8_t>(i + k));
        b.push_back(static_cast<uint8_t>(-63)); // 64 pixels of one value
        b.push_back(static_cast<uint8_t>(i));
    }
    // 80h is the PackBits no-op and adds no pixels.
    b.push_back(0x80);
    return b;
}

Bytes iff_picture() {
    Bytes cmap, body = packed_image();
    for (int i = 0; i < 768; i++) cmap.push_back(static_cast<uint8_t>(i));
    Bytes b{'F', 'O', 'R', 'M'};
    // The FORM length leaves out its own 8-byte header but counts the type "PBM " (4) and each
    // chunk with its header. It must change with any chunk added below.
    put32be(b, static_cast<uint32_t>(4 + 8 + 20 + 8 + cmap.size() + 8 + body.size()));
    b.insert(b.end(), {'P', 'B', 'M', ' ', 'B', 'M', 'H', 'D'});
    put32be(b, 20);
    put16be(b, 320);
    put16be(b, 200);
    // Fills BMHD up to the 20 bytes announced: width and height take 4, these 16 the rest.
    b.insert(b.end(), 16, 0);
    b.insert(b.end(), {'C', 'M', 'A', 'P'});
    put32be(b, static_cast<uint32_t>(cmap.size()));
    b.insert(b.end(), cmap.begin(), cmap.end());
    b.insert(b.end(), {'B', 'O', 'D', 'Y'});
    put32be(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes raw_picture() {
    Bytes b;
    // Colour components stay within 0 to 63, the 6-bit range of the VGA DAC.
    for (int i = 0; i < 768; i++) b.push_back(static_cast<uint8_t>(i % 64));
    for (int i = 0; i < 64000; i++) b.push_back(static_cast<uint8_t>(i / 320));
    return b;
}

Bytes small_picture() {
    Bytes b(768, 20);
    Bytes img = packed_image();
    // Each round of the packed image takes 67 bytes, so 400 bytes hold five rounds and the literal
    // run of the sixth: 5 x 128 + 64 = 704 pixels of the 64000.
    b.insert(b.end(), img.begin(), img.begin() + 400);
    return b;
}

Bytes text_font(int n) {
    std::string head = " " + std::to_string(n);
    Bytes b(head.begin(), head.end());
    for (int i = 0; i < 48; i++) b.push_back(static_cast<uint8_t>(0x0A + i));
    // Steps by 200 until the 55 glyphs are covered, overshooting when the total is no multiple: n
    // = 8 needs 3520 and gets 18 pairs, 3600.
    for (int g = 0; g < 55 * n * n; g += 200)
        b.insert(b.end(), {200, static_cast<uint8_t>(0xF0 + g % 16)});
    return b;
}

Bytes run_font(int n) {
    Bytes b{static_cast<uint8_t>(n)};
    for (int i = 0; i < 48; i++) b.push_back(static_cast<uint8_t>(i));
    // One byte per 15 pixels, again rounded up: n = 5 needs 1375 and gets 92 bytes, 1380. As p
    // grows by 15, the low nibble runs 0, 15, 14 and so on through all 16 values.
    for (int p = 0; p < 55 * n * n; p += 15) b.push_back(static_cast<uint8_t>(0xF0 | (p % 16)));
    return b;
}

// A module of `patterns` patterns: samples 1 (looping) and 2, notes, volume, speed and a
// pattern break.
Bytes module(int patterns) {
    Bytes f(20, 'q');
    for (int i = 0; i < 31; i++) {
        f.insert(f.end(), 22, 0);
        // Lengths are in words, so these three samples take 400, 200 and 6566 bytes, the sum
        // written at the end of the file. The two places must agree.
        uint16_t words = i == 0 ? 200 : i == 1 ? 100 : i == 2 ? 3283 : 0;
        put16be(f, words);
        f.push_back(0);
        f.push_back(static_cast<uint8_t>(40 + i));
        // Sample 1 loops from word 50 for 150 words, ending exactly at its length of 200. The
        // others get the repeat length of 1 that marks no loop.
        put16be(f, i == 0 ? 50 : 0);
        put16be(f, i == 0 ? 150 : 1);
    }
    f.push_back(static_cast<uint8_t>(patterns + 1));
    f.push_back(0x7F);
    // The song plays each pattern once and then pattern 0 again: 0 1 2 3 4 0 for five. The highest
    // entry is patterns - 1, matching the patterns written below. patterns must be at least 1, as
    // it is the divisor.
    for (int i = 0; i < 128; i++)
        f.push_back(static_cast<uint8_t>(i <= patterns ? i % patterns : 0));
    f.insert(f.end(), {'M', '.', 'K', '.'});
    const uint16_t periods[] = {856, 428, 214, 113, 320};
    for (int p = 0; p < patterns; p++) {
        for (int row = 0; row < 64; row++) {
            for (int ch = 0; ch < 4; ch++) {
                // Channels 0 and 2 use sample 1, channels 1 and 3 sample 2; no note refers to
                // sample 3.
                uint8_t s = static_cast<uint8_t>((row + ch) % 3 == 0 ? 1 + ch % 2 : 0);
                uint16_t period = s ? periods[(row + p) % 5] : 0;
                // The break row moves with the pattern, 40 to 44 for five patterns, so each ends
                // at a different length.
                uint8_t effect = row == 0 && ch == 0 ? 0x0F
                                 : row == 8          ? 0x0C
                                 : row == 40 + p     ? 0x0D
                                                     : 0;
                uint8_t param = effect == 0x0F ? 3 : effect == 0x0C ? 32 : 0;
                // The sample number is split over bytes 0 and 2 around the 12-bit period. Pattern
                // 0, row 0, channel 0 has sample 1, period 856 (358h) and speed 3, giving 03h 58h
                // 1Fh 03h.
                f.push_back(static_cast<uint8_t>((s & 0xF0) | (period >> 8)));
                f.push_back(static_cast<uint8_t>(period));
                f.push_back(static_cast<uint8_t>((s & 0x0F) << 4 | effect));
                f.push_back(param);
            }
        }
    }
    for (int i = 0; i < 400 + 200 + 6566; i++) f.push_back(static_cast<uint8_t>((i * 37) ^ 0x80));
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    write(dir / "picture" / "seed-iff", iff_picture());
    write(dir / "picture" / "seed-raw", raw_picture());
    write(dir / "picture" / "seed-short", small_picture());
    write(dir / "font" / "seed-text-8", text_font(8));
    write(dir / "font" / "seed-runs-5", run_font(5));
    write(dir / "module" / "seed-1-pattern", module(1));
    write(dir / "module" / "seed-5-patterns", module(5));
    // every key name, a shifted sign, the same time twice and times out of order
    write_as_is(dir / "key_script" / "seed-names",
                "0.1:esc 0.5:enter 1:space 1.25:backspace 2:plus 2:minus 3:a 4:Z 4.5::");
    write_as_is(dir / "key_script" / "seed-order", "20:esc\t0.150:y\n9999999.999999:~ 7.:0");
    // each option with a value it takes; the outputs in folders of the harness's own
    write_as_is(dir / "options" / "seed-headless",
                command_line({"--headless", "--keys", "0.1:4 20:esc", "--max-seconds", "90",
                              "--linger", "0.5", "--realtime", "--free-memory", "512", "--machine",
                              "386sx", "--rtc", "1994-12-24 18:00:00"}));
    write_as_is(dir / "options" / "seed-outputs",
                command_line({"--report=r.json", "--trace-io", "t.txt", "--wav", "s.wav",
                              "--frames", "f/g", "--frame-at", "1,70,140", "--capture-dir", "c"}));
    write_as_is(dir / "options" / "seed-machine", command_line({"--terminal",
                                                                "--lpt",
                                                                "3bc,378,278,0",
                                                                "--dac-port",
                                                                "278",
                                                                "--sb",
                                                                "240,10",
                                                                "--scale",
                                                                "4",
                                                                "--integer-scale",
                                                                "--fullscreen",
                                                                "--volume",
                                                                "0",
                                                                "--video-scale",
                                                                "2",
                                                                "--no-sb",
                                                                "--frames",
                                                                ".",
                                                                "--frame-every",
                                                                "7",
                                                                "--data",
                                                                "."}));
    write_as_is(dir / "options" / "seed-help", command_line({"--help"}));
    write_as_is(dir / "options" / "seed-version", command_line({"--version"}));
    return 0;
}
