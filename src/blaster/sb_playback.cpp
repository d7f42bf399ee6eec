#include "blaster/sb_playback.h"

#include "blaster/sb_detect.h"
#include "driver/setup_dialogue.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"

uint16_t sb_irq_was_masked = 0;

void dsp_wait() {
    inportb_while(static_cast<uint16_t>(out_port + DSP_WRITE), 0x80, 0x80);
}

void dsp_write(uint8_t v) {
    dsp_wait();
    outportb(static_cast<uint16_t>(out_port + DSP_WRITE), v);
}

void dsp_set_rate(uint16_t rate) {
    int32_t time_constant = 256 - 1000000 / static_cast<int32_t>(rate);
    dsp_write(0x40);
    dsp_write(static_cast<uint8_t>(time_constant & 0xFF));
}

void dsp_start_output(uint16_t length) {
    uint16_t last = static_cast<uint16_t>(length - 1);
    dsp_write(0x14);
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
    outportb(0x20, 0x20);
}
