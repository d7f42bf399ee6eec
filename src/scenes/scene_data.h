// The scenes' data (the bar table, the logo strip, the Font buffer, the fade's palette,
// the dialogue's pause and line) as a freshly loaded program has it.
#pragma once

// Called by reset_program_data.
void reset_scene_data();
