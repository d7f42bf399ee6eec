#include "toolkit/draw.h"

#include "pc/runtime.h"
#include "toolkit/tables.h"

namespace {

uint16_t pixel_offset(int x, int y) {
    return static_cast<uint16_t>(y * SCREEN_WIDTH + x);
}

int degree_index(int16_t d) {
    int i = d % 360;
    return i < 0 ? i + 360 : i;
}

} // namespace

uint8_t* screen() {
    return far_pointer(SCREEN_SEG, 0);
}

int16_t put_pixel(int16_t x, int16_t y, uint8_t colour) {
    if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT) return -1;
    screen()[pixel_offset(x, y)] = colour;
    return 0;
}

void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
    if (y1 > y2) {
        int16_t t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
    }
    int16_t dx = static_cast<int16_t>(x2 - x1);
    int16_t dy = static_cast<int16_t>(y2 - y1);
    int16_t x_step = 1;
    if (dx <= 0) {
        x_step = -1;
        dx = static_cast<int16_t>(-dx);
    }
    if (dx > dy) {
        line_x_major(x1, y1, dx, dy, x_step, colour);
    } else {
        line_y_major(x1, y1, dx, dy, x_step, colour);
    }
}

void line_x_major(int16_t x, int16_t y, int16_t dx, int16_t dy, int16_t x_step, uint8_t colour) {
    uint8_t* s = screen();
    int inc_e = 2 * dy;
    int inc_ne = 2 * dy - 2 * dx;
    int d = 2 * dy - dx;
    int px = x;
    int py = y;
    s[pixel_offset(px, py)] = colour;
    for (int i = 0; i < dx; i++) {
        if (d >= 0) {
            py++;
            d += inc_ne;
        } else {
            d += inc_e;
        }
        px += x_step;
        s[pixel_offset(px, py)] = colour;
    }
}

void line_y_major(int16_t x, int16_t y, int16_t dx, int16_t dy, int16_t x_step, uint8_t colour) {
    uint8_t* s = screen();
    int inc_e = 2 * dx;
    int inc_ne = 2 * dx - 2 * dy;
    int d = 2 * dx - dy;
    int px = x;
    int py = y;
    s[pixel_offset(px, py)] = colour;
    for (int i = 0; i < dy; i++) {
        if (d >= 0) {
            px += x_step;
            d += inc_ne;
        } else {
            d += inc_e;
        }
        py++;
        s[pixel_offset(px, py)] = colour;
    }
}

int32_t sine(int16_t d) {
    return sine_table[degree_index(d)];
}

int32_t cosine(int16_t d) {
    return cosine_table[degree_index(d)];
}

void shift_rows_left(int16_t first_row, int16_t row_count, int16_t shift) {
    uint8_t* s = screen();
    int count = row_count * SCREEN_WIDTH - shift;
    uint16_t to = pixel_offset(0, first_row);
    uint16_t from = static_cast<uint16_t>(to + shift);
    for (int i = 0; i < count; i++) {
        s[to] = s[from];
        to++;
        from++;
    }
}
