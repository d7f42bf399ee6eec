#include "driver/shutdown.h"

#include "blaster/sb_playback.h"
#include "driver/loading.h"
#include "music/playback.h"
#include "pc/runtime.h"
#include "toolkit/hw_ports.h"
#include "toolkit/show_state.h"
#include "toolkit/vga_ops.h"

uint16_t bcd_to_binary(uint16_t b) {
    return static_cast<uint16_t>((b >> 4) * 10 + (b & 0x0F));
}

// The time is read before the date and set after it. When the BIOS reports with the
// carry flag that the clock cannot be read, the DOS clock is left alone.
void resync_clock() {
    Regs time{};
    time.h.ah = 0x02;
    int86(CLOCK_BIOS, &time, &time);
    if (time.x.cflag) return;
    time.h.ch = static_cast<uint8_t>(bcd_to_binary(time.h.ch));
    time.h.cl = static_cast<uint8_t>(bcd_to_binary(time.h.cl));
    time.h.dh = static_cast<uint8_t>(bcd_to_binary(time.h.dh));
    time.h.dl = 0;

    Regs date{};
    date.h.ah = 0x04;
    int86(CLOCK_BIOS, &date, &date);
    if (date.x.cflag) return;
    uint16_t year =
        static_cast<uint16_t>(bcd_to_binary(date.h.ch) * 100 + bcd_to_binary(date.h.cl));
    uint8_t month = static_cast<uint8_t>(bcd_to_binary(date.h.dh));
    uint8_t day = static_cast<uint8_t>(bcd_to_binary(date.h.dl));
    date.x.cx = year;
    date.h.dh = month;
    date.h.dl = day;

    date.h.ah = 0x2B;
    int86(DOS_SERVICES, &date, &date);
    time.h.ah = 0x2D;
    int86(DOS_SERVICES, &time, &time);
}

namespace {

// The system timer's own rate: a divisor of 0, which the timer counts as 65536, as the
// BIOS set it at power-on (FFFFh would run the BIOS clock fast by 1 part in 65536).
void give_timer_back() {
    outportb(PIT_CHANNEL0, 0x00);
    outportb(PIT_CHANNEL0, 0x00);
    outportb(PIT_CONTROL, PIT_LATCH_CHANNEL0);
}

} // namespace

// The timer and vector 8, or the card and its line, are given back only when the tune
// took them (an empty song plays nothing); the DOS clock is set again for either timer
// device. The card's line ends with the mask it had before playback.
void shutdown_show() {
    set_text_mode();
    switch (sound_device) {
    case SOUND_DAC:
        if (playback_started) {
            give_timer_back();
            dos_set_vector(TIMER_VECTOR, saved_sound_vector);
        }
        resync_clock();
        break;
    case SOUND_SPEAKER:
        if (playback_started) {
            give_timer_back();
            dos_set_vector(TIMER_VECTOR, saved_sound_vector);
            speaker_gate_off();
        }
        resync_clock();
        break;
    case SOUND_BLASTER:
        if (playback_started) sb_stop_playback();
        break;
    default:
        break;
    }
    dos_write_text("\nOh what fun it is to ride in a one horse open sleigh!\n");
}
