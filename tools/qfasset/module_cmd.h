// qfasset's module commands: the tune file read, pre-mixed and rendered by the show's
// own loader and pre-mixer, run on a virtual PC.
//
//   qfasset module info FILE          title, samples, song, order table, patterns
//   qfasset module premix FILE DIR    DIR/pattern-K.u8: pattern K's window, its length
//   qfasset module render FILE OUT    one pass through the order table as an 8-bit mono
//                                     WAV at the mixing rate
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qfasset {

struct ModuleCommands {
    CLI::App* info = nullptr;
    CLI::App* premix = nullptr;
    CLI::App* render = nullptr;
    std::string file; // the module
    std::string out;  // premix: a directory; render: the WAV file
};

// Adds "module" with its three subcommands to the app.
void add_module_commands(CLI::App& app, ModuleCommands& m);
// Runs the module subcommand that was parsed; false when none was. Failures are thrown
// as AssetError.
bool run_module_commands(const ModuleCommands& m);

} // namespace qfasset
