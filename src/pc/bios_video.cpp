// The video BIOS's register tables: what int 10h function 00h loads into the adapter.
//
//   mode   picture                        table
//   02h    80x25 text, 16 colours          the same registers as mode 03h
//   03h    80x25 text, 720x400, 9-dot      TEXT_80X25, EGA colours in DAC 00h-3Fh
//   13h    320x200, 256 colours, 400 lines GRAPHICS_320X200, the 256-colour palette
//
// The order is the BIOS's: sequencer held in reset while Miscellaneous Output changes the
// clock, the CRTC with its protection lifted and CRTC 11h written last (so the protection
// of CRTC 00h-07h ends up on), the graphics controller, the attribute controller with the
// palette address source clear, the DAC, and finally attribute index 20h, which enables
// the display. Other modes (00h, 01h) load the 80-column text registers.
#include "pc/bios.h"
#include "pc/machine.h"

namespace {

struct ModeRegisters {
    uint8_t misc;                 // Miscellaneous Output
    uint8_t seq[4];               // sequencer 01h-04h
    uint8_t crtc[VGA_CRTC_COUNT]; // CRTC 00h-18h
    uint8_t gc[VGA_GC_COUNT];     // graphics controller 00h-08h
    uint8_t attr[VGA_ATTR_COUNT]; // attribute controller 00h-14h
};

const ModeRegisters TEXT_80X25 = {
    0x67,
    {0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const ModeRegisters GRAPHICS_320X200 = {
    0x63,
    {0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

struct Rgb {
    uint8_t r, g, b;
};

// The 64 colours of the EGA: bits 0-2 blue, green, red at two thirds, bits 3-5 the same
// at one third.
Rgb ega_colour(int i) {
    auto c = [i](int primary, int secondary) {
        return static_cast<uint8_t>(((i >> primary) & 1) * 42 + ((i >> secondary) & 1) * 21);
    };
    return {c(2, 5), c(1, 4), c(0, 3)};
}

// The 16 CGA colours: red, green, blue at two thirds, plus one third for the bright eight;
// colour 6 has its green at one third (brown).
Rgb cga_colour(int i) {
    auto c = [i](int bit) {
        return static_cast<uint8_t>(((i >> bit) & 1) * 42 + ((i >> 3) & 1) * 21);
    };
    Rgb rgb{c(2), c(1), c(0)};
    if (i == 6) rgb.g = 21;
    return rgb;
}

// The grey ramp of entries 10h-1Fh, its steps widening towards white.
constexpr uint8_t GREYS[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// Entries 20h-F7h: nine blocks of 24 hues, for three intensities (the brightest
// component at 63, 28 and 16) and, within each, three saturations (the dimmest component
// at 0, half and five sevenths of the brightest). The hues go round from blue through
// magenta, red, yellow, green and cyan back towards blue, one component at a time moving
// in four steps between the two levels; a step that falls on a half rounds down.
Rgb hue_colour(int block, int hue) {
    static constexpr uint8_t HIGH[3] = {63, 28, 16};
    int high = HIGH[block / 3];
    int low = block % 3 == 0 ? 0 : block % 3 == 1 ? high / 2 : high * 5 / 7;
    auto level = [low, high](int step) {
        return static_cast<uint8_t>(low + (step * (high - low) + 1) / 4);
    };
    int up = hue % 4, down = 4 - up;
    uint8_t h = static_cast<uint8_t>(high), l = static_cast<uint8_t>(low);
    switch (hue / 4) {
    case 0:
        return {level(up), l, h}; // blue to magenta: red rises
    case 1:
        return {h, l, level(down)}; // magenta to red: blue falls
    case 2:
        return {h, level(up), l}; // red to yellow: green rises
    case 3:
        return {level(down), h, l}; // yellow to green: red falls
    case 4:
        return {l, h, level(up)}; // green to cyan: blue rises
    default:
        return {l, level(down), h}; // cyan towards blue: green falls
    }
}

Rgb default_256_colour(int i) {
    if (i < 16) return cga_colour(i);
    if (i < 32) return {GREYS[i - 16], GREYS[i - 16], GREYS[i - 16]};
    if (i < 248) return hue_colour((i - 32) / 24, (i - 32) % 24);
    return {0, 0, 0};
}

void out_indexed(Machine& m, uint16_t port, uint8_t index, uint8_t value) {
    machine_out(m, port, index);
    machine_out(m, static_cast<uint16_t>(port + 1), value);
}

void load_registers(Machine& m, const ModeRegisters& t) {
    out_indexed(m, 0x3C4, 0x00, 0x01); // synchronous reset while the clock changes
    for (int i = 0; i < 4; i++) out_indexed(m, 0x3C4, static_cast<uint8_t>(i + 1), t.seq[i]);
    machine_out(m, 0x3C2, t.misc);
    out_indexed(m, 0x3C4, 0x00, 0x03);

    out_indexed(m, 0x3D4, 0x11, t.crtc[0x11] & 0x7F);
    for (int i = 0; i < VGA_CRTC_COUNT; i++) {
        uint8_t value = i == 0x11 ? (t.crtc[i] & 0x7F) : t.crtc[i];
        out_indexed(m, 0x3D4, static_cast<uint8_t>(i), value);
    }
    out_indexed(m, 0x3D4, 0x11, t.crtc[0x11]);

    for (int i = 0; i < VGA_GC_COUNT; i++) out_indexed(m, 0x3CE, static_cast<uint8_t>(i), t.gc[i]);

    machine_in(m, 0x3DA); // attribute flip-flop to its index state
    for (int i = 0; i < VGA_ATTR_COUNT; i++) {
        machine_out(m, 0x3C0, static_cast<uint8_t>(i));
        machine_out(m, 0x3C0, t.attr[i]);
    }
}

void load_dac(Machine& m, int count, Rgb (*colour)(int)) {
    machine_out(m, 0x3C6, 0xFF);
    machine_out(m, 0x3C8, 0x00);
    for (int i = 0; i < count; i++) {
        Rgb c = colour(i);
        machine_out(m, 0x3C9, c.r);
        machine_out(m, 0x3C9, c.g);
        machine_out(m, 0x3C9, c.b);
    }
}

} // namespace

void bios_program_vga(Machine& m, uint8_t mode) {
    if (mode == 0x13) {
        load_registers(m, GRAPHICS_320X200);
        load_dac(m, 256, default_256_colour);
    } else {
        load_registers(m, TEXT_80X25);
        load_dac(m, 64, ega_colour);
    }
    machine_in(m, 0x3DA);
    machine_out(m, 0x3C0, 0x20); // palette address source: display on
}
