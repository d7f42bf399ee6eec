// The score language (see quillfern.tune for an example).
//
//   title "text"                      song title, up to 20 characters
//   order NAME NAME ...               the play order, by pattern name
//   pattern NAME                      starts a pattern; patterns are numbered as defined
//   CHANNEL @INSTRUMENT tokens...     a channel line; CHANNEL is bass, drums, chords or
//                                     lead (channels 1 to 4), and a channel may have
//                                     several lines; "@name" switches instrument
//
// A "#" at the start of a word begins a comment. Tokens: "|" is a bar line (each bar must fill 16
// rows, a row being a sixteenth note); a note is PITCH[:DURATION] (F#5:8), a chord
// ROOT[m|7][:DURATION] (Bm:4), a rest r[:DURATION]; durations are 1, 2, 4, 8 or 16 with optional
// dots and carry over to the next token that gives none. For the drum kit a token is a row grid,
// one character a row: k kick, K kick with bells, s snare with bells, j sleigh bells, J long shake,
// - rest, . nothing new. A rest plays the silence sample, so every channel keeps sounding at the
// same level. Each channel must fill the pattern's 64 rows, and must start a note on row
// 0 (a pattern is mixed from silence).

#include "tune.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tunegen {

namespace {

constexpr int NOTE_C2_INDEX = 13;

enum class Kind { Pitched, Chords, Kit };

struct Instrument {
    Kind kind;
    // Pitched: sample number and the pitch (semitones, C0 = 0) that sounds at C-1, for
    // every sample from its lowest pitch up; highest note index allowed.
    std::vector<std::pair<int, std::uint8_t>> ranges; // lowest pitch, sample
    std::vector<int> base;                            // pitch at C-1 for each range
    int max_index;
};

const std::map<std::string, Instrument>& instruments() {
    static const std::map<std::string, Instrument> table = {
        // Sustained instruments keep to C-1 to B-1 (see instruments.cpp).
        {"bass", {Kind::Pitched, {{24, S_BASS}}, {24}, 12}},                               // C2-B2
        {"flute", {Kind::Pitched, {{48, S_FLUTE_LOW}, {60, S_FLUTE_HIGH}}, {48, 60}, 12}}, // C4-B5
        {"organ", {Kind::Chords, {}, {36}, 12}},               // roots C3-B3
        {"glock", {Kind::Pitched, {{60, S_GLOCK}}, {60}, 24}}, // C5-B6
        {"kit", {Kind::Kit, {}, {}, 0}},
    };
    return table;
}

[[noreturn]] void fail(int line, const std::string& what) {
    throw std::runtime_error("score line " + std::to_string(line) + ": " + what);
}

int parse_pitch(const std::string& s, std::size_t& i, int line) {
    static const int semis[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (i >= s.size() || s[i] < 'A' || s[i] > 'G') fail(line, "bad note '" + s + "'");
    int p = semis[s[i] - 'A'];
    ++i;
    if (i < s.size() && s[i] == '#') {
        ++p;
        ++i;
    } else if (i < s.size() && s[i] == 'b') {
        --p;
        ++i;
    }
    return p;
}

int parse_duration(const std::string& s, int line) {
    std::size_t dots = 0, end = s.size();
    while (end > 0 && s[end - 1] == '.') {
        --end;
        ++dots;
    }
    const std::string n = s.substr(0, end);
    int rows = 0;
    if (n == "1")
        rows = 16;
    else if (n == "2")
        rows = 8;
    else if (n == "4")
        rows = 4;
    else if (n == "8")
        rows = 2;
    else if (n == "16")
        rows = 1;
    else
        fail(line, "bad duration '" + s + "'");
    int add = rows;
    for (std::size_t d = 0; d < dots; ++d) {
        if (add % 2) fail(line, "duration '" + s + "' is not a whole number of rows");
        add /= 2;
        rows += add;
    }
    return rows;
}

struct Event {
    int row;
    std::uint8_t sample, note;
};

struct Track {
    std::vector<Event> events;
    int rows = 0;
    bool resting = false; // the last event was the silence sample
    std::string instrument;
    int duration = 4;
    int bar_start = 0;
};

void rest(Track& t, int line, int rows) {
    (void)line;
    if (!t.resting || t.rows == 0) t.events.push_back({t.rows, S_SILENCE, NOTE_C2_INDEX});
    t.resting = true;
    t.rows += rows;
}

void note(Track& t, std::uint8_t sample, int index, int rows) {
    t.events.push_back({t.rows, sample, static_cast<std::uint8_t>(index)});
    t.resting = false;
    t.rows += rows;
}

// "C5 to B6": the lowest and the highest note an instrument plays.
std::string range_text(const Instrument& ins) {
    static const char* const NAMES[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
    auto name = [](int pitch) { return NAMES[pitch % 12] + std::to_string(pitch / 12); };
    return name(ins.ranges.front().first) + " to " + name(ins.base.back() + ins.max_index - 1);
}

void channel_token(Track& t, const std::string& tok, int line) {
    if (tok == "|") {
        if (t.rows != t.bar_start && t.rows - t.bar_start != 16)
            fail(line, "bar of " + std::to_string(t.rows - t.bar_start) + " rows");
        t.bar_start = t.rows;
        return;
    }
    if (tok[0] == '@') {
        t.instrument = tok.substr(1);
        if (!instruments().count(t.instrument)) fail(line, "no instrument '" + t.instrument + "'");
        return;
    }
    if (t.instrument.empty()) fail(line, "no instrument chosen");
    const Instrument& ins = instruments().at(t.instrument);
    if (ins.kind == Kind::Kit) {
        for (char c : tok) {
            std::uint8_t s = 0;
            switch (c) {
            case 'k':
                s = S_KICK;
                break;
            case 'K':
                s = S_KICK_BELLS;
                break;
            case 's':
                s = S_SNARE;
                break;
            case 'j':
                s = S_BELLS;
                break;
            case 'J':
                s = S_SHAKE;
                break;
            case '-':
                rest(t, line, 1);
                continue;
            case '.':
                if (t.rows == 0)
                    rest(t, line, 1);
                else
                    t.rows += 1;
                continue;
            default:
                fail(line, std::string("bad drum '") + c + "'");
            }
            note(t, s, NOTE_C2_INDEX, 1);
        }
        return;
    }
    const std::size_t colon = tok.find(':');
    const std::string head = tok.substr(0, colon);
    if (colon != std::string::npos) t.duration = parse_duration(tok.substr(colon + 1), line);
    if (head == "r") return rest(t, line, t.duration);
    std::size_t i = 0;
    const int semi = parse_pitch(head, i, line);
    if (ins.kind == Kind::Chords) {
        const std::string q = head.substr(i);
        std::uint8_t s;
        if (q.empty())
            s = S_ORGAN_MAJOR;
        else if (q == "m")
            s = S_ORGAN_MINOR;
        else if (q == "7")
            s = S_ORGAN_DOM7;
        else
            fail(line, "bad chord '" + head + "'");
        // Roots from C3; a flat or sharp C/B wraps within the octave.
        return note(t, s, (semi + 12) % 12 + 1, t.duration);
    }
    if (i + 1 != head.size() || head[i] < '0' || head[i] > '9')
        fail(line, "bad note '" + head + "'");
    const int pitch = (head[i] - '0') * 12 + semi;
    int r = -1;
    for (std::size_t k = 0; k < ins.ranges.size(); ++k)
        if (pitch >= ins.ranges[k].first) r = static_cast<int>(k);
    const int index = r < 0 ? 0 : pitch - ins.base[static_cast<std::size_t>(r)] + 1;
    if (index < 1 || index > ins.max_index)
        fail(line, "'" + head + "' is " + (r < 0 ? "below" : "above") + " the " + t.instrument +
                       "; the " + t.instrument + " plays " + range_text(ins));
    note(t, ins.ranges[static_cast<std::size_t>(r)].second, index, t.duration);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

} // namespace

Module compile_score(const std::string& text, const std::array<Sample, SAMPLE_SLOTS>& samples) {
    Module m;
    m.samples = samples;
    std::map<std::string, int> numbers;
    std::vector<std::array<Track, CHANNELS>> tracks;
    std::vector<std::string> order_names;
    int order_line = 0;
    const std::map<std::string, int> channels = {
        {"bass", 0}, {"drums", 1}, {"chords", 2}, {"lead", 3}};

    std::istringstream in(text);
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        // A comment runs from a '#' that begins a word (F#5 is a note) to the line's end.
        std::size_t hash = 0;
        while ((hash = raw.find('#', hash)) != std::string::npos && hash > 0 &&
               !std::isspace(static_cast<unsigned char>(raw[hash - 1])))
            ++hash;
        const std::string body = raw.substr(0, hash);
        std::vector<std::string> w = split(body);
        if (w.empty()) continue;
        if (w[0] == "title") {
            const std::size_t a = body.find('"'), b = body.rfind('"');
            if (a == std::string::npos || b == a) fail(line, "title needs quotes");
            m.title = body.substr(a + 1, b - a - 1);
            if (m.title.size() > 20) fail(line, "title longer than 20 characters");
        } else if (w[0] == "order") {
            order_names.insert(order_names.end(), w.begin() + 1, w.end());
            order_line = line;
        } else if (w[0] == "pattern") {
            if (w.size() != 2 || numbers.count(w[1])) fail(line, "pattern needs one new name");
            numbers[w[1]] = static_cast<int>(tracks.size());
            tracks.emplace_back();
        } else if (channels.count(w[0])) {
            if (tracks.empty()) fail(line, "channel line outside a pattern");
            Track& t = tracks.back()[static_cast<std::size_t>(channels.at(w[0]))];
            for (std::size_t k = 1; k < w.size(); ++k) channel_token(t, w[k], line);
            if (t.rows > ROWS) fail(line, w[0] + " runs past row 63");
        } else {
            fail(line, "unknown word '" + w[0] + "'");
        }
    }

    for (const auto& [name, number] : numbers) {
        Pattern p{};
        for (int c = 0; c < CHANNELS; ++c) {
            const Track& t = tracks[static_cast<std::size_t>(number)][static_cast<std::size_t>(c)];
            if (t.rows != ROWS)
                throw std::runtime_error("pattern " + name + ": channel " + std::to_string(c + 1) +
                                         " fills " + std::to_string(t.rows) + " rows, not 64");
            for (const Event& e : t.events) {
                Cell& cell = p[static_cast<std::size_t>(e.row * CHANNELS + c)];
                cell.sample = e.sample;
                cell.note = e.note;
            }
        }
        // Speed 6 at the default tempo on every pattern's first row, whatever the order.
        p[0].effect = EFFECT_SPEED;
        p[0].param = 6;
        if (m.patterns.size() <= static_cast<std::size_t>(number))
            m.patterns.resize(static_cast<std::size_t>(number) + 1);
        m.patterns[static_cast<std::size_t>(number)] = p;
    }
    std::vector<bool> used(tracks.size(), false);
    for (const std::string& n : order_names) {
        if (!numbers.count(n)) fail(order_line, "no pattern '" + n + "'");
        m.order.push_back(static_cast<std::uint8_t>(numbers[n]));
        used[static_cast<std::size_t>(numbers[n])] = true;
    }
    if (m.order.empty()) throw std::runtime_error("score has no order");
    for (const auto& [name, number] : numbers)
        if (!used[static_cast<std::size_t>(number)])
            throw std::runtime_error("pattern " + name + " is never played");
    return m;
}

} // namespace tunegen
