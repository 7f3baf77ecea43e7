#include "sandbox/command_line.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace sandbox {

namespace {

std::optional<double> positiveNumber(std::string_view text)
{
    double value = 0.0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0)
        return std::nullopt;
    return value;
}

std::optional<std::size_t> positiveCount(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace

CommandLineResult parseCommandLine(const std::vector<std::string_view>& arguments)
{
    CommandLineResult result;
    CommandLine line;
    if (arguments.empty())
        return {std::nullopt, "no command given"};

    const std::string_view command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
        line.command = CommandLine::Command::Help;
        return {line, {}};
    }
    if (command == "run")
        line.command = CommandLine::Command::Run;
    else if (command == "gui")
        line.command = CommandLine::Command::Gui;
    else
        return {std::nullopt, fmt::format("unknown command '{}'", command)};
    const bool run = line.command == CommandLine::Command::Run;

    bool haveScenario = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.command = CommandLine::Command::Help;
            return {line, {}};
        }
        const bool isOption = argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            if (!run || haveScenario)
                return {std::nullopt, fmt::format("unexpected argument '{}'", argument)};
            line.run.scenario = std::filesystem::path(argument);
            haveScenario = true;
            continue;
        }
        const bool known =
            argument == "--plugin" || argument == "--settings" ||
            (run && (argument == "--fps" || argument == "--csv" || argument == "--svg")) ||
            (!run &&
             (argument == "--frames" || argument == "--screenshot" || argument == "--scenario"));
        if (!known)
            return {std::nullopt, fmt::format("unknown option '{}' for '{}'", argument, command)};
        if (i + 1 >= arguments.size())
            return {std::nullopt, fmt::format("option '{}' needs a value", argument)};
        const std::string_view value = arguments[++i];
        if (value.empty())
            return {std::nullopt, fmt::format("option '{}' needs a value", argument)};

        if (argument == "--plugin") {
            line.plugin = std::filesystem::path(value);
        } else if (argument == "--settings") {
            line.settings = std::filesystem::path(value);
        } else if (argument == "--fps") {
            line.run.fps = positiveNumber(value);
            if (!line.run.fps)
                return {std::nullopt,
                        fmt::format("--fps needs a positive number, got '{}'", value)};
        } else if (argument == "--csv") {
            line.run.csv = std::filesystem::path(value);
        } else if (argument == "--svg") {
            line.run.svg = std::filesystem::path(value);
        } else if (argument == "--frames") {
            line.gui.frames = positiveCount(value);
            if (!line.gui.frames)
                return {std::nullopt,
                        fmt::format("--frames needs a positive whole number, got '{}'", value)};
        } else if (argument == "--screenshot") {
            line.gui.screenshot = std::filesystem::path(value);
        } else if (argument == "--scenario") {
            line.gui.scenario = std::filesystem::path(value);
        }
    }
    if (run && !haveScenario)
        return {std::nullopt, "'run' needs a scenario file"};
    if (line.gui.screenshot && !line.gui.frames)
        return {std::nullopt, "--screenshot needs --frames N: the frame after which to take it"};
    return {line, {}};
}

std::string usageText()
{
    return R"(usage:
  orvida-sandbox run SCENARIO [--fps N] [--csv FILE] [--svg FILE] [--settings DIR] [--plugin PATH]
      plays a scenario file frame by frame with the plug-in loaded over the stand-in game;
      the plug-in's log goes to standard output.
        --fps N         frames per second (default: the file's, else 60)
        --csv FILE      the camera's yaw and pitch after every frame
        --svg FILE      a plot of the run beside the same scenario played by the game alone
  orvida-sandbox gui [--scenario FILE] [--frames N [--screenshot FILE.png]] [--settings DIR]
                     [--plugin PATH]
      opens a window: the plug-in's settings, the game's look directions, the numeric keypad
      as the look keys, a view of the camera from above and a plot of its angles.
        --scenario FILE play a scenario file in the window, in real time
        --frames N      render N frames, then close (with a scenario: its first N frames)
        --screenshot F  save the window as a PNG after the last frame
  common options:
        --settings DIR  the settings folder (default: a fresh temporary folder, removed at exit)
        --plugin PATH   the plug-in library (default: ../lib/libzent-orvida.so beside the program)
)";
}

} // namespace sandbox
