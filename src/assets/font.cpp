#include "assets/font.h"

#include "pc/runtime.h"
#include "toolkit/hw_ports.h"
#include "toolkit/vga_ops.h"

uint16_t glyph_offset[FONT_GLYPHS];
FarPtr font_read_buffer = {0, 0};
uint16_t font_read_buffer_size = 0;

namespace {

constexpr uint8_t FONT_FIRST_COLOUR = 0xF0; // DAC entry of colour 0
constexpr uint16_t PALETTE_BYTES = 48;      // 16 colours x red, green, blue
constexpr uint16_t PIXELS_START = 1 + PALETTE_BYTES;
constexpr uint16_t STREAM_BUFFER_SIZE = 512;

bool valid_edge(int n) {
    return n >= 1 && n <= FONT_MAX_EDGE;
}

uint8_t& font_byte(FarPtr font, uint16_t pos) {
    return far_byte(font.seg, static_cast<uint16_t>(font.off + pos));
}

uint16_t glyph_pixels(uint8_t n) {
    return static_cast<uint16_t>(n * n * FONT_GLYPHS);
}

void set_glyph_offsets(uint8_t n) {
    for (int g = 0; g < FONT_GLYPHS; g++) {
        glyph_offset[g] = static_cast<uint16_t>(g * n * n + 1);
    }
}

// Builds the Font from the length bytes of a font file at file, whose edge byte has
// been checked: the edge, DAC entries 240 to 255 (as many as the file holds), the runs
// unpacked from Font position 1, and glyph_offset. Waits for a retrace before the
// colours when asked to. Reads nothing past the file's bytes.
void decode_font(const uint8_t* file, uint16_t length, FarPtr font, bool after_retrace) {
    uint8_t n = file[0];
    font_byte(font, 0) = n;
    if (after_retrace) wait_retrace();
    set_dac_block(FONT_FIRST_COLOUR, file + 1,
                  static_cast<uint16_t>(length - 1 < PALETTE_BYTES ? length - 1 : PALETTE_BYTES));

    uint16_t total = glyph_pixels(n);
    uint16_t written = 0;
    for (uint32_t in = PIXELS_START; in < length && written < total; in++) {
        uint8_t run = file[in];
        uint8_t value = static_cast<uint8_t>(FONT_FIRST_COLOUR | (run & 0x0F));
        for (int k = run >> 4; k > 0 && written < total; k--) {
            written++;
            font_byte(font, written) = value;
        }
    }
    charge_work(WORK_DECODE_BYTE, written);
    set_glyph_offsets(n);
}

// A read-only byte stream over a DOS file, refilled a buffer block at a time.
struct ByteStream {
    uint16_t handle; // DOS file handle
    uint16_t seg;    // the buffer block
    uint16_t pos;    // next byte in the buffer
    uint16_t count;  // bytes in the buffer
    bool at_end;     // the file has no more bytes
};

// The next byte of the stream, or -1 at the end of the file.
int stream_get(ByteStream& s) {
    if (s.pos == s.count) {
        uint16_t got = 0;
        if (s.at_end || dos_read(s.handle, FarPtr{s.seg, 0}, STREAM_BUFFER_SIZE, &got) != 0 ||
            got == 0) {
            s.at_end = true;
            return -1;
        }
        s.pos = 0;
        s.count = got;
    }
    return far_byte(s.seg, s.pos++);
}

// Puts back the byte stream_get has just returned.
void stream_unget(ByteStream& s) {
    s.pos--;
}

bool is_blank(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal integer as a C library's "%d" does: white space, an optional sign,
// then digits up to the first byte that is not one, which stays in the stream. False
// when no digit comes. Numbers beyond 16 bits are held at 32767.
bool scan_decimal(ByteStream& s, int* value) {
    int c = stream_get(s);
    while (is_blank(c)) c = stream_get(s);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = stream_get(s);
    }
    if (!is_digit(c)) {
        if (c >= 0) stream_unget(s);
        return false;
    }
    int v = 0;
    while (is_digit(c)) {
        v = v * 10 + (c - '0');
        if (v > 32767) v = 32767;
        c = stream_get(s);
    }
    if (c >= 0) stream_unget(s);
    *value = negative ? -v : v;
    return true;
}

// The text-header font read from an open stream; 0 or -1 as load_font_text.
int16_t read_text_font(ByteStream& s, FarPtr font) {
    int n = 0;
    if (!scan_decimal(s, &n) || !valid_edge(n)) return -1;
    font_byte(font, 0) = static_cast<uint8_t>(n);

    outportb(DAC_WRITE_INDEX, FONT_FIRST_COLOUR);
    for (int i = 0; i < PALETTE_BYTES; i++) {
        int c = stream_get(s);
        if (c < 0) break;
        outportb(DAC_DATA, static_cast<uint8_t>(c));
    }

    uint16_t total = glyph_pixels(static_cast<uint8_t>(n));
    uint16_t written = 0;
    while (written < total) {
        int count = stream_get(s);
        if (count < 0) break;
        int value = stream_get(s);
        if (value < 0) break;
        for (; count > 0 && written < total; count--) {
            written++;
            font_byte(font, written) = static_cast<uint8_t>(value);
        }
    }
    charge_work(WORK_DECODE_BYTE, written);
    set_glyph_offsets(static_cast<uint8_t>(n));
    return 0;
}

} // namespace

int16_t load_font_shared(const char* path, FarPtr font) {
    uint16_t handle;
    if (dos_open(path, &handle) != 0) return -1;
    int32_t length = dos_file_length(handle);
    uint16_t count = length < 0 ? 0 : static_cast<uint16_t>(length);
    if (count > font_read_buffer_size) count = font_read_buffer_size;
    uint16_t got = 0;
    if (count > 0 && dos_read(handle, font_read_buffer, count, &got) != 0) got = 0;
    dos_close(handle);

    const uint8_t* file = far_pointer(font_read_buffer);
    if (got == 0 || !valid_edge(file[0])) return -1;
    decode_font(file, got, font, true);
    return 0;
}

int16_t load_font(const char* path, FarPtr font) {
    uint16_t handle;
    if (dos_open(path, &handle) != 0) return -1;
    int32_t length = dos_file_length(handle);
    uint16_t count = length < 0 ? 0 : static_cast<uint16_t>(length);
    uint16_t seg = dos_allocate(static_cast<uint16_t>((count + 1u + 15u) / 16u));
    if (seg == 0) {
        dos_close(handle);
        return -1;
    }
    uint16_t got = 0;
    if (count > 0 && dos_read(handle, FarPtr{seg, 0}, count, &got) != 0) got = 0;
    dos_close(handle);

    const uint8_t* file = far_pointer(seg, 0);
    if (got == 0 || !valid_edge(file[0])) {
        dos_free(seg);
        return -1;
    }
    decode_font(file, got, font, false);
    dos_free(seg);
    return 0;
}

int16_t load_font_text(const char* path, FarPtr font) {
    ByteStream s{};
    if (dos_open(path, &s.handle) != 0) return -1;
    s.seg = dos_allocate(STREAM_BUFFER_SIZE / 16);
    if (s.seg == 0) {
        dos_close(s.handle);
        return -1;
    }
    int16_t result = read_text_font(s, font);
    dos_free(s.seg);
    dos_close(s.handle);
    return result;
}

uint16_t font_image_size(uint16_t n) {
    return static_cast<uint16_t>(static_cast<uint32_t>(n) * n * FONT_GLYPHS + 2u);
}

void reset_assets_data() {
    font_read_buffer = FarPtr{0, 0};
    font_read_buffer_size = 0;
}
