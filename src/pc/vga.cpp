#include "pc/vga.h"

namespace {
constexpr uint64_t DOT_HZ = 25175000;
constexpr uint64_t DOTS_PER_FRAME = 800 * 449;
constexpr uint64_t RETRACE_START_DOT = 800 * 412;
constexpr uint64_t RETRACE_END_DOT = 800 * 414;

uint64_t dot_at(Time t) { return clock_count_at(0, t, DOT_HZ, 1); }
} // namespace

void vga_reset(Vga& v, Time) {
    v.frames = 0;
    v.render = true;
    v.last = VgaFrame{720, 400, 0, std::vector<uint32_t>(720 * 400, 0)};
}

void vga_set_render(Vga& v, bool on) { v.render = on; }

uint8_t vga_read(Vga&, Memory&, Time now, uint16_t port) {
    if (port != 0x3DA) return 0xFF;
    uint64_t d = dot_at(now) % DOTS_PER_FRAME;
    bool vr = d >= RETRACE_START_DOT && d < RETRACE_END_DOT;
    bool blank = d >= 800 * 400 || d % 800 >= 640;
    return static_cast<uint8_t>((vr ? 0x08 : 0) | (blank ? 0x01 : 0));
}

void vga_write(Vga&, Memory&, Time, uint16_t, uint8_t) {}

void vga_catch_up(Vga&, const Memory&, Time) {}

Time vga_next_event(const Vga&, Time now) {
    uint64_t d = dot_at(now);
    uint64_t frame = d / DOTS_PER_FRAME;
    uint64_t next = frame * DOTS_PER_FRAME + RETRACE_START_DOT;
    if (next <= d) next += DOTS_PER_FRAME;
    return clock_time_of(0, next, DOT_HZ, 1);
}

bool vga_event(Vga& v, const Memory&, Time) {
    v.frames++;
    return true;
}

Time vga_next_change(const Vga&, Time now, uint16_t port) {
    if (port != 0x3DA) return TIME_NEVER;
    uint64_t d = dot_at(now);
    uint64_t line_start = d - d % 800;
    uint64_t in_line = d % 800;
    uint64_t next = in_line < 640 ? line_start + 640 : line_start + 800;
    return clock_time_of(0, next, DOT_HZ, 1);
}
