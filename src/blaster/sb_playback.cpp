#include "blaster/sb_playback.h"

#include "blaster/sb_detect.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"

uint16_t sb_irq_was_masked = 0;

void dsp_wait() {
    inportb_while(static_cast<uint16_t>(out_port + DSP_WRITE), DSP_BUSY, DSP_BUSY);
}

void dsp_write(uint8_t v) {
    dsp_wait();
    outportb(static_cast<uint16_t>(out_port + DSP_WRITE), v);
}

void dsp_set_rate(uint16_t rate) {
    int32_t time_constant = 256 - 1000000 / static_cast<int32_t>(rate);
    dsp_write(DSP_TIME_CONSTANT);
    dsp_write(static_cast<uint8_t>(time_constant & 0xFF));
}

void dsp_start_output(uint16_t length) {
    uint16_t last = static_cast<uint16_t>(length - 1);
    dsp_write(DSP_DMA_OUTPUT);
    dsp_write(static_cast<uint8_t>(last & 0xFF));
    dsp_write(static_cast<uint8_t>(last >> 8));
}

void dma_set_address(uint16_t segment, uint16_t offset) {
    outportb(DMA_CH1_ADDRESS, static_cast<uint8_t>(offset & 0xFF));
    outportb(DMA_CH1_ADDRESS, static_cast<uint8_t>(offset >> 8));
    outportb(DMA_CH1_PAGE, static_cast<uint8_t>(segment >> 12));
}

void dma_set_count(uint16_t length) {
    uint16_t last = static_cast<uint16_t>(length - 1);
    outportb(DMA_CH1_COUNT, static_cast<uint8_t>(last & 0xFF));
    outportb(DMA_CH1_COUNT, static_cast<uint8_t>(last >> 8));
}

void sb_start_block() {
    inportb(static_cast<uint16_t>(out_port + DSP_READ_STATUS));
    outportb(DMA_SINGLE_MASK, DMA_MASK_CHANNEL1);
    outportb(DMA_CLEAR_FLIP_FLOP, 0x00);
    outportb(DMA_MODE, DMA_MODE_PLAY);
    dma_set_address(premix_seg[play_pattern], 0);
    dma_set_count(premix_len[play_pattern]);
    outportb(DMA_SINGLE_MASK, DMA_UNMASK_CHANNEL1);
    dsp_set_rate(MIX_RATE);
    dsp_start_output(premix_len[play_pattern]);
}

void sb_block_done() {
    advance_order();
    sb_start_block();
    end_of_interrupt();
}

void sb_start_playback() {
    dsp_write(DSP_SPEAKER_ON);
    sb_start_block();
    sb_irq_was_masked = irq_masked(sb_irq);
    set_irq_enabled(sb_irq, 1);
    dos_set_vector(static_cast<uint8_t>(IRQ_VECTOR_BASE + sb_irq),
                   code_address(sb_block_done, "sb_block_done"));
}

void sb_stop_playback() {
    set_irq_enabled(sb_irq, 0);
    dos_set_vector(static_cast<uint8_t>(IRQ_VECTOR_BASE + sb_irq), saved_sound_vector);
    dsp_write(DSP_SPEAKER_OFF);
    outportb(DMA_SINGLE_MASK, DMA_MASK_CHANNEL1);
    sb_reset(out_port);
    if (!sb_irq_was_masked) set_irq_enabled(sb_irq, 1);
}
