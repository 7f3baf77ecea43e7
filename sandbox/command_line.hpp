#pragma once
// The sandbox's command line: `run SCENARIO [options]`, `gui [options]`, `fields [options]`,
// `--help`, `--version`. Every option is one entry of a table (command_line.cpp) that also
// writes its line of the usage text; `--opt value` and `--opt=value` are the same.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct RunOptions {
    std::filesystem::path scenario;
    std::optional<double> fps;
    std::optional<std::filesystem::path> csv;
    std::optional<std::filesystem::path> svg;
};

struct GuiOptions {
    std::optional<std::filesystem::path> scenario; ///< played in the window from its start
    std::optional<std::size_t> frames;             ///< render this many frames, then close
    std::optional<std::filesystem::path> screenshot;
};

struct CommandLine {
    enum class Command { Help, Version, Run, Gui, Fields };
    Command command = Command::Help;
    std::optional<std::filesystem::path> plugin;   ///< default: next to the program
    std::optional<std::filesystem::path> settings; ///< default: a fresh temporary folder
    RunOptions run;
    GuiOptions gui;
};

struct CommandLineResult {
    std::optional<CommandLine> commandLine;
    std::string error; ///< why the arguments were refused
};

/// `arguments` excludes the program's name.
[[nodiscard]] CommandLineResult parseCommandLine(const std::vector<std::string_view>& arguments);

/// The full usage, with every option and the exit statuses.
[[nodiscard]] std::string usageText();

/// What follows a refused command line: a pointer to --help.
[[nodiscard]] std::string usageHint();

/// The exit statuses of the program, as usageText() documents them.
namespace exitStatus {
inline constexpr int success = 0;
inline constexpr int failure = 1; ///< the plug-in cannot be loaded, an output cannot be written
inline constexpr int usage = 2;   ///< a refused command line, scenario or settings folder
} // namespace exitStatus

} // namespace sandbox
