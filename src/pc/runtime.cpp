#include "pc/runtime.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"

namespace {

constexpr uint16_t SCRATCH_OFF = 0x0000; // transfer buffer in the program's data segment
constexpr uint16_t SCRATCH_SIZE = 0x4000;
static_assert(SCRATCH_OFF + SCRATCH_SIZE <= PROGRAM_DATA_PARAS * 16, "inside the data segment");

void call(uint8_t n, Regs& r, SegRegs& s) {
    Machine& m = machine_current();
    machine_int(m, n, r, s);
}

void copy_to_scratch(const void* data, size_t n) {
    std::memcpy(far_pointer(PROGRAM_DATA, SCRATCH_OFF), data, n);
}

} // namespace

[[gnu::hot]] uint8_t inportb(uint16_t port) {
    return machine_in(machine_current(), port);
}
[[gnu::hot]] void outportb(uint16_t port, uint8_t value) {
    machine_out(machine_current(), port, value);
}

[[gnu::hot]] uint8_t inportb_while(uint16_t port, uint8_t mask, uint8_t value) {
    return machine_poll_while(machine_current(), port, mask, value);
}

void disable() {
    Machine& m = machine_current();
    machine_boundary(m);
    m.cpu.iflag = false;
}

void enable() {
    Machine& m = machine_current();
    m.cpu.iflag = true;
    machine_boundary(m);
}

void int86(int n, Regs* in, Regs* out) {
    SegRegs s{};
    s.ds = PROGRAM_DATA;
    s.es = PROGRAM_DATA;
    int86x(n, in, out, &s);
}

void int86x(int n, Regs* in, Regs* out, SegRegs* seg) {
    Regs r = *in;
    r.x.cflag = 0;
    call(static_cast<uint8_t>(n), r, *seg);
    *out = r;
}

uint8_t* far_pointer(uint16_t seg, uint16_t off) {
    return machine_current().memory.bytes + linear_address(seg, off);
}

[[gnu::hot]] uint8_t& far_byte(uint16_t seg, uint16_t off) {
    return *far_pointer(seg, off);
}

uint16_t far_word(uint16_t seg, uint16_t off) {
    return static_cast<uint16_t>(far_byte(seg, off) | far_byte(seg, static_cast<uint16_t>(off + 1))
                                                          << 8);
}

namespace {

constexpr uint32_t VIDEO_FIRST = 0xA0000; // the display adapter's window
constexpr uint32_t VIDEO_END = 0xC0000;
constexpr size_t VIDEO_CHUNK = 32; // bytes that reach video memory between two looks of the beam

bool in_video(const Machine& m, const uint8_t* p) {
    size_t a = static_cast<size_t>(p - m.memory.bytes);
    return a >= VIDEO_FIRST && a < VIDEO_END;
}

// Brings the picture up to now before the program writes to memory: every scan line the
// beam has begun is drawn from memory as it is, so a write shows from the next line the
// beam begins after it, as on the card. While no frame is drawn the beam reads no
// memory, and the board brings it up to date at the display's own accesses and events.
void video_up_to_now(Machine& m) {
    if (m.vga.render || m.vga.drawing) vga_catch_up(m.vga, m.memory, m.clock.now);
}

// Writes n bytes with `put`, priced with `price`: at once into ordinary memory, chunk by
// chunk at the display bus's pace into video memory, each chunk when its share of the
// block's time begins. A block read out of video memory (src) waits for the bus as well.
template <typename Put, typename Price>
void priced_block(uint8_t* dst, const uint8_t* src, size_t n, Put put, Price price) {
    Machine& m = machine_current();
    const MachineProfile& p = *m.profile;
    if (!in_video(m, dst)) {
        put(0, n);
        machine_spend(m, price(p, n, src && in_video(m, src)));
        return;
    }
    // the work's own time is counted apart from the clock, so that interrupts taken on
    // the way lengthen the block by their time rather than take it from the block
    Time total = price(p, n, true);
    Time spent = 0;
    for (size_t done = 0; done < n;) {
        size_t k = std::min(n - done, total ? VIDEO_CHUNK : n);
        video_up_to_now(m);
        put(done, k);
        done += k;
        Time share = total <= UINT64_MAX / done
                         ? total * done / n // the same floor in 64 bits while it fits
                         : static_cast<Time>(static_cast<unsigned __int128>(total) * done / n);
        machine_spend(m, share - spent);
        spent = share;
    }
}

} // namespace

void far_memset(uint8_t* dst, uint8_t value, size_t n) {
    priced_block(
        dst, nullptr, n, [&](size_t at, size_t k) { std::memset(dst + at, value, k); },
        profile_fill);
}

void far_memcpy(uint8_t* dst, const uint8_t* src, size_t n) {
    priced_block(
        dst, src, n, [&](size_t at, size_t k) { std::memcpy(dst + at, src + at, k); },
        profile_copy);
}

void charge_work(MachineWork w, uint32_t count) {
    Machine& m = machine_current();
    machine_spend(m, profile_work(*m.profile, w, count));
    video_up_to_now(m);
}

FarPtr code_address(IrqHandler handler, const char* name) {
    Cpu& c = machine_current().cpu;
    // one paragraph-aligned entry per handler, in the program's code segment
    for (const auto& [addr, e] : c.code) {
        if (e.irq == handler)
            return FarPtr{PROGRAM_CODE, static_cast<uint16_t>(addr - PROGRAM_CODE * 16u)};
    }
    uint16_t off = 0x0100;
    while (cpu_code_at(c, FarPtr{PROGRAM_CODE, off})) off = static_cast<uint16_t>(off + 0x10);
    FarPtr p{PROGRAM_CODE, off};
    cpu_register(c, p, CodeEntry{handler, nullptr, name});
    return p;
}

FarPtr dos_get_vector(uint8_t n) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x35;
    r.h.al = n;
    call(0x21, r, s);
    return FarPtr{s.es, r.x.bx};
}

void dos_set_vector(uint8_t n, FarPtr p) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x25;
    r.h.al = n;
    s.ds = p.seg;
    r.x.dx = p.off;
    call(0x21, r, s);
}

void dos_write_text(const char* text) {
    // a DOS C library writes "\n" as CR LF in text mode
    char buf[512];
    size_t n = 0;
    auto flush = [&] {
        if (!n) return;
        copy_to_scratch(buf, n);
        Regs r{};
        SegRegs s{};
        r.h.ah = 0x40;
        r.x.bx = 1;
        r.x.cx = static_cast<uint16_t>(n);
        s.ds = PROGRAM_DATA;
        r.x.dx = SCRATCH_OFF;
        call(0x21, r, s);
        n = 0;
    };
    for (const char* p = text; *p; p++) {
        if (n + 2 > sizeof buf) flush();
        if (*p == '\n') buf[n++] = '\r';
        buf[n++] = *p;
    }
    flush();
}

void dos_read_line(char* buffer, int size) {
    if (size <= 0) return;
    uint8_t* dosbuf = far_pointer(PROGRAM_DATA, SCRATCH_OFF);
    int room = size > 255 ? 255 : size; // characters plus the CR that ends the line
    dosbuf[0] = static_cast<uint8_t>(room);
    dosbuf[1] = 0;
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x0A;
    s.ds = PROGRAM_DATA;
    r.x.dx = SCRATCH_OFF;
    call(0x21, r, s);
    int count = dosbuf[1];
    if (count > size - 1) count = size - 1;
    std::memcpy(buffer, dosbuf + 2, static_cast<size_t>(count));
    buffer[count] = 0;
}

int dos_open(const char* name, uint16_t* handle) {
    size_t len = std::strlen(name);
    if (len > 127) return -1;
    copy_to_scratch(name, len + 1);
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x3D;
    r.h.al = 0x00;
    s.ds = PROGRAM_DATA;
    r.x.dx = SCRATCH_OFF;
    call(0x21, r, s);
    if (r.x.cflag) return -1;
    *handle = r.x.ax;
    return 0;
}

int dos_read(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t* got) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x3F;
    r.x.bx = handle;
    r.x.cx = count;
    s.ds = buffer.seg;
    r.x.dx = buffer.off;
    call(0x21, r, s);
    if (r.x.cflag) return -1;
    *got = r.x.ax;
    return 0;
}

int dos_close(uint16_t handle) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x3E;
    r.x.bx = handle;
    call(0x21, r, s);
    return r.x.cflag ? -1 : 0;
}

int32_t dos_file_length(uint16_t handle) {
    auto seek = [&](uint8_t origin, int32_t off, int32_t* pos) {
        Regs r{};
        SegRegs s{};
        r.h.ah = 0x42;
        r.h.al = origin;
        r.x.bx = handle;
        r.x.cx = static_cast<uint16_t>(static_cast<uint32_t>(off) >> 16);
        r.x.dx = static_cast<uint16_t>(off);
        call(0x21, r, s);
        if (r.x.cflag) return false;
        *pos = static_cast<int32_t>(static_cast<uint32_t>(r.x.dx) << 16 | r.x.ax);
        return true;
    };
    int32_t here, end, back;
    if (!seek(1, 0, &here) || !seek(2, 0, &end) || !seek(0, here, &back)) return -1;
    return end;
}

uint16_t dos_allocate(uint16_t paragraphs) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x48;
    r.x.bx = paragraphs;
    call(0x21, r, s);
    return r.x.cflag ? 0 : r.x.ax;
}

int dos_free(uint16_t seg) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x49;
    s.es = seg;
    call(0x21, r, s);
    return r.x.cflag ? -1 : 0;
}

void dos_exit(int status) {
    Regs r{};
    SegRegs s{};
    r.h.ah = 0x4C;
    r.h.al = static_cast<uint8_t>(status);
    call(0x21, r, s);
    throw ProgramExit{status}; // not reached: DOS does not return from 4Ch
}

void dos_delay(unsigned ms) {
    Machine& m = machine_current();
    machine_idle_until(m, m.clock.now + static_cast<Time>(ms) * PS_PER_MS);
}
