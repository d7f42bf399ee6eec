// The module file: a 20-byte title, 31 sample headers of 30 bytes, song length, restart
// byte, 128 order entries, the tag "M.K.", 1024 bytes per pattern and the signed sample
// data. Multi-byte fields are big-endian; lengths and repeats count 16-bit words.

#include "tune.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "assets/font.h"
#include "scenes/scroller_setup.h"

namespace tunegen {

const std::array<std::uint16_t, NOTES> PERIODS = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

namespace {

void put_word(Bytes& out, std::uint32_t v) {
    if (v > 0xFFFF) throw std::runtime_error("module field out of range");
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_text(Bytes& out, const std::string& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
}

std::uint32_t word_at(const Bytes& f, std::size_t at) {
    return static_cast<std::uint32_t>(f.at(at) << 8 | f.at(at + 1));
}

} // namespace

Bytes write_module(const Module& m) {
    Bytes out;
    put_text(out, m.title, 20);
    for (const Sample& s : m.samples) {
        if (s.data.size() % 2 || s.repeat_start % 2 || s.repeat_length % 2)
            throw std::runtime_error("sample " + s.name + " is not in whole words");
        put_text(out, s.name, 22);
        put_word(out, static_cast<std::uint32_t>(s.data.size() / 2));
        out.push_back(0); // finetune
        out.push_back(s.volume);
        put_word(out, s.repeat_start / 2);
        put_word(out, s.repeat_length / 2);
    }
    if (m.order.empty() || m.order.size() > 128) throw std::runtime_error("bad order length");
    out.push_back(static_cast<std::uint8_t>(m.order.size()));
    out.push_back(0x7F); // restart byte
    for (int i = 0; i < 128; ++i)
        out.push_back(i < static_cast<int>(m.order.size()) ? m.order[static_cast<std::size_t>(i)]
                                                           : 0);
    put_text(out, "M.K.", 4);
    for (const Pattern& p : m.patterns)
        for (const Cell& c : p) {
            const std::uint16_t period = c.note ? PERIODS[c.note - 1u] : 0;
            out.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (period >> 8)));
            out.push_back(static_cast<std::uint8_t>(period & 0xFF));
            out.push_back(static_cast<std::uint8_t>((c.sample & 0x0F) << 4 | (c.effect & 0x0F)));
            out.push_back(c.param);
        }
    for (const Sample& s : m.samples)
        for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

LoadedModule read_module(const Bytes& f) {
    LoadedModule m;
    if (f.size() < 1084) throw std::runtime_error("module shorter than its header");
    for (int i = 0; i < SAMPLE_SLOTS; ++i) {
        const std::size_t h = 20 + 30u * static_cast<std::size_t>(i);
        m.header_length[i] = word_at(f, h + 22) * 2;
        m.finetune[i] = f[h + 24];
        m.volume[i] = f[h + 25];
        m.repeat_start[i] = word_at(f, h + 26) * 2;
        m.repeat_length[i] = word_at(f, h + 28) * 2;
        m.length[i] = i == 2 ? SAMPLE3_BYTES : m.header_length[i];
    }
    m.song_length = f[950];
    m.restart = f[951];
    for (int i = 0; i < 128; ++i) {
        m.order[i] = f[952 + static_cast<std::size_t>(i)];
        m.pattern_count = std::max(m.pattern_count, m.order[i] + 1);
    }
    m.tag.assign(f.begin() + 1080, f.begin() + 1084);
    std::size_t at = 1084;
    for (int p = 0; p < m.pattern_count; ++p) {
        if (at + 1024 > f.size()) throw std::runtime_error("module ends inside its patterns");
        std::array<std::uint8_t, 1024> raw;
        std::copy(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 1024),
                  raw.begin());
        m.raw_patterns.push_back(raw);
        at += 1024;
    }
    for (int i = 0; i < SAMPLE_SLOTS; ++i) {
        if (at + m.length[i] > f.size()) throw std::runtime_error("module ends inside its samples");
        for (std::uint32_t k = 0; k < m.length[i]; ++k)
            m.data[i].push_back(static_cast<std::int8_t>(f[at + k]));
        at += m.length[i];
    }
    m.bytes_used = at;
    return m;
}

RawCell raw_cell(const LoadedModule& m, int pattern, int row, int channel) {
    const auto& p = m.raw_patterns.at(static_cast<std::size_t>(pattern));
    const std::size_t o = static_cast<std::size_t>((row * CHANNELS + channel) * 4);
    return RawCell{(p[o] & 0xF0) | (p[o + 2] >> 4), (p[o] & 0x0F) << 8 | p[o + 1], p[o + 2] & 0x0F,
                   p[o + 3]};
}

int note_of_period(int period) {
    for (int i = 0; i < NOTES; ++i)
        if (PERIODS[static_cast<std::size_t>(i)] == period) return i + 1;
    return 0;
}

// Free conventional memory is handed out in 16-byte paragraphs, first fit, each block
// preceded by a one-paragraph header; the arena itself starts with one such header.
Budget memory_budget(const LoadedModule& m, unsigned free_kb, unsigned picture_bytes,
                     unsigned logo_strip_bytes, unsigned font_buffer_bytes) {
    auto block = [](unsigned long bytes) { return static_cast<unsigned>((bytes + 15) / 16 + 1); };
    Budget b{};
    b.available = free_kb * 64 - 1;
    b.premix = block(static_cast<unsigned long>(m.pattern_count + 1) * 65536);
    b.patterns = static_cast<unsigned>(m.pattern_count) * block(1024);
    for (int i = 0; i < SAMPLE_SLOTS; ++i)
        if (m.length[i]) b.samples += block(m.length[i]);
    b.picture_temp = block(picture_bytes + 1); // the picture loader asks for one byte more
    b.logo_strip = block(logo_strip_bytes);
    b.font_buffer = block(font_buffer_bytes);
    return b;
}

namespace {

std::string kb(long bytes) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    return s;
}

} // namespace

MemoryFit memory_fit(const LoadedModule& m, unsigned free_kb, unsigned picture_bytes) {
    const Budget b =
        memory_budget(m, free_kb, picture_bytes, LOGO_STRIP_BYTES, font_image_size(32));
    const long left = (static_cast<long>(b.available) - static_cast<long>(b.total())) * 16;
    const std::string with = "memory with " + std::to_string(free_kb) + " KB free: ";
    if (left >= 0) return {true, with + kb(left) + " left", ""};
    const struct {
        const char* what;
        unsigned size;
    } steps[] = {{"the pre-mix windows", b.premix}, {"the patterns", b.patterns},
                 {"the samples", b.samples},        {"quillf.001", b.picture_temp},
                 {"the logo strip", b.logo_strip},  {"the font buffer", b.font_buffer}};
    unsigned held = 0;
    const char* first = "";
    for (const auto& step : steps) {
        held += step.size;
        if (held > b.available) {
            first = step.what;
            break;
        }
    }
    return {false, with + "short by " + kb(-left),
            "the show needs " + kb(static_cast<long>(b.total()) * 16) + " of the " +
                kb(static_cast<long>(b.available) * 16) + " free while the tune loads; " +
                "it runs out at " + first + " (each pattern takes a 64 KB window)"};
}

} // namespace tunegen
