// The JSON report of a run: what the program left behind in the machine.
#pragma once
#include <string>

#include "pc/machine.h"

// The machine state that the report compares between power-on and power-off.
struct MachineSnapshot {
    FarPtr vectors[6]; // 08h, 09h, 0Ah, 0Bh, 0Dh, 0Fh
};

MachineSnapshot machine_snapshot(const Machine& m);
// Writes the report under a temporary name and puts it in place (see host/output_file.h);
// "interrupted": true when a signal ended the run. False when the file cannot be written,
// with "cannot write PATH: REASON" in *error.
bool write_report(const std::string& path, const Machine& m, const RunResult& r,
                  const MachineSnapshot& at_power_on, bool interrupted = false,
                  std::string* error = nullptr);
