// VGA register access for test bodies, through the ports as a program makes it.
#pragma once
#include <cstdint>

#include "pc/runtime.h"

inline uint8_t crtc_read(uint8_t i) {
    outportb(0x3D4, i);
    return inportb(0x3D5);
}
// 00h to 07h take the value only with the protection (11h bit 7) lifted.
inline void crtc_write(uint8_t i, uint8_t v) {
    outportb(0x3D4, i);
    outportb(0x3D5, v);
}
inline uint8_t seq_read(uint8_t i) {
    outportb(0x3C4, i);
    return inportb(0x3C5);
}
inline void seq_write(uint8_t i, uint8_t v) {
    outportb(0x3C4, i);
    outportb(0x3C5, v);
}
// An attribute register with the display kept on (index bit 5 set); a read of 3DAh puts
// the flip-flop to "index" before, and again after.
inline uint8_t attr_read(uint8_t i) {
    inportb(0x3DA);
    outportb(0x3C0, static_cast<uint8_t>(i | 0x20));
    uint8_t v = inportb(0x3C1);
    inportb(0x3DA);
    return v;
}
inline void attr_write(uint8_t i, uint8_t v) {
    inportb(0x3DA);
    outportb(0x3C0, static_cast<uint8_t>(i | 0x20));
    outportb(0x3C0, v);
}
inline void dac_write(uint8_t i, uint8_t r, uint8_t g, uint8_t b) {
    outportb(0x3C8, i);
    outportb(0x3C9, r);
    outportb(0x3C9, g);
    outportb(0x3C9, b);
}
// All 256 DAC entries, component n (red, green, blue of entry n / 3) as component(n).
inline void dac_fill(uint8_t (*component)(int n)) {
    outportb(0x3C8, 0);
    for (int n = 0; n < 768; n++) outportb(0x3C9, component(n));
}
// The DAC as the loaders' tests set it before a load: a pattern unlike their palettes.
inline uint8_t dac_before(int n) {
    return static_cast<uint8_t>((n * 5 + 1) % 61);
}
