#include "assets/picture.h"

#include <cstring>

#include "pc/runtime.h"
#include "toolkit/draw.h"
#include "toolkit/vga_ops.h"

namespace {

constexpr uint32_t IFF_LAST_MARKER_OFFSET = 64000;
constexpr uint32_t IFF_CHUNK_DATA = 8; // marker and length field
constexpr int PALETTE_ENTRIES = 256;

// A file read whole into a block of its own.
struct FileBlock {
    uint16_t seg;    // the block, length + 1 bytes
    uint16_t length; // the file's length, low 16 bits
};

// Opens path and reads it whole into a new block. 0, or -1 (nothing left open or
// allocated) when it cannot be opened, no block is free or the read falls short.
int read_whole_file(const char* path, FileBlock* file) {
    uint16_t handle;
    if (dos_open(path, &handle) != 0) return -1;
    int32_t length = dos_file_length(handle);
    if (length < 0) {
        dos_close(handle);
        return -1;
    }
    file->length = static_cast<uint16_t>(length);
    file->seg = dos_allocate(static_cast<uint16_t>((file->length + 1u + 15u) / 16u));
    if (file->seg == 0) {
        dos_close(handle);
        return -1;
    }
    uint16_t got = 0;
    if (dos_read(handle, FarPtr{file->seg, 0}, file->length, &got) != 0 || got != file->length) {
        dos_free(file->seg);
        dos_close(handle);
        return -1;
    }
    dos_close(handle);
    return 0;
}

// Unpacks PackBits data of size bytes into the window from offset 0 until 64000 pixels
// are out or the data ends; a run cut short by the end of the data is written as far as
// it goes.
void unpack_packbits(const uint8_t* data, uint32_t size) {
    uint8_t* s = screen();
    uint16_t out = 0;
    uint32_t in = 0;
    while (out < PICTURE_PIXELS && in < size) {
        int8_t c = static_cast<int8_t>(data[in++]);
        uint16_t run_start = out;
        if (c >= 0) {
            for (int k = 0; k <= c && in < size; k++) s[out++] = data[in++];
        } else if (c != -128) {
            if (in == size) break;
            uint8_t value = data[in++];
            for (int k = 0; k < 1 - c; k++) s[out++] = value;
        }
        charge_work(WORK_DECODE_BYTE, static_cast<uint16_t>(out - run_start));
    }
}

// The first offset from 1 to 64000 at which the four bytes of marker stand within the
// file, or 0.
uint32_t find_marker(const uint8_t* data, uint16_t length, const char* marker) {
    for (uint32_t k = 1; k <= IFF_LAST_MARKER_OFFSET && k + 4 <= length; k++) {
        if (std::memcmp(data + k, marker, 4) == 0) return k;
    }
    return 0;
}

} // namespace

int16_t load_picture(const char* path) {
    FileBlock file;
    if (read_whole_file(path, &file) != 0) return -1;
    const uint8_t* data = far_pointer(file.seg, 0);
    if (file.length <= PICTURE_PALETTE_BYTES) {
        set_dac_block(0, data, file.length);
    } else {
        set_dac_block(0, data, PICTURE_PALETTE_BYTES);
        unpack_packbits(data + PICTURE_PALETTE_BYTES, file.length - PICTURE_PALETTE_BYTES);
    }
    dos_free(file.seg);
    return 0;
}

int16_t load_iff_picture(const char* path) {
    FileBlock file;
    if (read_whole_file(path, &file) != 0) return -1;
    const uint8_t* data = far_pointer(file.seg, 0);

    uint32_t cmap = find_marker(data, file.length, "CMAP");
    if (cmap == 0) {
        dos_free(file.seg);
        return -1;
    }
    uint32_t in = cmap + IFF_CHUNK_DATA;
    for (int e = 0; e < PALETTE_ENTRIES && in + 3 <= file.length; e++, in += 3) {
        set_dac_color(static_cast<uint16_t>(e), data[in] / 4, data[in + 1] / 4, data[in + 2] / 4);
    }

    uint32_t body = find_marker(data, file.length, "BODY");
    if (body == 0) {
        dos_free(file.seg);
        return -1;
    }
    if (body + IFF_CHUNK_DATA < file.length) {
        unpack_packbits(data + body + IFF_CHUNK_DATA, file.length - (body + IFF_CHUNK_DATA));
    }
    dos_free(file.seg);
    return 0;
}

int16_t load_raw_picture(const char* path) {
    uint16_t handle;
    if (dos_open(path, &handle) != 0) return -1;
    uint16_t palette = dos_allocate(PICTURE_PALETTE_BYTES / 16);
    if (palette == 0) {
        dos_close(handle);
        return -1;
    }
    uint16_t got = 0;
    if (dos_read(handle, FarPtr{palette, 0}, PICTURE_PALETTE_BYTES, &got) != 0) got = 0;
    set_dac_block(0, far_pointer(palette, 0), got);
    dos_free(palette);
    if (got == PICTURE_PALETTE_BYTES) {
        dos_read(handle, FarPtr{SCREEN_SEG, 0}, PICTURE_PIXELS, &got);
    }
    dos_close(handle);
    return 0;
}
