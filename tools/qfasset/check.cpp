// A whole data folder against what the show needs (`qfasset check DIR`), and a new folder
// made from the default files (`qfasset init DIR`).

#include "edit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "assets/font.h"
#include "data/text_rules.h"
#include "music/module.h"
#include "pc/machine.h"
#include "tune.h"

namespace fs = std::filesystem;

namespace qfasset {

namespace {

constexpr const char* FILES[] = {"quillf.000", "quillf.001", "quillf.002", "quillf.003",
                                 "quillf.004"};
constexpr const char* TEXTS[] = {SCROLL_TEXT_FILE, DIALOGUE_TEXT_FILE};
constexpr int MAX_SONG = 128;
constexpr std::uint32_t MAX_SAMPLE_BYTES = 0x7FFF * 2; // lengths of 32768 words are refused
constexpr int SHOWN = 5;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The entries of dir, read once; a folder that cannot be read is an AssetError.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) throw AssetError("cannot read the folder " + dir.string() + ": " + ec.message());
    return entries;
}

// Why the entry cannot be read as a data file, "" when it can: it is a folder, no plain
// file (a pipe, a device), a link that leads nowhere, or its status cannot be read (a
// loop of links, no permission on the way).
std::string not_readable(const fs::path& entry) {
    std::error_code ec;
    const fs::file_status st = fs::status(entry, ec);
    if (st.type() == fs::file_type::not_found) return "missing: a link that leads nowhere";
    if (ec) return "cannot be read: " + ec.message();
    if (fs::is_directory(st)) return "a folder, not a file";
    if (!fs::is_regular_file(st)) return "not a plain file";
    return "";
}

// What stands under a data file's name among the folder's entries, matched without
// regard to case as DOS does: the first plain file of that name, else the first entry
// of that name with why it cannot be read; an empty path when there is none.
struct Found {
    fs::path path;
    std::string problem;
};

Found find_in(const std::vector<fs::path>& entries, const std::string& name) {
    Found first;
    for (const fs::path& e : entries) {
        if (lower(e.filename().string()) != name) continue;
        Found f{e, not_readable(e)};
        if (f.problem.empty()) return f;
        if (first.path.empty()) first = f;
    }
    return first;
}

struct Places {
    int count = 0;
    std::string first;
    void add(const std::string& where) {
        if (count++ < SHOWN) first += (first.empty() ? "" : ", ") + where;
    }
    std::string tail() const { return first + (count > SHOWN ? ", ..." : ""); }
};

// The module's limits: what the show refuses ("Bad module!") and what it leaves unplayed.
void module_findings(const tunegen::LoadedModule& m, std::vector<std::string>& out) {
    if (m.pattern_count > MAX_PATTERNS)
        out.push_back("the order table uses " + std::to_string(m.pattern_count) +
                      " patterns (numbers 0 to " + std::to_string(m.pattern_count - 1) +
                      "); the show holds 10, numbers 0 to 9");
    if (m.song_length == 0) out.push_back("the song length is 0: the show plays nothing");
    if (m.song_length > MAX_SONG)
        out.push_back("the song length is " + std::to_string(m.song_length) +
                      "; the order table has 128 entries");
    if (m.header_length[2] != SAMPLE_3_LENGTH)
        out.push_back("sample 3 is " + std::to_string(m.header_length[2]) +
                      " bytes in its header; the show always reads 6566 bytes for it, so "
                      "the samples after it would start in the wrong place");
    for (int i = 0; i < tunegen::SAMPLE_SLOTS; ++i) {
        if (i != 2 && m.header_length[i] > MAX_SAMPLE_BYTES)
            out.push_back("sample " + std::to_string(i + 1) + " is " +
                          std::to_string(m.header_length[i]) +
                          " bytes; the show takes at most 65534");
        if (m.repeat_length[i] > 2 && m.repeat_start[i] + m.repeat_length[i] > m.length[i])
            out.push_back("sample " + std::to_string(i + 1) + "'s loop ends past its data");
    }
    Places notes, effects, samples;
    for (int p = 0; p < m.pattern_count; ++p)
        for (int row = 0; row < tunegen::ROWS; ++row)
            for (int ch = 0; ch < tunegen::CHANNELS; ++ch) {
                const tunegen::RawCell c = tunegen::raw_cell(m, p, row, ch);
                const std::string where = "pattern " + std::to_string(p) + " row " +
                                          std::to_string(row) + " channel " +
                                          std::to_string(ch + 1);
                if (c.period != 0 && tunegen::note_of_period(c.period) == 0)
                    notes.add(where + " period " + std::to_string(c.period));
                const bool played =
                    c.effect == tunegen::EFFECT_VOLUME || c.effect == tunegen::EFFECT_BREAK ||
                    c.effect == tunegen::EFFECT_SPEED || (c.effect == 0 && c.param == 0);
                if (!played) {
                    char fx[8];
                    std::snprintf(fx, sizeof fx, "%X%02X", c.effect, c.param);
                    effects.add(where + " " + fx);
                }
                if (c.sample > tunegen::SAMPLE_SLOTS)
                    samples.add(where + " sample " + std::to_string(c.sample));
            }
    if (samples.count)
        out.push_back(std::to_string(samples.count) +
                      " cells name a sample above 31: " + samples.tail());
    if (notes.count)
        out.push_back(std::to_string(notes.count) +
                      " notes are outside C-1 to B-3 (or off the period table) and play "
                      "nothing: " +
                      notes.tail());
    if (effects.count)
        out.push_back(std::to_string(effects.count) +
                      " effects are not played (only Cxx volume, Dxx pattern break and Fxx "
                      "speed are): " +
                      effects.tail());
}

// The folder's own texts, when it has them, with the rules the build and the program
// apply: each broken rule as a finding; what they hold goes into summary.
void text_findings(const std::vector<fs::path>& entries, std::vector<std::string>& findings,
                   std::string& summary) {
    for (const char* name : {SCROLL_TEXT_FILE, DIALOGUE_TEXT_FILE}) {
        fs::path path;
        for (const fs::path& e : entries)
            if (e.filename() == name) path = e;
        if (path.empty()) continue;
        if (const std::string problem = not_readable(path); !problem.empty()) {
            findings.push_back(std::string(name) + ": " + problem);
            continue;
        }
        std::string content;
        try {
            const Bytes file = read_file(path.string());
            content.assign(file.begin(), file.end());
        } catch (const std::exception& e) {
            findings.push_back(std::string(name) + ": " + e.what());
            continue;
        }
        if (name == std::string(SCROLL_TEXT_FILE)) {
            const std::string text = scroll_text_of(name, content, findings);
            summary += "; scroll.txt: " + std::to_string(text.size()) + " of " +
                       std::to_string(TEXT_MAX_SCROLL) + " characters";
        } else {
            const std::vector<std::string> lines = dialogue_lines_of(name, content, findings);
            size_t bytes = 0;
            for (const std::string& l : lines) bytes += l.size() + 1;
            summary +=
                "; dialogue.txt: " + counted(static_cast<int>(lines.size()), "line", "lines") +
                ", " + std::to_string(bytes) + " bytes";
        }
    }
}

std::string colour_text(const std::uint8_t* c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           ")";
}

} // namespace

int check_data_dir(const std::string& dir_name, std::vector<std::string>& lines) {
    const fs::path dir(dir_name);
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (!fs::is_directory(st))
        throw AssetError(dir_name + " is not a folder" +
                         (ec && st.type() != fs::file_type::not_found ? ": " + ec.message() : ""));
    const std::vector<fs::path> entries = entries_of(dir);
    int findings = 0;
    auto finding = [&](const char* file, const std::string& text) {
        lines.push_back(std::string(file) + ": " + text);
        ++findings;
    };

    std::optional<tunegen::LoadedModule> module;
    std::optional<Picture> pictures[5];
    std::optional<Font> fonts[5];
    std::uintmax_t sizes[5] = {};
    for (int k = 0; k < 5; ++k) {
        const char* name = FILES[k];
        const Found found_file = find_in(entries, name);
        if (found_file.path.empty() || !found_file.problem.empty()) {
            finding(name, found_file.path.empty() ? "missing" : found_file.problem);
            continue;
        }
        Bytes file;
        try {
            file = read_file(found_file.path.string());
        } catch (const std::exception& e) {
            finding(name, e.what());
            continue;
        }
        sizes[k] = file.size();
        const Role role = role_from_path(name);
        std::vector<std::string> found;
        try {
            if (k == 0) {
                module = tunegen::read_module(file);
                module_findings(*module, found);
            } else if (is_font_role(role)) {
                fonts[k] = decode_font(file);
                found = font_findings(*fonts[k], role);
                for (const std::string& f : font_file_findings(file, role)) found.push_back(f);
            } else {
                if (file.size() > PICTURE_FILE_LIMIT)
                    found.push_back("the file is " + std::to_string(file.size()) +
                                    " bytes; the show reads pictures of at most 65534");
                pictures[k] = decode_picture(file);
                for (const std::string& f : picture_findings(*pictures[k], role))
                    found.push_back(f);
            }
        } catch (const std::exception& e) {
            found.push_back(std::string("not a file the show reads: ") + e.what());
        }
        for (const std::string& f : found) finding(name, f);
    }

    // Each font's colour 0 is the background of its glyphs, drawn opaque over value 0.
    const struct {
        int font, picture;
        const char* where;
    } backgrounds[] = {{2, 1, "the letters' backgrounds show as boxes in the band"},
                       {3, 4, "the lines' backgrounds show as boxes"}};
    for (const auto& b : backgrounds)
        if (fonts[b.font] && pictures[b.picture] &&
            !std::equal(fonts[b.font]->palette.begin(), fonts[b.font]->palette.begin() + 3,
                        pictures[b.picture]->palette.begin()))
            finding(FILES[b.font], "colour 0 " + colour_text(fonts[b.font]->palette.data()) +
                                       " is not entry 0 of " + FILES[b.picture] + " " +
                                       colour_text(pictures[b.picture]->palette.data()) + ": " +
                                       b.where);

    // Memory while the tune loads with a sound device: the pre-mix windows, the raw
    // patterns and samples, the first picture's file, the logo strip and the Font buffer
    // at once, in the default free memory.
    std::string memory = "memory not worked out";
    if (module && sizes[1]) {
        const tunegen::MemoryFit fit = tunegen::memory_fit(*module, MachineConfig{}.free_memory_kb,
                                                           static_cast<unsigned>(sizes[1]));
        memory = fit.summary;
        if (!fit.fits) finding(FILES[0], fit.shortfall);
    }
    std::vector<std::string> texts;
    std::string texts_held;
    text_findings(entries, texts, texts_held);
    for (const std::string& t : texts) {
        lines.push_back(t);
        ++findings;
    }
    lines.push_back(
        std::string(findings ? counted(findings, "finding", "findings") : "no findings") + "; " +
        memory + texts_held);
    return findings;
}

void init_data_dir(const std::string& dir_name, const std::string& from, bool force) {
    const fs::path dir(dir_name), source(from);
    for (const char* name : FILES)
        if (!fs::is_regular_file(source / name))
            throw AssetError("the default " + (source / name).string() +
                             " is missing; build the project first");
    std::error_code ec;
    if (!force && fs::is_directory(dir, ec)) {
        const std::vector<fs::path> entries = entries_of(dir);
        for (const char* name : FILES) {
            const Found f = find_in(entries, name);
            if (!f.path.empty() && f.problem.empty())
                throw AssetError((dir / name).string() + " exists; give --force to overwrite");
        }
        for (const char* name : TEXTS)
            if (fs::exists(dir / name, ec))
                throw AssetError((dir / name).string() + " exists; give --force to overwrite");
    }
    if (fs::exists(dir) && fs::equivalent(dir, source, ec))
        throw AssetError(dir_name + " is the folder of the default files");
    fs::create_directories(dir, ec);
    if (ec) throw AssetError("cannot create " + dir_name + ": " + ec.message());
    for (const char* name : FILES) {
        fs::copy_file(source / name, dir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) throw AssetError("cannot copy " + (source / name).string() + ": " + ec.message());
    }
    // the default texts, when the defaults have them (the build and an install do)
    for (const char* name : TEXTS) {
        if (!fs::is_regular_file(source / name, ec)) continue;
        fs::copy_file(source / name, dir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) throw AssetError("cannot copy " + (source / name).string() + ": " + ec.message());
    }
}

} // namespace qfasset
