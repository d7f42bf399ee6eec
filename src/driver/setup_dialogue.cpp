#include "driver/setup_dialogue.h"

#include <cstring>

#include "blaster/sb_detect.h"
#include "pc/runtime.h"
#include "toolkit/keyboard.h"

char port_entry[10];

namespace {

const char* const SOUND_MENU[] = {
    "\n-Quillfern 1 intro by Vrask & Trellum-\n",
    "Specify your sound hardware:\n",
    "1   - PC speaker    (...)\n",
    "2   - D/A converter (YEAAAH!)\n",
    "3   - SoundBlaster  (Joo)\n",
    "4   - No sound      (Shame...)\n",
    "ESC - Get outta here!\n\n",
};

const char* const PORT_MENU[] = {
    "Where is your converter??\n",
    "1-4  - In LPTx\n",
    "5    - In user defined port\n",
    "ESC  - In the Hell (=Get outta here!)\n\n",
};

uint8_t upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// The converter's port, from the LPT table or typed; false when ESC ends the program.
void port_menu() {
    for (const char* t : PORT_MENU) dos_write_text(t);
    for (;;) {
        uint8_t k = read_key();
        if (k >= '1' && k <= '4') {
            out_port = parallel_port_base(k - '0');
            return;
        }
        if (k == '5') break;
        if (k == KEY_ESC) dos_exit(0);
    }
    dos_write_text("\nGive the port number (hex): ");
    dos_read_line(port_entry, sizeof port_entry);
    out_port = parse_hex_port(port_entry);
    dos_write_text("\n");
}

} // namespace

uint16_t parse_hex_port(const char* text) {
    if (std::strlen(text) > 4) return 0;
    uint16_t value = 0;
    for (const char* p = text; *p; p++) {
        uint8_t c = upper(static_cast<uint8_t>(*p));
        uint16_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break; // the digits before it are the value
        }
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

void setup_dialogue() {
    for (const char* t : SOUND_MENU) dos_write_text(t);
    for (bool chosen = false; !chosen;) {
        switch (read_key()) {
        case '1':
            sound_device = SOUND_SPEAKER;
            chosen = true;
            break;
        case '2':
            sound_device = SOUND_DAC;
            port_menu();
            chosen = true;
            break;
        case '3':
            sound_device = SOUND_BLASTER;
            sb_detect();
            chosen = true;
            break;
        case '4':
            sound_device = SOUND_NONE;
            chosen = true;
            break;
        case KEY_ESC:
            dos_write_text("Zuz and Zov say bye-bye.\n");
            dos_exit(0);
        default:
            break;
        }
    }
    dos_write_text("Is your AT _REALLY_ slow (<10 MHz) Y/N? \n");
    for (;;) {
        uint8_t k = upper(read_key());
        if (k == KEY_ESC) {
            dos_write_text("Bye-bye\n");
            dos_exit(0);
        }
        if (k == 'N') {
            sync_to_retrace = 1;
            return;
        }
        if (k == 'Y') {
            sync_to_retrace = 0;
            return;
        }
    }
}
