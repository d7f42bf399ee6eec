#include "pc/bios.h"

#include <cstring>

#include "pc/machine.h"
#include "pc/pit.h"

namespace {

// Code addresses of the firmware, where an AT BIOS keeps the same services.
constexpr uint16_t ADDR_INT08 = 0xFEA5;
constexpr uint16_t ADDR_INT09 = 0xE987;
constexpr uint16_t ADDR_INT10 = 0xF065;
constexpr uint16_t ADDR_INT11 = 0xF84D;
constexpr uint16_t ADDR_INT12 = 0xF841;
constexpr uint16_t ADDR_INT16 = 0xE82E;
constexpr uint16_t ADDR_INT1A = 0xFE6E;
constexpr uint16_t ADDR_IRET = 0xFF53;
constexpr uint16_t ADDR_IRQ_MASTER = 0xFF23; // unclaimed IRQ 2 to 7
constexpr uint16_t ADDR_IRQ_SLAVE = 0xFF33;  // unclaimed IRQ 8, 10 to 15
constexpr uint16_t ADDR_IRQ9 = 0xFF43;       // IRQ 9, handed on to int 0Ah

constexpr uint8_t SHIFT_RIGHT = 0x01, SHIFT_LEFT = 0x02, SHIFT_CTRL = 0x04, SHIFT_ALT = 0x08;
constexpr uint8_t SHIFT_CAPS = 0x40, SHIFT_NUM = 0x20;

uint32_t bda(uint16_t off) {
    return linear_address(BIOS_DATA_SEG, off);
}

// Scancode set 1, codes 00h to 39h: the character without and with shift.
const char NORMAL[] = "\0\x1b"
                      "1234567890-=\x08\x09"
                      "qwertyuiop[]\x0d\0"
                      "asdfghjkl;'`\0\\"
                      "zxcvbnm,./\0*\0 ";
const char SHIFTED[] = "\0\x1b"
                       "!@#$%^&*()_+\x08\0"
                       "QWERTYUIOP{}\x0d\0"
                       "ASDFGHJKL:\"~\0|"
                       "ZXCVBNM<>?\0*\0 ";
// Keypad 47h to 53h with Num Lock on.
const char KEYPAD[] = "789-456+1230.";

void set_zero(Regs& r, bool zero) {
    r.x.flags = static_cast<uint16_t>(zero ? (r.x.flags | FLAG_ZERO) : (r.x.flags & ~FLAG_ZERO));
}
void set_carry(Regs& r, bool carry) {
    r.x.cflag = carry;
    r.x.flags = static_cast<uint16_t>(carry ? (r.x.flags | FLAG_CARRY) : (r.x.flags & ~FLAG_CARRY));
}

void eoi_master(Machine& m) {
    machine_out(m, 0x20, 0x20);
}

// --- timer -------------------------------------------------------------------------

void int08() {
    Machine& m = machine_current();
    uint32_t ticks = mem_read32(m.memory, bda(0x6C)) + 1;
    if (ticks >= TICKS_PER_DAY) {
        ticks = 0;
        mem_write8(m.memory, bda(0x70), 1);
    }
    mem_write32(m.memory, bda(0x6C), ticks);
    Regs r{};
    SegRegs s{};
    machine_int(m, 0x1C, r, s);
    eoi_master(m);
}

// --- keyboard ----------------------------------------------------------------------

void buffer_put(Machine& m, uint16_t word) {
    uint16_t start = mem_read16(m.memory, bda(0x80));
    uint16_t end = mem_read16(m.memory, bda(0x82));
    uint16_t head = mem_read16(m.memory, bda(0x1A));
    uint16_t tail = mem_read16(m.memory, bda(0x1C));
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= end) next = start;
    if (next == head) return; // buffer full: the key is lost
    mem_write16(m.memory, bda(tail), word);
    mem_write16(m.memory, bda(0x1C), next);
}

void int09() {
    Machine& m = machine_current();
    uint8_t code = machine_in(m, 0x60);
    uint8_t flags = mem_read8(m.memory, bda(0x17));
    uint8_t flags2 = mem_read8(m.memory, bda(0x96)); // bit 1: last byte was E0h
    bool extended = flags2 & 0x02;
    flags2 = static_cast<uint8_t>(flags2 & ~0x02);
    bool brk = code & 0x80;
    uint8_t make = code & 0x7F;
    if (code == 0xE0) {
        flags2 |= 0x02;
    } else if (make == 0x2A || make == 0x36 || make == 0x1D || make == 0x38) {
        uint8_t bit = make == 0x2A   ? SHIFT_LEFT
                      : make == 0x36 ? SHIFT_RIGHT
                      : make == 0x1D ? SHIFT_CTRL
                                     : SHIFT_ALT;
        if (extended && make == 0x2A) bit = 0; // fake shifts of the E0 keys
        flags = static_cast<uint8_t>(brk ? (flags & ~bit) : (flags | bit));
    } else if (!brk && make == 0x3A) {
        flags ^= SHIFT_CAPS;
    } else if (!brk && make == 0x45) {
        flags ^= SHIFT_NUM;
    } else if (!brk) {
        uint8_t ch;
        if (extended) {
            ch = make == 0x1C ? 0x0D : make == 0x35 ? '/' : 0;
        } else {
            ch = bios_scancode_to_char(make, flags);
        }
        if (ch || make <= 0x58) buffer_put(m, static_cast<uint16_t>(make << 8 | ch));
    }
    mem_write8(m.memory, bda(0x17), flags);
    mem_write8(m.memory, bda(0x96), flags2);
    // acknowledge as the XT did; harmless on the AT
    uint8_t v = machine_in(m, 0x61);
    machine_out(m, 0x61, v | 0x80);
    machine_out(m, 0x61, v & 0x7F);
    eoi_master(m);
}

void int16(Regs& r, SegRegs&) {
    Machine& m = machine_current();
    uint8_t fn = r.h.ah;
    if (fn == 0x00 || fn == 0x10) {
        for (;;) {
            uint16_t head = mem_read16(m.memory, bda(0x1A));
            if (head != mem_read16(m.memory, bda(0x1C))) break;
            m.bios.waiting_for_key = true;
            m.bios.key_waits++;
            if (m.hooks.on_key_wait) m.hooks.on_key_wait(m.hooks.ctx, m);
            m.cpu.iflag = true; // STI; HLT
            machine_halt(m);
            m.cpu.iflag = false;
        }
        m.bios.waiting_for_key = false;
        uint16_t head = mem_read16(m.memory, bda(0x1A));
        r.x.ax = mem_read16(m.memory, bda(head));
        head = static_cast<uint16_t>(head + 2);
        if (head >= mem_read16(m.memory, bda(0x82))) head = mem_read16(m.memory, bda(0x80));
        mem_write16(m.memory, bda(0x1A), head);
    } else if (fn == 0x01 || fn == 0x11) {
        uint16_t head = mem_read16(m.memory, bda(0x1A));
        bool empty = head == mem_read16(m.memory, bda(0x1C));
        if (!empty) r.x.ax = mem_read16(m.memory, bda(head));
        set_zero(r, empty);
        machine_boundary(m); // STI in the service lets due interrupts in
    } else if (fn == 0x02) {
        r.h.al = mem_read8(m.memory, bda(0x17));
    }
}

// --- time --------------------------------------------------------------------------

uint8_t cmos_read(Machine& m, uint8_t index) {
    machine_out(m, 0x70, index);
    return machine_in(m, 0x71);
}

void int1a(Regs& r, SegRegs&) {
    Machine& m = machine_current();
    switch (r.h.ah) {
    case 0x00: {
        uint32_t t = mem_read32(m.memory, bda(0x6C));
        r.x.cx = static_cast<uint16_t>(t >> 16);
        r.x.dx = static_cast<uint16_t>(t);
        r.h.al = mem_read8(m.memory, bda(0x70));
        mem_write8(m.memory, bda(0x70), 0);
        break;
    }
    case 0x02:
        while (cmos_read(m, 0x0A) & 0x80) continue; // wait out an update in progress
        r.h.dh = cmos_read(m, 0x00);
        r.h.cl = cmos_read(m, 0x02);
        r.h.ch = cmos_read(m, 0x04);
        r.h.dl = 0;
        set_carry(r, false);
        break;
    case 0x04:
        while (cmos_read(m, 0x0A) & 0x80) continue;
        r.h.dl = cmos_read(m, 0x07);
        r.h.dh = cmos_read(m, 0x08);
        r.h.cl = cmos_read(m, 0x09);
        r.h.ch = cmos_read(m, 0x32);
        set_carry(r, false);
        break;
    default:
        break;
    }
}

// --- video -------------------------------------------------------------------------

void set_hw_cursor(Machine& m, uint8_t col, uint8_t row) {
    uint16_t pos = static_cast<uint16_t>(row * 80 + col);
    machine_out(m, 0x3D4, 0x0E);
    machine_out(m, 0x3D5, static_cast<uint8_t>(pos >> 8));
    machine_out(m, 0x3D4, 0x0F);
    machine_out(m, 0x3D5, static_cast<uint8_t>(pos));
}

bool text_mode(Machine& m) {
    return mem_read8(m.memory, bda(0x49)) <= 3;
}

void int10(Regs& r, SegRegs&) {
    Machine& m = machine_current();
    switch (r.h.ah) {
    case 0x00:
        bios_set_video_mode(m, r.h.al);
        break;
    case 0x02:
        mem_write8(m.memory, bda(0x50), r.h.dl);
        mem_write8(m.memory, bda(0x51), r.h.dh);
        if (text_mode(m)) set_hw_cursor(m, r.h.dl, r.h.dh);
        break;
    case 0x03:
        r.h.dl = mem_read8(m.memory, bda(0x50));
        r.h.dh = mem_read8(m.memory, bda(0x51));
        r.x.cx = mem_read16(m.memory, bda(0x60));
        break;
    case 0x0E:
        bios_teletype(m, r.h.al);
        break;
    case 0x0F:
        r.h.al = mem_read8(m.memory, bda(0x49));
        r.h.ah = static_cast<uint8_t>(mem_read16(m.memory, bda(0x4A)));
        r.h.bh = 0;
        break;
    case 0x12:
        if (r.h.bl == 0x36) {
            machine_out(m, 0x3C4, 0x01);
            uint8_t v = machine_in(m, 0x3C5);
            machine_out(m, 0x3C5, r.h.al ? (v | 0x20) : (v & ~0x20));
            r.h.al = 0x12;
        }
        break;
    default:
        break;
    }
}

// --- the bell ------------------------------------------------------------------------

// The teletype's bell as the PC/AT BIOS sounds it (its BEEP routine): timer 2 in mode 3
// at the divisor 1331 (896 Hz), gate and speaker data on at port 61h, 31 waits of 1/64 s,
// the two bits off again, and one more 1/64 s before the next beep may start. Each wait is
// the BIOS's WAITF of 1035 refresh toggles, channel 1's 18 ticks apart (15.085 us), so
// the tone lasts 484.0 ms and the whole bell 499.6 ms. The video service runs with
// interrupts enabled (it starts with STI), so the timer and keyboard go on meanwhile.
constexpr uint16_t BEEP_DIVISOR = 1331;
constexpr unsigned BEEP_WAITS = 31;
constexpr uint64_t WAIT_TICKS = 1035 * 18; // one 1/64 s wait, in timer ticks

void wait_ticks(Machine& m, uint64_t ticks) {
    machine_idle_until(m, pit_time_of_tick(pit_tick(m.clock.now) + ticks));
}

void beep(Machine& m) {
    machine_out(m, 0x43, 0xB6); // timer 2, low byte then high byte, mode 3, binary
    machine_out(m, 0x42, static_cast<uint8_t>(BEEP_DIVISOR));
    machine_out(m, 0x42, static_cast<uint8_t>(BEEP_DIVISOR >> 8));
    uint8_t was = machine_in(m, 0x61);
    machine_out(m, 0x61, was | 0x03);
    bool iflag = m.cpu.iflag;
    m.cpu.iflag = true;
    wait_ticks(m, BEEP_WAITS * WAIT_TICKS);
    m.cpu.iflag = false; // CLI around the port's read-modify-write
    machine_out(m, 0x61, machine_in(m, 0x61) & ~0x03 & 0xFF);
    m.cpu.iflag = true;
    wait_ticks(m, WAIT_TICKS);
    m.cpu.iflag = iflag;
}

// --- equipment and memory -------------------------------------------------------------

void int11(Regs& r, SegRegs&) {
    r.x.ax = mem_read16(machine_current().memory, bda(0x10));
}

void int12(Regs& r, SegRegs&) {
    r.x.ax = mem_read16(machine_current().memory, bda(0x13));
}

// --- unclaimed interrupt lines ------------------------------------------------------

void irq_master() {
    eoi_master(machine_current());
}

void irq_slave() {
    Machine& m = machine_current();
    machine_out(m, 0xA0, 0x20);
    eoi_master(m);
}

void irq9() {
    Machine& m = machine_current();
    machine_out(m, 0xA0, 0x20);
    Regs r{};
    SegRegs s{};
    machine_int(m, 0x0A, r, s);
}

void iret(Regs&, SegRegs&) {}

void put(Machine& m, uint8_t vector, uint16_t off, const CodeEntry& e) {
    FarPtr p{BIOS_CODE_SEG, off};
    cpu_register(m.cpu, p, e);
    mem_set_vector(m.memory, vector, p);
}

} // namespace

uint8_t bios_scancode_to_char(uint8_t sc, uint8_t flags) {
    bool shift = flags & (SHIFT_LEFT | SHIFT_RIGHT);
    if (sc <= 0x39) {
        uint8_t base = static_cast<uint8_t>(NORMAL[sc]);
        if (flags & SHIFT_ALT) return 0;
        if ((flags & SHIFT_CTRL) && base >= 'a' && base <= 'z') return base - 'a' + 1;
        bool letter = base >= 'a' && base <= 'z';
        bool upper = letter ? (shift != bool(flags & SHIFT_CAPS)) : shift;
        return static_cast<uint8_t>(upper ? SHIFTED[sc] : base);
    }
    if (sc == 0x4A) return '-';
    if (sc == 0x4E) return '+';
    if (sc >= 0x47 && sc <= 0x53 && (flags & SHIFT_NUM) && !shift) {
        return static_cast<uint8_t>(KEYPAD[sc - 0x47]);
    }
    return 0;
}

void bios_teletype(Machine& m, uint8_t ch) {
    uint8_t col = mem_read8(m.memory, bda(0x50));
    uint8_t row = mem_read8(m.memory, bda(0x51));
    bool text = text_mode(m);
    uint16_t cols = mem_read16(m.memory, bda(0x4A));
    if (cols == 0) cols = 80;
    uint32_t base = linear_address(0xB800, 0);
    switch (ch) {
    case 0x07:
        beep(m);
        break;
    case 0x08:
        if (col > 0) col--;
        break;
    case 0x0A:
        row++;
        break;
    case 0x0D:
        col = 0;
        break;
    default:
        if (text) mem_write8(m.memory, base + (row * cols + col) * 2u, ch);
        if (++col >= cols) {
            col = 0;
            row++;
        }
        break;
    }
    if (row > 24) {
        row = 24;
        if (text) {
            uint8_t* p = m.memory.bytes + base;
            std::memmove(p, p + cols * 2, cols * 2u * 24);
            for (unsigned i = 0; i < cols; i++) {
                p[(24 * cols + i) * 2] = ' ';
                p[(24 * cols + i) * 2 + 1] = 0x07;
            }
        }
    }
    mem_write8(m.memory, bda(0x50), col);
    mem_write8(m.memory, bda(0x51), row);
    if (text) set_hw_cursor(m, col, row);
}

void bios_set_video_mode(Machine& m, uint8_t mode_byte) {
    uint8_t mode = mode_byte & 0x7F;
    bool clear = !(mode_byte & 0x80);
    if (mode != 0x13) mode = mode <= 1 ? mode : (mode <= 3 ? mode : 0x03);
    bool text = mode <= 3;
    mem_write8(m.memory, bda(0x49), mode);
    mem_write16(m.memory, bda(0x4A), text ? (mode <= 1 ? 40 : 80) : 40);
    mem_write16(m.memory, bda(0x4C), text ? 0x1000 : 0x2000);
    mem_write16(m.memory, bda(0x4E), 0);
    for (int i = 0; i < 16; i++) mem_write8(m.memory, bda(0x50 + i), 0);
    mem_write16(m.memory, bda(0x60), 0x0607);
    mem_write8(m.memory, bda(0x62), 0);
    mem_write16(m.memory, bda(0x63), 0x3D4);
    mem_write8(m.memory, bda(0x84), 24); // 25 rows: 400 lines of 16 or 200 of 8
    mem_write16(m.memory, bda(0x85), text ? 16 : 8);
    bios_program_vga(m, mode);
    if (clear) {
        if (text) {
            for (uint32_t i = 0; i < 0x4000; i++) {
                mem_write16(m.memory, linear_address(0xB800, 0) + i * 2, 0x0720);
            }
        } else {
            std::memset(m.memory.bytes + linear_address(0xA000, 0), 0, 0x10000);
        }
    }
    if (text) set_hw_cursor(m, 0, 0);
}

// The equipment word (int 11h, 40:10h): bits 15-14 the parallel ports the power-on test
// found, 11-9 serial ports (none), 5-4 the initial video mode (10b, 80x25 colour), 2 a
// pointing device (none), 1 a coprocessor (the 486DX2's own; the others have none
// fitted), 0 floppy drives (none).
static uint16_t equipment_word(const uint16_t (&lpt)[4], bool fpu) {
    unsigned ports = 0;
    for (int i = 0; i < 3; i++) ports += lpt[i] != 0;
    return static_cast<uint16_t>(ports << 14 | 0x0020 | (fpu ? 0x0002 : 0));
}

void bios_install(Machine& m) {
    m.bios = Bios{};
    for (int v = 0; v < 256; v++)
        put(m, static_cast<uint8_t>(v), ADDR_IRET, {nullptr, iret, "iret"});
    put(m, 0x08, ADDR_INT08, {int08, nullptr, "bios int 08h"});
    put(m, 0x09, ADDR_INT09, {int09, nullptr, "bios int 09h"});
    put(m, 0x10, ADDR_INT10, {nullptr, int10, "bios int 10h"});
    put(m, 0x11, ADDR_INT11, {nullptr, int11, "bios int 11h"});
    put(m, 0x12, ADDR_INT12, {nullptr, int12, "bios int 12h"});
    put(m, 0x16, ADDR_INT16, {nullptr, int16, "bios int 16h"});
    put(m, 0x1A, ADDR_INT1A, {nullptr, int1a, "bios int 1Ah"});
    for (int v = 0x0A; v <= 0x0F; v++) {
        put(m, static_cast<uint8_t>(v), ADDR_IRQ_MASTER, {irq_master, nullptr, "bios irq"});
    }
    for (int v = 0x70; v <= 0x77; v++) {
        put(m, static_cast<uint8_t>(v), ADDR_IRQ_SLAVE, {irq_slave, nullptr, "bios irq"});
    }
    put(m, 0x71, ADDR_IRQ9, {irq9, nullptr, "bios irq 9"});

    for (int i = 0; i < 4; i++) mem_write16(m.memory, bda(0x08 + 2 * i), m.config.lpt[i]);
    mem_write16(m.memory, bda(0x10), equipment_word(m.config.lpt, m.profile->fpu));
    // the free memory DOS hands out ends at A000h, whatever --free-memory leaves below it
    // to the program and the rest of DOS: 640 KB
    mem_write16(m.memory, bda(0x13), MEMORY_TOP / 64);
    mem_write8(m.memory, bda(0x17), SHIFT_NUM);
    mem_write16(m.memory, bda(0x80), 0x1E);
    mem_write16(m.memory, bda(0x82), 0x3E);
    mem_write16(m.memory, bda(0x1A), 0x1E);
    mem_write16(m.memory, bda(0x1C), 0x1E);
    CivilTime now = rtc_now(m.rtc, m.clock.now);
    uint64_t secs = static_cast<uint64_t>(now.hour * 3600 + now.minute * 60 + now.second);
    mem_write32(m.memory, bda(0x6C), static_cast<uint32_t>(secs * TICKS_PER_DAY / 86400));
    mem_write8(m.memory, bda(0x70), 0);
}
