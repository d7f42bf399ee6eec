// An interrupt request line as a chip sees it: a handle the board gives the chip at
// wiring, which the chip raises and lowers. The handle remembers the level it last
// drove, so the controller hears every change once and the board has nothing to keep in
// step.
#pragma once

struct IrqLine {
    void (*drive)(void* ctx, int line, bool high) = nullptr; // the board's wiring
    void* ctx = nullptr;
    int line = 0;      // the controllers' input line, 0 to 15
    bool high = false; // the level last driven
};

// Drives the line to a level; the board hears it only when the level changes.
inline void irq_line_set(IrqLine& l, bool high) {
    if (l.high == high) return;
    l.high = high;
    if (l.drive) l.drive(l.ctx, l.line, high);
}
