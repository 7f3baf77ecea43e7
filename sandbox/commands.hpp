#pragma once
// The program's commands, a file each; each returns the program's exit status.

namespace sandbox {

struct CommandLine;

/// `run SCENARIO`: plays it headlessly (run_command.cpp).
[[nodiscard]] int runCommand(const CommandLine& line);
/// `compare SCENARIO`: plays it twice and reports where the runs differ (compare_command.cpp).
[[nodiscard]] int compareCommand(const CommandLine& line);
/// `gui`: the window (gui_command.cpp).
[[nodiscard]] int guiCommand(const CommandLine& line);
/// `fields`: the settings table (fields_command.cpp).
[[nodiscard]] int fieldsCommand(const CommandLine& line);

} // namespace sandbox
