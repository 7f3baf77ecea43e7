#pragma once
// The sandbox's command line: `run SCENARIO [options]`, `compare SCENARIO [options]`,
// `gui [options]`, `fields [options]`, `--help`, `--version`. Every option is one entry of a table
// (command_line.cpp) that also writes its line of the usage text; `--opt value` and `--opt=value`
// are the same.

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

/// `--set id=value`: a settings field edited before the first frame.
struct SettingEdit {
    std::string id;
    std::string value; ///< JSON text
    std::string given; ///< "id=value" as given, for messages
};

/// One of the two runs that `compare` plays.
struct CompareSide {
    std::optional<std::filesystem::path> plugin;   ///< default: next to the program
    std::optional<std::filesystem::path> settings; ///< copied into a fresh folder, never changed
    std::vector<SettingEdit> edits;
};

struct CompareOptions {
    /// The first `--plugin` and `--settings` are the first side's, the second ones the second
    /// side's; `--set` edits the second side.
    CompareSide sides[2];
    double tolerance = 0.0; ///< radians; the default asks for equal angles
};

struct CommandLine {
    enum class Command { Help, HelpScenario, Version, Run, Compare, Gui, Fields };
    Command command = Command::Help;
    std::optional<std::filesystem::path> plugin;   ///< default: next to the program
    std::optional<std::filesystem::path> settings; ///< default: a fresh temporary folder
    std::vector<SettingEdit> edits;                ///< run and gui
    RunOptions run;                                ///< run, and compare's scenario and outputs
    CompareOptions compare;
    GuiOptions gui;
    bool fieldsAsJson = false; ///< fields --json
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
/// The plug-in cannot be loaded, an event cannot be played, an output cannot be written, an
/// expectation failed or the two runs of `compare` differ.
inline constexpr int failure = 1;
inline constexpr int usage = 2; ///< a refused command line, scenario or settings folder
} // namespace exitStatus

} // namespace sandbox
