/*
 * Builds a virtual PC around a TestMachine and runs test code on it. Powering on gives the machine
 * hook functions whose context pointer is that TestMachine; they collect port accesses and console
 * text in it and pass the port, frame, key-wait and host-timer events on to the test's own hooks.
 * The body to run travels through one file-wide variable, so runs must not overlap or nest.
 */
#include "test_machine.h"

#include "pc/runtime.h"

namespace {

// machine_run gets the plain function run_body, which cannot carry captures, so the body waits
// here during a run.
std::function<void()> g_body;

void run_body() {
    g_body();
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    auto* tm = static_cast<TestMachine*>(ctx);
    // Recorded first, so a test's hook already finds this access at the end of io.
    if (tm->record_io) tm->io.push_back(IoRecord{t, write, port, value, count});
    if (tm->hooks.on_io) tm->hooks.on_io(tm->hooks.ctx, t, write, port, value, count);
}

void on_console(void* ctx, const std::string& s) {
    static_cast<TestMachine*>(ctx)->console += s;
}

void on_frame(void* ctx, Machine& m) {
    auto* tm = static_cast<TestMachine*>(ctx);
    if (tm->hooks.on_frame) tm->hooks.on_frame(tm->hooks.ctx, m);
}

void on_key_wait(void* ctx, Machine& m) {
    auto* tm = static_cast<TestMachine*>(ctx);
    if (tm->hooks.on_key_wait) tm->hooks.on_key_wait(tm->hooks.ctx, m);
}

void on_host_timer(void* ctx, Machine& m) {
    auto* tm = static_cast<TestMachine*>(ctx);
    if (tm->hooks.on_host_timer) tm->hooks.on_host_timer(tm->hooks.ctx, m);
}

} // namespace

MachineConfig test_config() {
    MachineConfig c;
    c.profile = PROFILE_INSTANT;
    return c;
}

std::unique_ptr<TestMachine> make_test_machine(MachineConfig config) {
    auto tm = std::make_unique<TestMachine>();
    tm->m = std::make_unique<Machine>();
    // The heap address survives moving the unique_ptr to the caller, so the hooks and file reader
    // can keep it.
    TestMachine* raw = tm.get();
    config.read_file = machine_memory_files(&raw->files);
    HostHooks h;
    h.ctx = raw;
    h.on_io = on_io;
    h.on_console = on_console;
    h.on_frame = on_frame;
    h.on_key_wait = on_key_wait;
    h.on_host_timer = on_host_timer;
    machine_power_on(*tm->m, config, h);
    return tm;
}

RunResult run_on(TestMachine& tm, std::function<void()> body) {
    g_body = std::move(body);
    RunResult r = machine_run(*tm.m, run_body);
    g_body = nullptr;
    return r;
}

void schedule_key_bytes(TestMachine& tm, double at_ms, const std::vector<uint8_t>& bytes) {
    // Time is cut to whole microseconds (1.2345 ms becomes 1234), and all the bytes get the same
    // time.
    for (uint8_t b : bytes)
        machine_schedule_key(*tm.m, static_cast<Time>(at_ms * 1e3) * PS_PER_US, b);
}

std::vector<std::pair<uint16_t, uint8_t>> writes_of(const TestMachine& tm) {
    std::vector<std::pair<uint16_t, uint8_t>> w;
    for (const IoRecord& r : tm.io) {
        if (r.write) w.emplace_back(r.port, r.value);
    }
    return w;
}

bool bios_key_waiting() {
    return far_word(BIOS_DATA_SEG, 0x1A) != far_word(BIOS_DATA_SEG, 0x1C);
}

uint8_t bios_read_key() {
    Regs r{};
    r.h.ah = 0x00;
    int86(0x16, &r, &r);
    return r.h.al;
}

void unmask_irq(int line) {
    uint16_t port = line < 8 ? 0x21 : 0xA1;
    outportb(port, static_cast<uint8_t>(inportb(port) & ~(1u << (line & 7))));
}
