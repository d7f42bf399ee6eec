// A virtual PC for tests: powered on with an in-memory data directory, recording every
// port access, running a test body as the program.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"

struct IoRecord {
    Time t;
    bool write;
    uint16_t port;
    uint8_t value;
    uint64_t count;
};

struct TestMachine {
    std::unique_ptr<Machine> m;
    MemoryFiles files;        // the data directory
    std::vector<IoRecord> io; // port accesses, when recording
    bool record_io = false;
    std::string console; // console output, UTF-8
    HostHooks hooks;     // extra hooks, called after recording
};

// The configuration of test machines: the instant profile, so that the program's own
// work costs nothing unless a test chooses a machine (config.profile).
MachineConfig test_config();
// Powers on a machine; config.read_file is replaced by the in-memory directory.
std::unique_ptr<TestMachine> make_test_machine(MachineConfig config = test_config());
// Runs body as the program on the machine.
RunResult run_on(TestMachine& tm, std::function<void()> body);
// Bytes the keyboard sends at at_ms milliseconds of virtual time.
void schedule_key_bytes(TestMachine& tm, double at_ms, const std::vector<uint8_t>& bytes);
// Port accesses recorded, as (port, value) pairs of writes only.
std::vector<std::pair<uint16_t, uint8_t>> writes_of(const TestMachine& tm);

// Firmware and controller calls for test bodies, as a program would make them.
// The BIOS keyboard buffer holds a keystroke (its head and tail words differ); no wait.
bool bios_key_waiting();
// int 16h, 00h: waits for a keystroke and returns its character code.
uint8_t bios_read_key();
// Unmasks interrupt line 0 to 15 at its controller, leaving the other lines as they are.
void unmask_irq(int line);
