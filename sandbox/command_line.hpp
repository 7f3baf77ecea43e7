#pragma once
// The sandbox's command line: `run SCENARIO [options]`, `gui [options]`, `--help`.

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
    enum class Command { Help, Run, Gui };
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

[[nodiscard]] std::string usageText();

} // namespace sandbox
