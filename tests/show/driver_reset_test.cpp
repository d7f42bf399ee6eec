// reset_program_data: every folder's data back to what a freshly loaded program has, so
// that a second run of the show in one process runs as the first.
#include <gtest/gtest.h>

#include <vector>

#include "assets/font.h"
#include "blaster/sb_detect.h"
#include "blaster/sb_playback.h"
#include "driver/loading.h"
#include "driver/setup_dialogue.h"
#include "driver/show.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "scenes/dialogue_scene.h"
#include "scenes/fade.h"
#include "scenes/scroller_setup.h"
#include "toolkit/keyboard.h"
#include "toolkit/random.h"
#include "toolkit/show_state.h"

namespace {

// Takes the next n numbers from the shared generator, which moves on with each call, so two lists
// compare equal only if both start from the same generator state.
std::vector<uint16_t> draws(int n) {
    std::vector<uint16_t> v;
    for (int i = 0; i < n; i++) v.push_back(random_number());
    return v;
}

// What the last run left, in every folder.
void dirty_everything() {
    sound_device = SOUND_BLASTER;
    out_port = 0x220;
    sync_to_retrace = 1;
    saved_sound_vector = FarPtr{0x1234, 0x5678};
    // One element stands for the whole array, here and for the arrays below; the test's check has
    // to read the same index that is dirtied here.
    text_colours[44] = 63;
    scan_latch = SCAN_ESC;
    font_read_buffer = FarPtr{0x9000, 0};
    font_read_buffer_size = 18000;
    bar_table[0] = 50;
    fade_palette[767] = 1;
    logo_strip = FarPtr{0x3000, 0};
    font_buffer = FarPtr{0x4000, 0};
    // Zero is the dirty value here, because a fresh program holds 3.
    dialogue_pause = 0;
    dialogue_index = 197;
    premix_block = 0x2000;
    premix_seg[9] = 0x9000;
    premix_len[0] = 65280;
    premix_count = 7;
    tune_speed = 3;
    play_pos = 5;
    play_order = 6;
    play_pattern = 7;
    sb_irq = 7;
    sb_irq_fired = 1;
    sb_irq_was_masked = 1;
    port_entry[0] = '3';
    saved_keyboard_vector = FarPtr{0xF000, 0xE987};
    playback_started = 1;
    // The numbers are thrown away; the call is there to move the generator on, so that only a
    // reset can bring the first sequence back.
    draws(1000);
}

TEST(ShowReset, EveryFolderStartsAsAFreshProgram) {
    // Tests that ran earlier in this process may have left their own values, so the reference
    // sequence is drawn after a reset too.
    reset_program_data();
    const std::vector<uint16_t> first_run = draws(20);
    dirty_everything();
    reset_program_data();
    // the fade and the reveal orders of a second run draw the same numbers as the first
    EXPECT_EQ(draws(20), first_run);

    dirty_everything();
    reset_program_data();
    // EXPECT lets the test go on after a mismatch, so one run names each variable that kept its
    // old value.
    EXPECT_EQ(sound_device, SOUND_NONE);
    EXPECT_EQ(out_port, 0);
    EXPECT_EQ(sync_to_retrace, 0);
    EXPECT_EQ(saved_sound_vector, (FarPtr{0, 0}));
    EXPECT_EQ(text_colours[44], 0);
    EXPECT_EQ(scan_latch, 0);
    EXPECT_EQ(font_read_buffer, (FarPtr{0, 0}));
    EXPECT_EQ(font_read_buffer_size, 0);
    EXPECT_EQ(bar_table[0], 0);
    EXPECT_EQ(fade_palette[767], 0);
    EXPECT_EQ(logo_strip, (FarPtr{0, 0}));
    EXPECT_EQ(font_buffer, (FarPtr{0, 0}));
    // This and the index below start at values other than zero, so clearing the memory alone would
    // not pass.
    EXPECT_EQ(dialogue_pause, 3);
    EXPECT_EQ(dialogue_index, -1);
    EXPECT_EQ(premix_block, 0);
    EXPECT_EQ(premix_seg[9], 0);
    EXPECT_EQ(premix_len[0], 0);
    EXPECT_EQ(premix_count, 0);
    EXPECT_EQ(tune_speed, START_SPEED);
    EXPECT_EQ(play_pos, 0);
    EXPECT_EQ(play_order, 0);
    EXPECT_EQ(play_pattern, 0);
    EXPECT_EQ(sb_irq, 0);
    EXPECT_EQ(sb_irq_fired, 0);
    EXPECT_EQ(sb_irq_was_masked, 0);
    EXPECT_EQ(port_entry[0], 0);
    EXPECT_EQ(saved_keyboard_vector, (FarPtr{0, 0}));
    EXPECT_EQ(playback_started, 0);
}

} // namespace
