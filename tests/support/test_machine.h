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

// Powers on a machine; config.read_file is replaced by the in-memory directory.
std::unique_ptr<TestMachine> make_test_machine(MachineConfig config = {});
// Runs body as the program on the machine.
RunResult run_on(TestMachine& tm, std::function<void()> body);
// Port accesses recorded, as (port, value) pairs of writes only.
std::vector<std::pair<uint16_t, uint8_t>> writes_of(const TestMachine& tm);
