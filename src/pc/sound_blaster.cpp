#include "pc/sound_blaster.h"

namespace {

// Argument bytes of each command byte the DSPs of the period know (first generation and
// the later ones a program might send), so that their arguments are not taken for
// commands; every other byte takes none.
int argument_bytes(uint8_t command) {
    switch (command) {
    case 0x10: // direct output
    case 0x38: // MIDI output
    case 0x40: // time constant
    case 0xE0: // identification
    case 0xE2: // DMA test
    case 0xE4: // write test register
        return 1;
    case 0x14: // 8-bit DMA output
    case 0x16: // 2-bit ADPCM output
    case 0x17: // 2-bit ADPCM output with reference
    case 0x24: // 8-bit DMA input
    case 0x48: // block size
    case 0x74: // 4-bit ADPCM output
    case 0x75: // 4-bit ADPCM output with reference
    case 0x76: // 2.6-bit ADPCM output
    case 0x77: // 2.6-bit ADPCM output with reference
    case 0x80: // silence block
        return 2;
    default:
        return 0;
    }
}

// Start of sample n of the block in progress.
Time sample_time(const SoundBlaster& s, uint32_t n) {
    return s.run_start + static_cast<Time>(n - s.run_first) * s.period_us * PS_PER_US;
}

// The stream hears the latch while the speaker is on, the rest level while it is off.
void emit(const SoundBlaster& s, Audio& a, Time t) {
    int32_t level = s.speaker ? static_cast<int32_t>(s.level) - DSP_LEVEL_REST : 0;
    audio_set_level(a, AUDIO_SOUND_BLASTER, t, level);
}

void push_reply(SoundBlaster& s, uint8_t v) {
    if (s.read_count < DSP_READ_BUFFER) s.read_buffer[s.read_count++] = v;
}

// The block goes on from now with its next sample.
void run_from(SoundBlaster& s, Time now) {
    s.state = DSP_PLAYING;
    s.run_start = now;
    s.run_first = s.done;
}

// A command with all its argument bytes, at now.
void execute(SoundBlaster& s, Audio& a, Time now) {
    switch (s.command) {
    case 0x10:
        s.level = s.args[0];
        emit(s, a, now);
        break;
    case 0x14:
        irq_line_set(s.irq, false); // a new transfer clears an interrupt still pending
        s.length = (static_cast<uint32_t>(s.args[1]) << 8 | s.args[0]) + 1;
        s.done = 0;
        s.period_us = 256u - s.time_constant;
        run_from(s, now);
        break;
    case 0x40:
        s.time_constant = s.args[0];
        break;
    case 0xD0:
        if (s.state == DSP_PLAYING) s.state = DSP_HALTED;
        break;
    case 0xD4:
        if (s.state == DSP_HALTED) run_from(s, now);
        break;
    case 0xD1:
    case 0xD3:
        s.speaker = s.command == 0xD1;
        emit(s, a, now);
        break;
    case 0xE1:
        push_reply(s, 0x01);
        push_reply(s, 0x05);
        break;
    default:
        break;
    }
}

} // namespace

void sound_blaster_wire(SoundBlaster& s, DspDmaRead dma_read, void* ctx, IrqLine irq) {
    s.dma_read = dma_read;
    s.dma_ctx = ctx;
    s.irq = irq;
    s.irq.high = false;
}

void sound_blaster_reset(SoundBlaster& s, Time now) {
    s.reset_held = false;
    s.reply_due = TIME_NEVER;
    s.read_count = 0;
    s.read_latch = 0x00;
    s.busy_until = now;
    s.command = 0;
    s.args_wanted = 0;
    s.args_got = 0;
    s.time_constant = 0;
    s.speaker = false;
    s.level = DSP_LEVEL_REST;
    irq_line_set(s.irq, false);
    s.state = DSP_IDLE;
    s.length = 0;
    s.done = 0;
    s.period_us = 256;
    s.run_start = now;
    s.run_first = 0;
}

void sound_blaster_catch_up(SoundBlaster& s, Audio& a, Time now) {
    if (s.reply_due <= now) {
        push_reply(s, DSP_RESET_ANSWER);
        s.reply_due = TIME_NEVER;
    }
    while (s.state == DSP_PLAYING) {
        Time t = sample_time(s, s.done);
        if (t > now) break;
        if (s.done == s.length) { // the last sample's period has ended
            s.state = DSP_IDLE;
            irq_line_set(s.irq, true);
            break;
        }
        uint8_t byte;
        if (!s.dma_read(s.dma_ctx, &byte)) {
            s.state = DSP_STALLED;
            break;
        }
        s.level = byte;
        emit(s, a, t);
        s.done++;
    }
}

uint8_t sound_blaster_read(SoundBlaster& s, Time now, uint16_t offset) {
    switch (offset) {
    case 0x0A:
        if (s.read_count) {
            s.read_latch = s.read_buffer[0];
            for (int i = 1; i < s.read_count; i++) s.read_buffer[i - 1] = s.read_buffer[i];
            s.read_count--;
        }
        return s.read_latch;
    case 0x0C:
        return now < s.busy_until ? 0xFF : 0x7F;
    case 0x0E:
        irq_line_set(s.irq, false); // the read acknowledges the interrupt
        return s.read_count ? 0xFF : 0x7F;
    default:
        return 0xFF;
    }
}

void sound_blaster_write(SoundBlaster& s, Audio& a, Time now, uint16_t offset, uint8_t v) {
    if (offset == 0x06) {
        if (v & 0x01) {
            bool speaker_was_on = s.speaker;
            sound_blaster_reset(s, now); // the transfer stops, the speaker goes off
            s.reset_held = true;
            if (speaker_was_on) emit(s, a, now);
        } else if (s.reset_held) {
            s.reset_held = false;
            s.reply_due = now + DSP_RESET_REPLY_PS;
        }
        return;
    }
    if (offset != 0x0C || s.reset_held) return;
    s.busy_until = now + DSP_WRITE_BUSY_PS;
    if (s.args_wanted == 0) {
        s.command = v;
        s.args_got = 0;
        s.args_wanted = argument_bytes(v);
    } else {
        if (s.args_got < 2) s.args[s.args_got] = v;
        s.args_got++;
    }
    if (s.args_got == s.args_wanted) {
        s.args_wanted = 0;
        execute(s, a, now);
    }
}

void sound_blaster_drop_reply(SoundBlaster& s) {
    s.reply_due = TIME_NEVER;
}

void sound_blaster_dma_changed(SoundBlaster& s, Time now) {
    if (s.state == DSP_STALLED) run_from(s, now);
}

Time sound_blaster_next_event(const SoundBlaster& s) {
    Time block_end = s.state == DSP_PLAYING ? sample_time(s, s.length) : TIME_NEVER;
    return s.reply_due < block_end ? s.reply_due : block_end;
}

Time sound_blaster_next_change(const SoundBlaster& s, Time t, uint16_t offset, uint8_t mask) {
    switch (offset) {
    case 0x0A:
        return s.read_count ? t : TIME_NEVER; // a read takes the oldest byte
    case 0x0C:
        return (mask & 0x80) && t < s.busy_until ? s.busy_until : TIME_NEVER;
    default: // 0Eh changes only with the DSP's events; the other ports read FFh
        return TIME_NEVER;
    }
}
