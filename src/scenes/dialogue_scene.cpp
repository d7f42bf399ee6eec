#include "scenes/dialogue_scene.h"

#include "toolkit/keyboard.h"
#include "toolkit/vga_ops.h"

void dialogue_scene() {
    for (;;) {
        wait_retrace();
        while (key_waiting()) {
            if (read_key() == 0x1B) return;
        }
    }
}
