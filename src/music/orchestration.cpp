#include "music/orchestration.h"

#include <cstring>

#include "assets/font.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"

uint16_t premix_block = 0;
uint16_t premix_seg[MAX_PATTERNS];
uint16_t premix_len[MAX_PATTERNS];

FarPtr normalize_address(uint16_t segment, uint16_t offset) {
    return FarPtr{static_cast<uint16_t>(segment + (offset >> 4)),
                  static_cast<uint16_t>(offset & 0x0F)};
}

uint16_t align_window(FarPtr address) {
    FarPtr n = normalize_address(address.seg, address.off);
    uint32_t seg = (n.seg & 0xF000u) + WINDOW_PARAGRAPHS;
    return seg > LAST_WINDOW_SEG ? 0 : static_cast<uint16_t>(seg);
}

// The block is one window larger than the windows it holds, so that they still fit
// once its start is moved up to the next 64 KB boundary.
void reserve_premix_windows() {
    uint16_t windows = pattern_count > FONT_WINDOW + 1 ? pattern_count : FONT_WINDOW + 1;
    premix_block = dos_allocate(static_cast<uint16_t>((windows + 1) * WINDOW_PARAGRAPHS));
    uint16_t first = premix_block ? align_window(FarPtr{premix_block, 0}) : 0;
    if (!first) {
        dos_write_text("Out of memory!\n");
        dos_exit(0);
    }
    for (uint16_t k = 0; k < windows; k++) {
        premix_seg[k] = static_cast<uint16_t>(first + k * WINDOW_PARAGRAPHS);
    }
    font_read_buffer = FarPtr{premix_seg[FONT_WINDOW], 0};
    font_read_buffer_size = FONT_READ_BYTES;
}

void render_pattern(uint16_t k) {
    premix_pattern(k);
    premix_len[k] = premix_count;
    dos_free(pattern_data[k].seg);
    pattern_data[k] = FarPtr{0, 0};
}

void reset_music_data() {
    reset_module_data();
    reset_play_state();
    premix_block = 0;
    std::memset(premix_seg, 0, sizeof premix_seg);
    std::memset(premix_len, 0, sizeof premix_len);
    premix_count = 0;
    tune_speed = START_SPEED;
}
