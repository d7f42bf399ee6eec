#include "scenes/scene_data.h"

#include <cstring>

#include "scenes/dialogue_scene.h"
#include "scenes/fade.h"
#include "scenes/scroller_setup.h"

void reset_scene_data() {
    std::memset(bar_table, 0, sizeof bar_table);
    std::memset(fade_palette, 0, sizeof fade_palette);
    logo_strip = FarPtr{0, 0};
    font_buffer = FarPtr{0, 0};
    dialogue_pause = 3;
    dialogue_index = -1;
}
