#include "blaster/sb_detect.h"

#include <cstdio>

#include "blaster/sb_playback.h"
#include "pc/runtime.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"

uint16_t sb_irq = 0;
const uint16_t sb_irq_candidates[4] = {2, 3, 5, 7};
volatile uint16_t sb_irq_fired = 0;

namespace {

constexpr uint16_t SB_FIRST_PORT = 0x210;
constexpr uint16_t SB_LAST_PORT = 0x260;
constexpr uint16_t SB_PORT_STEP = 0x10;
constexpr int RESET_ATTEMPTS = 100;
constexpr uint16_t PROBE_SEGMENT = 0x9000;
constexpr uint16_t PROBE_RATE = 10000;
constexpr unsigned PROBE_MS = 100;

} // namespace

uint16_t sb_reset(uint16_t port) {
    for (int attempt = 0; attempt < RESET_ATTEMPTS; attempt++) {
        outportb(static_cast<uint16_t>(port + DSP_RESET), 0x01);
        dos_delay(2);
        outportb(static_cast<uint16_t>(port + DSP_RESET), 0x00);
        dos_delay(2);
        if (inportb(static_cast<uint16_t>(port + DSP_READ_DATA)) == DSP_READY) return 1;
    }
    return 0;
}

void sb_detect() {
    uint16_t lines[4];
    for (int i = 0; i < 4; i++) lines[i] = sb_irq_candidates[i];

    uint16_t found = 0;
    for (uint16_t port = SB_FIRST_PORT; port <= SB_LAST_PORT; port += SB_PORT_STEP) {
        if (sb_reset(port)) {
            found = port;
            break;
        }
    }
    if (!found) {
        dos_write_text("SB not found!\n");
        dos_exit(0);
    }
    char text[32];
    std::snprintf(text, sizeof text, "SB found at %Xh\n", found);
    dos_write_text(text);
    out_port = found;

    uint16_t line = 0;
    for (uint16_t candidate : lines) {
        if (sb_probe_irq(candidate)) {
            line = candidate;
            break;
        }
    }
    if (!line) {
        dos_write_text("IRQ not available!\n");
        dos_exit(0);
    }
    std::snprintf(text, sizeof text, "IRQ number is %d\n\n", line);
    dos_write_text(text);
    sb_irq = line;
    sb_reset(out_port);
}

uint16_t sb_probe_irq(uint16_t line) {
    uint8_t vector = static_cast<uint8_t>(IRQ_VECTOR_BASE + line);
    saved_sound_vector = dos_get_vector(vector);
    sb_reset(out_port);
    dsp_write(DSP_SPEAKER_ON);
    uint16_t was_masked = irq_masked(line);
    set_irq_enabled(line, 1);
    dos_set_vector(vector, code_address(sb_probe_handler, "sb_probe_handler"));
    sb_probe_transfer();
    dos_delay(PROBE_MS);
    dsp_write(DSP_SPEAKER_OFF);
    outportb(DMA_SINGLE_MASK, DMA_MASK_CHANNEL1);
    dos_set_vector(vector, saved_sound_vector);
    if (was_masked) set_irq_enabled(line, 0);
    return sb_irq_fired;
}

void sb_probe_handler() {
    inportb(static_cast<uint16_t>(out_port + DSP_READ_STATUS));
    sb_irq_fired = 1;
    end_of_interrupt();
}

void sb_probe_transfer() {
    outportb(DMA_SINGLE_MASK, DMA_MASK_CHANNEL1);
    outportb(DMA_CLEAR_FLIP_FLOP, 0x00);
    outportb(DMA_MODE, DMA_MODE_PLAY);
    dma_set_address(PROBE_SEGMENT, 0);
    dma_set_count(1);
    outportb(DMA_SINGLE_MASK, DMA_UNMASK_CHANNEL1);
    dsp_set_rate(PROBE_RATE);
    dsp_start_output(1);
}

void reset_blaster_data() {
    sb_irq = 0;
    sb_irq_fired = 0;
    sb_irq_was_masked = 0;
}
