// The JSON report of a run: what the program left behind in the machine.
#pragma once
#include <string>

#include "pc/front_end.h"

// Writes the report of a run from the machine's state at power-on and at power-off,
// under a temporary name put in place when complete (see host/files/output_file.h);
// "interrupted": true when a signal ended the run. False when the file cannot be written,
// with "cannot write PATH: REASON" in *error.
bool write_report(const std::string& path, const RunResult& r, const MachineState& at_power_on,
                  const MachineState& at_power_off, bool interrupted = false,
                  std::string* error = nullptr, bool display_lost = false,
                  double started_at_seconds = 0);
