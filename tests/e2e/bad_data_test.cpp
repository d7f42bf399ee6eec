// The whole show through the quillfern binary on bad data files and in too little memory:
// a data directory with one file missing, empty, cut short or grown, and --free-memory
// stepped down past every block the show asks for. Each run must end with the show's
// message for that point, or carry on to the goodbye line, and leave the machine as it
// found it: the vectors as at power-on, the timer at its divisor of 65536.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/shell.h"
#include <vector>

#include "assets/font.h"
#include "music/module.h"
#include "pc/machine.h"
#include "scenes/scroller_setup.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const DATA_FILES[] = {"quillf.000", "quillf.001", "quillf.002", "quillf.003",
                                  "quillf.004"};

const std::string PROMPT = "Is your AT _REALLY_ slow (<10 MHz) Y/N? \n";
const std::string LOADING = "\nLoading and preparing...";
const std::string GOODBYE = "\nOh what fun it is to ride in a one horse open sleigh!\n";
const std::string NO_PICTURE = "Du har inte tillr\xC3\xA4"
                               "ckligt minne! (Or sth like that)\n"; // the console is UTF-8
const std::string NO_MEMORY_SETUP = "Muisti loppu! (If you know Finnish)\n";
const std::string NO_MEMORY = "Out of memory!\n";
const std::string MISSING = "Missing file!\n";
const std::string BAD_MODULE = "Bad module!\n";

// The sound choices: 4 (none), and 2 (the converter) on LPT1. ESC ends each scene.
enum Sound { NONE, CONVERTER };
const char* keys(Sound s) {
    return s == NONE ? "0.1:4 0.3:y 3:esc 5:esc" : "0.1:2 0.2:1 0.3:y 3:esc 5:esc";
}
const char* sound_name(Sound s) {
    return s == NONE ? "None" : "Converter";
}

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Run {
    int status = -1;
    std::string out; // standard output: the console
    nlohmann::json report;
};

// A data directory of its own, with the default files, for one run.
struct DataDir {
    fs::path dir;
    explicit DataDir(const std::string& name) {
        dir = fs::temp_directory_path() / ("qf_bad_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : DATA_FILES) fs::copy_file(fs::path(QF_DATA_DIR) / f, dir / f);
    }
    ~DataDir() { fs::remove_all(dir); }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    Run run(Sound sound, unsigned free_kb = 600) const {
        const fs::path report = dir / "report.json";
        const std::string cmd = std::string(QF_BINARY) + " --headless --data " + dir.string() +
                                " --rtc \"1994-12-24 18:00:00\" --max-seconds 60 --free-memory " +
                                std::to_string(free_kb) + " --keys \"" + keys(sound) +
                                "\" --report " + report.string() + " 2>/dev/null";
        Run r;
        ShellResult s = run_shell(cmd);
        r.status = s.status;
        r.out = s.out;
        std::ifstream in(report);
        if (in) r.report = nlohmann::json::parse(in, nullptr, false);
        return r;
    }
};

// What the console shows after the slow-AT question and the video mode at the end.
struct Ending {
    std::string tail;
    const char* video_mode; // 02h: the show (or its set-up) went back to text; 03h: as at power-on
};

void expect_ending(const Run& r, const Ending& e) {
    EXPECT_EQ(r.status, 0);
    const size_t at = r.out.find(PROMPT);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + PROMPT.size()), e.tail);
    ASSERT_TRUE(r.report.is_object());
    EXPECT_EQ(r.report["program_ended"], true);
    EXPECT_EQ(r.report["exit_status"], 0);
    const auto& m = r.report["machine"];
    EXPECT_EQ(m["vectors_at_power_on"], m["vectors_at_power_off"]);
    EXPECT_EQ(m["pit_channel0_divisor"], 65536); // as at power-on, whether the tune took it or not
    EXPECT_EQ(m["video_mode"], e.video_mode);
}

// --- bad data files --------------------------------------------------------------------

enum Damage { MISSING_FILE, EMPTY, TRUNCATED, OVERSIZED, WRAPS_TO_ZERO, SONG_TOO_LONG, EDGE_ZERO };

const char* damage_name(Damage d) {
    switch (d) {
    case MISSING_FILE:
        return "Missing";
    case EMPTY:
        return "Empty";
    case TRUNCATED:
        return "Truncated";
    case OVERSIZED:
        return "Oversized";
    case WRAPS_TO_ZERO:
        return "Exactly64K";
    case SONG_TOO_LONG:
        return "SongTooLong";
    case EDGE_ZERO:
        return "EdgeZero";
    }
    return "?";
}

void damage(const fs::path& file, Damage d) {
    Bytes b = read_bytes(file);
    switch (d) {
    case MISSING_FILE:
        fs::remove(file);
        return;
    case EMPTY:
        b.clear();
        break;
    case TRUNCATED:
        b.resize(b.size() / 2);
        break;      // the module keeps its header and patterns
    case OVERSIZED: // past 64 KB, which a 16-bit length wraps
        for (int i = 0; i < 70000; i++) b.push_back(static_cast<uint8_t>(i * 131));
        break;
    case WRAPS_TO_ZERO:
        b.resize(65536, 0x55);
        break; // a 16-bit length of 0
    case SONG_TOO_LONG:
        b.at(950) = 200;
        break; // more order entries than the table has
    case EDGE_ZERO:
        b.at(0) = 0;
        break; // no glyph edge of 1 to 32
    }
    write_bytes(file, b);
}

struct BadFileCase {
    const char* file;
    Damage damage;
    Sound sound;
    Ending ending;
};

class BadDataFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadDataFile, GivesItsMessageOrCarriesOn) {
    const BadFileCase& c = GetParam();
    DataDir d(std::string(c.file) + damage_name(c.damage) + sound_name(c.sound));
    damage(d.dir / c.file, c.damage);
    expect_ending(d.run(c.sound), c.ending);
}

const Ending SHOW{GOODBYE, "02h"};
const Ending SHOW_WITH_TUNE{LOADING + GOODBYE, "02h"};
const Ending SHOW_AFTER_EMPTY_SONG{LOADING + GOODBYE, "02h"}; // nothing played, the timer untouched

// Without sound the module is never read; an empty module is an empty song, and the show
// then runs without sound. The first picture and the scroll font are needed (the set-up
// goes back to text mode, then gives its message); a file that loads as far as its data
// goes is shown as it is. Failures of the second scene's files are passed over.
const BadFileCase BAD_FILES[] = {
    {"quillf.000", MISSING_FILE, NONE, SHOW},
    {"quillf.000", EMPTY, NONE, SHOW},
    {"quillf.000", SONG_TOO_LONG, NONE, SHOW},
    {"quillf.000", MISSING_FILE, CONVERTER, {MISSING, "03h"}},
    {"quillf.000", EMPTY, CONVERTER, SHOW_AFTER_EMPTY_SONG},
    {"quillf.000", TRUNCATED, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.000", OVERSIZED, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.000", SONG_TOO_LONG, CONVERTER, {BAD_MODULE, "03h"}},

    {"quillf.001", MISSING_FILE, NONE, {NO_PICTURE, "02h"}},
    {"quillf.001", EMPTY, NONE, SHOW},
    {"quillf.001", TRUNCATED, NONE, SHOW},
    {"quillf.001", OVERSIZED, NONE, SHOW},
    {"quillf.001", WRAPS_TO_ZERO, NONE, SHOW},
    {"quillf.001", MISSING_FILE, CONVERTER, {LOADING + NO_PICTURE, "02h"}},
    {"quillf.001", EMPTY, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.001", TRUNCATED, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.001", OVERSIZED, CONVERTER, SHOW_WITH_TUNE},

    {"quillf.002", MISSING_FILE, NONE, {MISSING, "02h"}},
    {"quillf.002", EMPTY, NONE, {MISSING, "02h"}},
    {"quillf.002", EDGE_ZERO, NONE, {MISSING, "02h"}},
    {"quillf.002", TRUNCATED, NONE, SHOW},
    {"quillf.002", OVERSIZED, NONE, SHOW},
    {"quillf.002", MISSING_FILE, CONVERTER, {LOADING + MISSING, "02h"}},
    {"quillf.002", EMPTY, CONVERTER, {LOADING + MISSING, "02h"}},
    {"quillf.002", TRUNCATED, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.002", OVERSIZED, CONVERTER, SHOW_WITH_TUNE},

    {"quillf.003", MISSING_FILE, NONE, SHOW},
    {"quillf.003", EMPTY, NONE, SHOW},
    {"quillf.003", EDGE_ZERO, NONE, SHOW},
    {"quillf.003", TRUNCATED, NONE, SHOW},
    {"quillf.003", OVERSIZED, NONE, SHOW},
    {"quillf.003", MISSING_FILE, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.003", EMPTY, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.003", OVERSIZED, CONVERTER, SHOW_WITH_TUNE},

    {"quillf.004", MISSING_FILE, NONE, SHOW},
    {"quillf.004", EMPTY, NONE, SHOW},
    {"quillf.004", TRUNCATED, NONE, SHOW},
    {"quillf.004", OVERSIZED, NONE, SHOW},
    {"quillf.004", WRAPS_TO_ZERO, NONE, SHOW},
    {"quillf.004", MISSING_FILE, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.004", EMPTY, CONVERTER, SHOW_WITH_TUNE},
    {"quillf.004", OVERSIZED, CONVERTER, SHOW_WITH_TUNE},
};

INSTANTIATE_TEST_SUITE_P(, BadDataFile, testing::ValuesIn(BAD_FILES),
                         [](const testing::TestParamInfo<BadFileCase>& i) {
                             std::string f = i.param.file;
                             return "File" + f.substr(f.size() - 3) + damage_name(i.param.damage) +
                                    sound_name(i.param.sound);
                         });

// --- too little memory -----------------------------------------------------------------
//
// The blocks the show asks DOS for, in its order, on the default data files. DOS gives
// them first fit from one free block of free_kb x 64 - 1 paragraphs, each block costing
// one paragraph more for its control block; a block given back leaves a hole that a
// later one of its size may take. A step fails when the free space behind the blocks
// still held cannot take it, so each step has a least free memory in KB that passes it.

uint32_t paragraphs(uint32_t bytes) {
    return (bytes + 15) / 16;
}

struct Step {
    const char* what;
    uint32_t held; // paragraphs the blocks held before it take, control blocks included
    uint32_t size; // its paragraphs
    Ending fails;  // what the show gives when it cannot have them
    unsigned least_kb() const {
        return (held + size + 1 + 63) / 64;
    } // free_kb x 64 - 1 >= held + size
};

std::vector<Step> steps_without_sound(const fs::path& dir) {
    const uint32_t picture = paragraphs(fs::file_size(dir / "quillf.001") + 1);
    const uint32_t read_block = 1 + paragraphs(18000);
    const uint32_t logo = paragraphs(LOGO_STRIP_BYTES);
    const Ending no_memory{NO_MEMORY_SETUP, "02h"};
    return {
        {"scroll font read block", 0, read_block - 1, {NO_MEMORY_SETUP, "03h"}},
        {"first picture", read_block, picture, {NO_PICTURE, "02h"}}, // given back at once
        {"logo strip", read_block, logo, no_memory},
        {"Font buffer", read_block + 1 + logo, paragraphs(font_image_size(32)), no_memory},
    };
}

std::vector<Step> steps_with_converter(const fs::path& dir) {
    const Bytes mod = read_bytes(dir / "quillf.000");
    uint32_t patterns = 0;
    for (int i = 0; i < ORDER_ENTRIES; i++)
        patterns = std::max<uint32_t>(patterns, mod.at(952 + i) + 1u);
    const uint32_t windows = std::max<uint32_t>(patterns, 4);
    const uint32_t premix = (windows + 1) * 0x1000;
    std::vector<Step> s = {
        {"module header", 0, paragraphs(1084), {NO_MEMORY, "03h"}},
        {"pre-mix block", 0, premix, {NO_MEMORY, "03h"}}, // the header is given back first
    };
    uint32_t held = 1 + premix;
    for (uint32_t k = 0; k < patterns; k++) {
        s.push_back({"pattern", held, paragraphs(PATTERN_BYTES), {LOADING + NO_MEMORY, "03h"}});
        held += 1 + paragraphs(PATTERN_BYTES);
    }
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        uint32_t bytes = i == 2 ? SAMPLE_3_LENGTH
                                : 2u * (mod.at(20 + 30 * i + 22) << 8 | mod.at(20 + 30 * i + 23));
        if (bytes == 0) continue;
        s.push_back({"sample", held, paragraphs(bytes), {LOADING + NO_MEMORY, "03h"}});
        held += 1 + paragraphs(bytes);
    }
    // The set-up runs once patterns 0 and 1 are rendered and given back; their hole of
    // 2 x 65 - 1 paragraphs is too small for the picture and the logo strip.
    const uint32_t picture = paragraphs(fs::file_size(dir / "quillf.001") + 1);
    const uint32_t logo = paragraphs(LOGO_STRIP_BYTES);
    EXPECT_GT(std::min(picture, logo), 2 * (1 + paragraphs(PATTERN_BYTES)) - 1);
    s.push_back({"first picture", held, picture, {LOADING + NO_PICTURE, "02h"}});
    s.push_back({"logo strip", held, logo, {LOADING + NO_MEMORY_SETUP, "02h"}});
    s.push_back({"Font buffer",
                 held + 1 + logo,
                 paragraphs(font_image_size(32)),
                 {LOADING + NO_MEMORY_SETUP, "02h"}});
    return s;
}

// What the show gives with free_kb: the first step it cannot pass, else the whole show.
Ending expected(const std::vector<Step>& steps, unsigned free_kb, const Ending& whole) {
    for (const Step& s : steps) {
        if (free_kb < s.least_kb()) return s.fails;
    }
    return whole;
}

struct MemoryCase {
    Sound sound;
    size_t picture_bytes; // quillf.001 cut to this many bytes; 0: as it is
};

class TooLittleMemory : public testing::TestWithParam<MemoryCase> {};

// Each step's least memory and one KB less, and no memory at all: the table of free
// memory and endings, printed with the test. The default first picture needs a larger
// block than the logo strip, which then always fits where the picture was; a picture
// cut short (it loads as far as its data goes) lets the strip's own message come.
TEST_P(TooLittleMemory, ReachesEachMessageAtItsPoint) {
    const Sound sound = GetParam().sound;
    DataDir d(std::string("memory") + sound_name(sound) + std::to_string(GetParam().picture_bytes));
    if (GetParam().picture_bytes) {
        Bytes picture = read_bytes(d.dir / "quillf.001");
        picture.resize(GetParam().picture_bytes);
        write_bytes(d.dir / "quillf.001", picture);
    }
    const std::vector<Step> steps =
        sound == NONE ? steps_without_sound(d.dir) : steps_with_converter(d.dir);
    const Ending whole = sound == NONE ? SHOW : SHOW_WITH_TUNE;
    std::vector<unsigned> kbs{0};
    for (const Step& s : steps) {
        for (unsigned kb : {s.least_kb() - 1, s.least_kb()}) {
            if (kb <= MAX_FREE_MEMORY_KB && std::find(kbs.begin(), kbs.end(), kb) == kbs.end())
                kbs.push_back(kb);
        }
    }
    ASSERT_LE(steps.back().least_kb(), 600u) << "the show does not fit the default memory";
    std::string table;
    for (unsigned kb : kbs) {
        const Ending e = expected(steps, kb, whole);
        std::string where = "the whole show";
        for (const Step& s : steps) {
            if (kb < s.least_kb()) {
                where = s.what;
                break;
            }
        }
        table += std::to_string(kb) + " KB: " + where + "\n";
        SCOPED_TRACE(std::to_string(kb) + " KB free, stops at: " + where);
        expect_ending(d.run(sound, kb), e);
    }
    if (GetParam().picture_bytes) {
        EXPECT_NE(table.find("logo strip"), std::string::npos) << table;
    }
    RecordProperty("table", table);
    std::printf("%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(, TooLittleMemory,
                         testing::Values(MemoryCase{NONE, 0}, MemoryCase{CONVERTER, 0},
                                         MemoryCase{NONE, 4000}, MemoryCase{CONVERTER, 4000}),
                         [](const testing::TestParamInfo<MemoryCase>& i) {
                             return std::string(sound_name(i.param.sound)) +
                                    (i.param.picture_bytes ? "ShortPicture" : "");
                         });

} // namespace
