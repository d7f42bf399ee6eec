#include "pc/machine.h"

#include <algorithm>
#include <cctype>

Machine* g_machine_current = nullptr;

namespace {

// Power-on interrupt masks of a DOS machine without disks: the timer, the keyboard, the
// cascade, and on the second controller IRQ 9 (the bus's IRQ 2 pin, which the firmware
// redirects to vector 0Ah), the coprocessor and the hard disk lines open.
constexpr uint8_t POWER_ON_MASTER_MASK = 0xB8;
constexpr uint8_t POWER_ON_SLAVE_MASK = 0x9D;

constexpr int SB_DMA_CHANNEL = 1; // the card's DMA channel
constexpr uint16_t SB_PORTS = 16; // base + 00h to 0Fh

void reschedule_pit(Machine& m) {
    clock_schedule(m.clock, EV_PIT0, pit_next_edge(m.pit, m.clock.now));
}

void reschedule_keyboard(Machine& m) {
    clock_schedule(m.clock, EV_KEYBOARD, keyboard_next_event(m.keyboard, m.clock.now));
}

void reschedule_key_script(Machine& m) {
    if (m.key_next < m.key_schedule.size()) {
        clock_schedule(m.clock, EV_KEY_SCHEDULE, m.key_schedule[m.key_next].at);
    } else {
        clock_cancel(m.clock, EV_KEY_SCHEDULE);
    }
}

// Brings the speaker up to now under the inputs in force; the board calls it before every
// write that changes channel 2 or port 61h, and before the stream is taken.
inline void update_speaker(Machine& m) {
    speaker_catch_up(m.speaker, m.pit, m.audio, m.clock.now);
}

// Tells the speaker that such a write has changed its inputs at now.
void speaker_changed(Machine& m) {
    speaker_inputs_changed(m.speaker, m.pit, m.system_port.latch & 0x02, m.audio, m.clock.now);
}

// The card's DMA request: one transfer on its channel.
bool sound_blaster_dma(void* ctx, uint8_t* byte) {
    Machine& m = *static_cast<Machine*>(ctx);
    return dma_transfer(m.dma, SB_DMA_CHANNEL, m.memory, byte);
}

// An interrupt line of the controllers, driven by a chip through its IrqLine.
void drive_pic_line(void* ctx, int line, bool high) {
    Pic& p = static_cast<Machine*>(ctx)->pic;
    if (high) {
        pic_raise(p, line);
    } else {
        pic_lower(p, line);
    }
}

// The card's next event into the queue; the board calls it after everything that can
// change the card.
void sync_sound_blaster(Machine& m) {
    clock_schedule(m.clock, EV_SOUND, sound_blaster_next_event(m.sb));
}

// Brings the card up to now: the bytes it has played, its block's end.
void update_sound_blaster(Machine& m) {
    if (!m.config.sb_present) return;
    sound_blaster_catch_up(m.sb, m.audio, m.clock.now);
    sync_sound_blaster(m);
}

// Channel 0's edge: IRQ 0, and the edge after it.
inline void pass_timer_edge(Machine& m) {
    pic_raise(m.pic, 0);
    clock_schedule(m.clock, EV_PIT0, pit_pass_edge(m.pit, m.clock.now));
}

[[gnu::noinline, gnu::cold]] void handle_event(Machine& m, EventKind k) {
    switch (k) {
    case EV_PIT0:
        pass_timer_edge(m);
        break;
    case EV_KEYBOARD:
        keyboard_deliver(m.keyboard);
        reschedule_keyboard(m);
        break;
    case EV_KEY_SCHEDULE:
        while (m.key_next < m.key_schedule.size() && m.key_schedule[m.key_next].at <= m.clock.now) {
            keyboard_push(m.keyboard, m.key_schedule[m.key_next].byte);
            m.key_log.push_back({m.clock.now, m.key_schedule[m.key_next].byte});
            m.key_next++;
        }
        reschedule_key_script(m);
        reschedule_keyboard(m);
        break;
    case EV_VGA: {
        vga_catch_up(m.vga, m.memory, m.clock.now);
        bool frame = vga_event(m.vga, m.memory, m.clock.now);
        clock_schedule(m.clock, EV_VGA, vga_next_event(m.vga, m.clock.now));
        if (frame && m.hooks.on_frame) m.hooks.on_frame(m.hooks.ctx, m);
        break;
    }
    case EV_SOUND:
        update_sound_blaster(m);
        break;
    case EV_HOST:
        clock_cancel(m.clock, EV_HOST);
        if (m.hooks.on_host_timer) m.hooks.on_host_timer(m.hooks.ctx, m);
        break;
    default:
        clock_cancel(m.clock, k);
        break;
    }
}

// Handles every event due by now, in time order. Out of line, as are the interrupts' and
// the rarer devices' paths below, so that a port access that meets none of them stays
// small.
[[gnu::noinline, gnu::hot]] void run_due_events(Machine& m) {
    while (m.clock.next_due <= m.clock.now) {
        if (m.clock.next_kind == EV_PIT0) { // the commonest by far: at every timer interrupt
            pass_timer_edge(m);
            continue;
        }
        handle_event(m, m.clock.next_kind);
    }
}

// Time that meets no event and no interrupt on the way passes at once: true when it has.
inline bool spend_at_once(Machine& m, Time t) {
    if (m.clock.next_due > m.clock.now && t < m.clock.next_due - m.clock.now &&
        !(m.cpu.iflag && pic_pending(m.pic))) {
        m.clock.now += t;
        return true;
    }
    return false;
}

// The processor's own time with the interrupt flag clear, where only events can come on
// the way.
inline void spend_masked(Machine& m, Time t) {
    if (!spend_at_once(m, t)) machine_spend(m, t);
}

[[gnu::noinline, gnu::hot]] void deliver_interrupts(Machine& m) {
    while (m.cpu.iflag && pic_pending(m.pic)) {
        uint8_t vector = pic_acknowledge(m.pic);
        m.cpu.interrupts_taken++;
        // entry and return cost the processor's time, with the interrupt flag clear
        m.cpu.iflag = false;
        spend_masked(m, m.cpu.irq_entry_ps);
        m.cpu.iflag = true;
        cpu_take_interrupt(m.cpu, m.memory, vector);
        m.cpu.iflag = false;
        spend_masked(m, m.cpu.irq_return_ps);
        m.cpu.iflag = true;
        if (m.clock.next_due <= m.clock.now) run_due_events(m);
    }
}

// An instruction boundary: due events, then due interrupts.
inline void boundary(Machine& m) {
    if (m.clock.next_due <= m.clock.now) run_due_events(m);
    if (m.cpu.iflag && pic_pending(m.pic)) deliver_interrupts(m);
}

// Brings the beam up to now before an access. A line is drawn with the memory in force
// when it begins, so while frames are drawn every access catches up first. Otherwise the
// beam moves only the status bits, the latches and the frame count, which follow the
// display's own registers alone: it catches up at the display's own accesses and
// events, and before rendering is turned on.
inline void catch_up_display(Machine& m) {
    if (m.vga.render || m.vga.drawing) vga_catch_up(m.vga, m.memory, m.clock.now);
}

uint8_t board_read(Machine& m, uint16_t port) {
    Time now = m.clock.now;
    switch (bus_device(m.bus, port)) {
    case PORT_PIC:
        return pic_read(m.pic, port);
    case PORT_PIT:
        return pit_read(m.pit, now, port);
    case PORT_KEYBOARD: {
        uint8_t v = keyboard_read(m.keyboard, now, port);
        reschedule_keyboard(m);
        return v;
    }
    case PORT_SYSTEM:
        return system_port_read(m.system_port, now, pit_output(m.pit, now, 2));
    case PORT_RTC:
        return rtc_read(m.rtc, now, port);
    case PORT_VGA:
        return vga_read(m.vga, m.memory, now, port);
    case PORT_DMA:
        update_sound_blaster(m);
        return dma_read(m.dma, port);
    case PORT_SOUND_BLASTER: {
        update_sound_blaster(m);
        uint8_t v = sound_blaster_read(m.sb, now, static_cast<uint16_t>(port - m.config.sb_port));
        sync_sound_blaster(m);
        return v;
    }
    case PORT_LPT_DAC:
        return lpt_dac_read(m.dac);
    default:
        return 0xFF;
    }
}

// Channels 0 and 1: a program sets their rate once, so they keep out of the way of
// channel 2's path below.
[[gnu::noinline, gnu::cold]] void write_pit_other(Machine& m, uint16_t port, uint8_t v) {
    pit_write(m.pit, m.clock.now, port, v);
    // channel 0's next edge changes only with its count or its control word
    if (port == 0x40 || (port == 0x43 && (v >> 6) == 0)) reschedule_pit(m);
}

// Channel 2's writes that the speaker's short paths do not take. Out of line with the
// machine alone for its arguments, so that the short paths need few registers.
[[gnu::noinline, gnu::cold]] void write_speaker_timer(Machine& m, uint16_t port, uint8_t v) {
    speaker_pit_write_in_full(m.speaker, m.pit, m.audio, m.clock.now, port, v);
}

[[gnu::noinline, gnu::hot]] void write_pit(Machine& m, uint16_t port, uint8_t v) {
    // the speaker hears channel 2 alone, which changes only with its count or its control
    // word
    if (port == 0x42 || (port == 0x43 && (v >> 6) == 2)) {
        if (!speaker_pit_write_short(m.speaker, m.pit, m.audio, m.clock.now, port, v))
            write_speaker_timer(m, port, v);
        return;
    }
    write_pit_other(m, port, v);
}

[[gnu::noinline]] void write_system_port(Machine& m, uint8_t v) {
    update_speaker(m);
    system_port_write(m.system_port, v);
    pit_set_gate(m.pit, m.clock.now, 2, v & 0x01);
    speaker_changed(m);
}

// The card's ports and the DMA controller it reads through.
[[gnu::noinline]] void write_card(Machine& m, PortDevice device, uint16_t port, uint8_t v) {
    Time now = m.clock.now;
    if (device == PORT_DMA) {
        update_sound_blaster(m);
        dma_write(m.dma, port, v);
        sound_blaster_dma_changed(m.sb, now);
        update_sound_blaster(m);
        return;
    }
    update_sound_blaster(m);
    bool was_held = m.sb.reset_held;
    sound_blaster_write(m.sb, m.audio, now, static_cast<uint16_t>(port - m.config.sb_port), v);
    if (was_held && !m.sb.reset_held && m.faults.sb_deaf_resets) { // a reset let pass
        m.faults.sb_deaf_resets--;
        sound_blaster_drop_reply(m.sb);
    }
    update_sound_blaster(m);
}

[[gnu::noinline, gnu::hot]] void write_vga(Machine& m, uint16_t port, uint8_t v) {
    Time now = m.clock.now;
    m.bus.display_writes++;
    // a fade's palette data: the beam has been brought up to now if a frame is drawn
    // (catch_up_display), and is not needed otherwise
    if (port == 0x3C9) {
        vga_write_dac_data(m.vga, v);
        return;
    }
    // the retrace edges move only with the beam's timing
    if (vga_write(m.vga, m.memory, now, port, v))
        clock_schedule(m.clock, EV_VGA, vga_next_event(m.vga, now));
}

[[gnu::noinline, gnu::hot]] void write_lpt_dac(Machine& m, uint8_t v) {
    lpt_dac_write(m.dac, v);
    audio_set_level(m.audio, AUDIO_DAC, m.clock.now, lpt_dac_level(m.dac));
}

// Each device's write in a function of its own, so that the dispatch itself stays small.
void board_write(Machine& m, uint16_t port, uint8_t v) {
    PortDevice device = bus_device(m.bus, port);
    // a sample player's timer interrupt writes the timer, then the controller: tested
    // first, on branches of their own, which predict better than one jump through a table
    if (device == PORT_PIT) {
        write_pit(m, port, v);
        return;
    }
    if (device == PORT_PIC) {
        pic_write(m.pic, port, v);
        return;
    }
    switch (device) {
    case PORT_KEYBOARD:
        keyboard_write(m.keyboard, port, v);
        break;
    case PORT_SYSTEM:
        write_system_port(m, v);
        break;
    case PORT_RTC:
        rtc_write(m.rtc, m.clock.now, port, v);
        break;
    case PORT_VGA:
        write_vga(m, port, v);
        break;
    case PORT_DMA:
    case PORT_SOUND_BLASTER:
        write_card(m, device, port, v);
        break;
    case PORT_LPT_DAC:
        write_lpt_dac(m, v);
        break;
    default:
        break;
    }
}

// The earliest time after t at which a read of port may give another value in the bits
// of mask than the read at t gave, as long as nothing is written and no event comes in
// between; t itself for the ports whose next change is not known (or whose reads change
// them), so that a poll reads them again.
Time port_next_change(const Machine& m, uint16_t port, uint8_t mask, Time t) {
    switch (bus_device(m.bus, port)) {
    case PORT_NONE:
    case PORT_LPT_DAC:
    case PORT_KEYBOARD: // its status and buffer change with its events and with reads of 60h
        return TIME_NEVER;
    case PORT_VGA:
        return vga_next_change(m.vga, t, port, mask);
    case PORT_RTC:
        return rtc_next_change(m.rtc, t, port);
    case PORT_SOUND_BLASTER:
        return sound_blaster_next_change(m.sb, t, static_cast<uint16_t>(port - m.config.sb_port),
                                         mask);
    default:
        return t;
    }
}

} // namespace

void machine_set_current(Machine* m) {
    g_machine_current = m;
}

void MachineFree::operator()(Machine* m) const {
    delete m;
}

MachinePtr machine_new() {
    return MachinePtr(new Machine());
}

void machine_power_on(Machine& m, const MachineConfig& config, const HostHooks& hooks) {
    m.config = config;
    m.profile =
        &MACHINE_PROFILES[config.profile < PROFILE_COUNT ? config.profile : PROFILE_DEFAULT];
    if (m.config.free_memory_kb > MAX_FREE_MEMORY_KB) m.config.free_memory_kb = MAX_FREE_MEMORY_KB;
    m.hooks = HostHooks{}; // the front end hears nothing of the firmware's own start
    m.key_schedule.clear();
    m.key_next = 0;
    m.key_log.clear();
    clock_reset(m.clock);
    memory_reset(m.memory);
    cpu_reset(m.cpu);
    m.cpu.irq_entry_ps = profile_irq_entry(*m.profile);
    m.cpu.irq_return_ps = profile_irq_return(*m.profile);
    bus_reset(m.bus);
    for (int d = 0; d < PORT_DEVICE_COUNT; d++) {
        PortBus on = d == PORT_VGA ? BUS_DISPLAY : BUS_ISA8;
        m.bus.read_ps[d] = profile_port_access(*m.profile, on, false);
        m.bus.write_ps[d] = profile_port_access(*m.profile, on, true);
    }
    bus_map(m.bus, 0x20, 0x21, PORT_PIC);
    bus_map(m.bus, 0xA0, 0xA1, PORT_PIC);
    bus_map(m.bus, 0x40, 0x43, PORT_PIT);
    bus_map(m.bus, 0x60, 0x60, PORT_KEYBOARD);
    bus_map(m.bus, 0x64, 0x64, PORT_KEYBOARD);
    bus_map(m.bus, 0x61, 0x61, PORT_SYSTEM);
    bus_map(m.bus, 0x70, 0x71, PORT_RTC);
    bus_map(m.bus, 0x3C0, 0x3DA, PORT_VGA);
    bus_map(m.bus, 0x00, 0x0F, PORT_DMA);
    bus_map(m.bus, 0x81, 0x8F, PORT_DMA);
    // the card takes the ports of its 16 that no chip of the board holds
    for (uint16_t i = 0; m.config.sb_present && i < SB_PORTS; i++) {
        uint16_t port = static_cast<uint16_t>(m.config.sb_port + i);
        if (bus_device(m.bus, port) == PORT_NONE) bus_map(m.bus, port, port, PORT_SOUND_BLASTER);
    }
    // the converter answers alone at its port: not over a chip of the board
    if (bus_device(m.bus, m.config.dac_port) == PORT_NONE) {
        bus_map(m.bus, m.config.dac_port, m.config.dac_port, PORT_LPT_DAC);
    }
    pic_reset(m.pic, POWER_ON_MASTER_MASK, POWER_ON_SLAVE_MASK);
    pit_reset(m.pit, 0);
    keyboard_wire(m.keyboard, IrqLine{drive_pic_line, &m, 1});
    keyboard_reset(m.keyboard);
    system_port_reset(m.system_port);
    rtc_reset(m.rtc, m.config.rtc);
    vga_reset(m.vga, 0);
    lpt_dac_reset(m.dac);
    dma_reset(m.dma);
    int sb_line = m.config.sb_irq == 2 ? 9 : m.config.sb_irq;
    sound_blaster_wire(m.sb, sound_blaster_dma, &m, IrqLine{drive_pic_line, &m, sb_line});
    sound_blaster_reset(m.sb, 0);
    m.faults = MachineFaults{};
    reschedule_pit(m);
    clock_schedule(m.clock, EV_VGA, vga_next_event(m.vga, 0));

    Machine* prev = g_machine_current;
    g_machine_current = &m;
    bios_install(m);
    dos_install(m);
    m.cpu.iflag = false; // the firmware sets the mode with interrupts off
    bios_set_video_mode(m, 0x03);
    m.clock.now = 0; // power-on work of the firmware is not counted
    vga_start_beam(m.vga, m.memory, 0);
    m.vga.frames = 0;        // frames count from here, where the program starts
    audio_reset(m.audio, 0); // and so does the sound
    audio_set_level(m.audio, AUDIO_DAC, 0, lpt_dac_level(m.dac));
    speaker_wire(m.speaker, SPEAKER_LEVEL);
    speaker_reset(m.speaker);
    speaker_changed(m);
    reschedule_pit(m);
    clock_schedule(m.clock, EV_VGA, vga_next_event(m.vga, 0));
    m.cpu.iflag = true; // DOS starts the program with interrupts enabled
    m.hooks = hooks;
    g_machine_current = prev;
}

RunResult machine_run(Machine& m, void (*program)()) {
    Machine* prev = g_machine_current;
    g_machine_current = &m;
    RunResult res{};
    try {
        program();
        res.program_ended = true;
        res.status = 0;
    } catch (const ProgramExit& e) {
        res.program_ended = true;
        res.status = e.status;
    } catch (const PowerOff& p) {
        res.program_ended = false;
        res.status = p.status;
        res.reason = p.reason;
    } catch (const CpuFault& f) {
        res.program_ended = false;
        res.status = MACHINE_FAULT_STATUS;
        res.reason = std::string("machine fault: ") + f.what();
    }
    m.cpu.depth = 0;
    res.ended_at = m.clock.now;
    g_machine_current = prev;
    return res;
}

PowerOff machine_run_dos(Machine& m, Time until) {
    Machine* prev = g_machine_current;
    g_machine_current = &m;
    PowerOff res{0, ""};
    try {
        dos_show_prompt(m);
        m.cpu.iflag = true; // the command interpreter waits with interrupts enabled
        machine_idle_until(m, until);
    } catch (const PowerOff& p) {
        res = p;
    } catch (const CpuFault& f) {
        res = PowerOff{MACHINE_FAULT_STATUS,
                       std::string("machine fault at the DOS prompt: ") + f.what()};
    }
    m.cpu.depth = 0;
    g_machine_current = prev;
    return res;
}

void machine_boundary(Machine& m) {
    boundary(m);
}

namespace {

inline Time read_time(const Machine& m, uint16_t port) {
    return m.bus.read_ps[bus_device(m.bus, port)];
}
inline Time write_time(const Machine& m, uint16_t port) {
    return m.bus.write_ps[bus_device(m.bus, port)];
}

// Whether an access at now has to do more than the access itself: an event or an
// interrupt due, the beam to bring up, a trace to write.
inline bool access_needs_more(const Machine& m) {
    return m.clock.next_due <= m.clock.now || (m.cpu.iflag && pic_pending(m.pic)) || m.vga.render ||
           m.vga.drawing || m.hooks.on_io;
}

[[gnu::noinline, gnu::cold]] uint8_t machine_in_in_full(Machine& m, uint16_t port) {
    boundary(m);
    catch_up_display(m);
    uint8_t v = board_read(m, port);
    if (m.hooks.on_io) m.hooks.on_io(m.hooks.ctx, m.clock.now, false, port, v, 1);
    m.clock.now += read_time(m, port);
    return v;
}

[[gnu::noinline, gnu::cold]] void machine_out_in_full(Machine& m, uint16_t port, uint8_t v) {
    boundary(m);
    catch_up_display(m);
    if (m.hooks.on_io) m.hooks.on_io(m.hooks.ctx, m.clock.now, true, port, v, 1);
    board_write(m, port, v);
    m.clock.now += write_time(m, port);
}

} // namespace

// Most accesses meet nothing but their device: they go there at once.
[[gnu::hot]] uint8_t machine_in(Machine& m, uint16_t port) {
    if (access_needs_more(m)) return machine_in_in_full(m, port);
    uint8_t v = board_read(m, port);
    m.clock.now += read_time(m, port);
    return v;
}

[[gnu::hot]] void machine_out(Machine& m, uint16_t port, uint8_t v) {
    if (access_needs_more(m)) {
        machine_out_in_full(m, port, v);
        return;
    }
    board_write(m, port, v);
    m.clock.now += write_time(m, port);
}

namespace {

// Whole access times of `each` from now to the first read at or after t (t after now).
inline uint64_t accesses_until(const Machine& m, Time t, Time each) {
    return (t - m.clock.now + each - 1) / each;
}

// machine_poll_while on the display's status port, untraced. Its bits change with the
// beam alone: their next change, once worked out, holds until the display is written,
// and every read before it gives the value the last read gave. An event or an interrupt
// that comes on the way leaves both as they are, and the read after it needs only its
// time.
uint8_t poll_display_status(Machine& m, uint8_t mask, uint8_t value) {
    const Time each = m.bus.read_ps[PORT_VGA];
    for (;;) {
        boundary(m);
        Time change;
        uint8_t v = vga_read_status(m.vga, m.memory, m.clock.now, mask, value, change);
        m.clock.now += each;
        if ((v & mask) != value) return v;
        const uint64_t writes = m.bus.display_writes;
        for (;;) {
            // pass over the reads before the change or the next event; with an interrupt
            // pending the next read comes at once
            Time stop = std::min(change, m.clock.next_due);
            if (stop > m.clock.now && !(m.cpu.iflag && pic_pending(m.pic)))
                m.clock.now += accesses_until(m, stop, each) * each;
            if (m.clock.now >= change) break;
            boundary(m);
            if (m.clock.now >= change || m.bus.display_writes != writes) break;
            catch_up_display(m);
            m.clock.now += each; // a read as the last one
        }
    }
}

} // namespace

[[gnu::hot]] uint8_t machine_poll_while(Machine& m, uint16_t port, uint8_t mask, uint8_t value) {
    const PortDevice device = bus_device(m.bus, port);
    if (device == PORT_VGA && port == 0x3DA && !m.hooks.on_io)
        return poll_display_status(m, mask, value);
    // Traced, the display's status bits are passed over in the same way, with every read
    // reported; the other ports say when they next change.
    const bool keep_change = device == PORT_VGA && port == 0x3DA;
    Time change = 0; // 0: nothing worked out yet
    uint64_t change_writes = 0;
    uint8_t change_bits = 0;
    for (;;) {
        Time at = m.clock.now;
        uint8_t v = machine_in(m, port);
        if ((v & mask) != value) return v;
        // The reads after this one end the loop no sooner than the device's value next
        // changes in the bits of mask, or an event or an interrupt comes: pass over them,
        // as many whole access times as lie before that moment. Reads that are traced are
        // reported with their whole value, so then the loop stops at every change.
        if (m.cpu.iflag && pic_pending(m.pic)) continue;
        Time event;
        clock_next(m.clock, &event);
        uint8_t bits = m.hooks.on_io ? 0xFF : mask;
        if (!keep_change || at >= change || m.bus.display_writes != change_writes ||
            bits != change_bits) {
            change = port_next_change(m, port, bits, at);
            change_writes = m.bus.display_writes;
            change_bits = bits;
        }
        Time stop = std::min(change, event);
        if (stop <= m.clock.now) continue;
        const Time each = m.bus.read_ps[device];
        uint64_t skipped = accesses_until(m, stop, each);
        if (m.hooks.on_io) m.hooks.on_io(m.hooks.ctx, m.clock.now, false, port, v, skipped);
        m.clock.now += skipped * each;
    }
}

void machine_idle_until(Machine& m, Time t) {
    machine_boundary(m);
    while (m.clock.now < t) {
        Time next;
        clock_next(m.clock, &next);
        m.clock.now = std::min(next, t);
        machine_boundary(m);
    }
}

// The work is the processor's: interrupts taken on the way push its end out by the time
// they take, as they would on the processor.
[[gnu::hot]] void machine_spend(Machine& m, Time t) {
    if (spend_at_once(m, t)) return; // as most of the program's work does
    machine_boundary(m);
    while (t > 0) {
        Time next;
        clock_next(m.clock, &next);
        Time step = next > m.clock.now ? std::min(next - m.clock.now, t) : 0;
        m.clock.now += step;
        t -= step;
        machine_boundary(m);
    }
}

void machine_halt(Machine& m) {
    machine_boundary(m);
    Time next;
    if (clock_next(m.clock, &next) == EV_COUNT)
        throw PowerOff{4, "the machine halted with nothing left to wake it"};
    if (next > m.clock.now) m.clock.now = next;
    machine_boundary(m);
}

void machine_int(Machine& m, uint8_t n, Regs& r, SegRegs& s) {
    machine_boundary(m);
    cpu_call_vector(m.cpu, m.memory, n, r, s);
}

void machine_key_byte(Machine& m, uint8_t byte) {
    keyboard_push(m.keyboard, byte);
    m.key_log.push_back({m.clock.now, byte});
    reschedule_keyboard(m);
}

const std::vector<KeyByte>& machine_key_log(const Machine& m) {
    return m.key_log;
}

std::vector<KeyByte> machine_keys_scheduled(const Machine& m) {
    std::vector<KeyByte> out;
    for (size_t i = m.key_next; i < m.key_schedule.size(); i++)
        out.push_back({m.key_schedule[i].at, m.key_schedule[i].byte});
    return out;
}

void machine_schedule_key(Machine& m, Time at, uint8_t byte) {
    ScheduledKey k{at, byte};
    auto it = std::upper_bound(
        m.key_schedule.begin() + static_cast<long>(m.key_next), m.key_schedule.end(), k,
        [](const ScheduledKey& a, const ScheduledKey& b) { return a.at < b.at; });
    m.key_schedule.insert(it, k);
    reschedule_key_script(m);
}

bool machine_keys_pending(const Machine& m) {
    return m.key_next < m.key_schedule.size() || !m.keyboard.queue.empty() || m.keyboard.out_full;
}

void machine_set_host_timer(Machine& m, Time t) {
    clock_schedule(m.clock, EV_HOST, t);
}

size_t machine_audio_take(Machine& m, std::vector<float>& out) {
    update_speaker(m);
    update_sound_blaster(m);
    return audio_take(m.audio, m.clock.now, out);
}

void machine_audio_hand_over_first(Machine& m, Audio& into) {
    update_speaker(m);
    update_sound_blaster(m);
    audio_hand_over_first(m.audio, m.clock.now, into);
}

void machine_audio_hand_over(Machine& m, AudioChanges& out) {
    update_speaker(m);
    update_sound_blaster(m);
    audio_hand_over(m.audio, m.clock.now, out);
}

void machine_audio_unheard(Machine& m) {
    audio_unheard(m.audio);
}

void machine_inject_faults(Machine& m, const MachineFaults& faults) {
    m.faults = faults;
}

std::function<bool(const std::string&, std::vector<uint8_t>&)>
machine_memory_files(const MemoryFiles* files) {
    return [files](const std::string& name, std::vector<uint8_t>& out) {
        auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        auto it = files->find(name);
        if (it == files->end()) {
            const std::string want = lower(name);
            it = std::find_if(files->begin(), files->end(),
                              [&](const auto& f) { return lower(f.first) == want; });
        }
        if (it == files->end()) return false;
        out = it->second;
        return true;
    };
}

Time machine_now(const Machine& m) {
    return m.clock.now;
}

const VgaFrame& machine_last_frame(const Machine& m) {
    return m.vga.last;
}

uint64_t machine_frame_count(const Machine& m) {
    return m.vga.frames;
}

void machine_set_render(Machine& m, bool on) {
    vga_catch_up(m.vga, m.memory, m.clock.now);
    vga_set_render(m.vga, on);
}

TextScreen machine_text_screen(const Machine& m) {
    TextScreen t{80, 25, {}, 0, 0, false};
    uint16_t cols = mem_read16(m.memory, linear_address(BIOS_DATA_SEG, 0x4A));
    if (cols == 40) t.cols = 40;
    uint32_t start = static_cast<uint32_t>(m.vga.crtc[0x0C] << 8 | m.vga.crtc[0x0D]);
    t.cells.resize(static_cast<size_t>(t.cols) * t.rows * 2);
    for (size_t i = 0; i < t.cells.size(); i++) // the text window at B8000h is 32 KB
        t.cells[i] = m.memory.bytes[0xB8000 + ((start * 2 + i) & 0x7FFF)];
    unsigned at = static_cast<unsigned>(m.vga.crtc[0x0E] << 8 | m.vga.crtc[0x0F]) - start;
    t.cursor_col = static_cast<int>(at % static_cast<unsigned>(t.cols));
    t.cursor_row = static_cast<int>(at / static_cast<unsigned>(t.cols));
    t.cursor_shown = !(m.vga.crtc[0x0A] & 0x20);
    return t;
}

const std::string& machine_console_text(const Machine& m) {
    return m.dos.console;
}

MachineState machine_state(const Machine& m) {
    MachineState s{};
    s.now = m.clock.now;
    s.frames = m.vga.frames;
    for (int i = 0; i < 256; i++) s.vectors[i] = mem_get_vector(m.memory, static_cast<uint8_t>(i));
    s.pic_master_mask = m.pic.master.imr;
    s.pic_slave_mask = m.pic.slave.imr;
    s.pit_channel0_divisor = pit_divisor(m.pit, m.clock.now, 0);
    s.port_61h = system_port_read(m.system_port, m.clock.now, pit_output(m.pit, m.clock.now, 2));
    s.dma_channel1_masked = dma_masked(m.dma, SB_DMA_CHANNEL);
    CivilTime& d = s.dos_clock;
    dos_clock(m, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second, &s.dos_hundredths);
    s.rtc = rtc_now(m.rtc, m.clock.now);
    s.video_mode = mem_read8(m.memory, linear_address(BIOS_DATA_SEG, 0x49));
    s.machine = m.profile->name;
    s.console = m.dos.console;
    s.waiting_for_key = m.bios.waiting_for_key;
    return s;
}
