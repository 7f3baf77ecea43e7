#include "sandbox/command_line.hpp"

#include "sandbox/outside_text.hpp"
#include "sandbox/word_wrap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#if defined(_WIN32)
#define ZENT_DEFAULT_PLUGIN "zent-orvida.dll"
#else
#define ZENT_DEFAULT_PLUGIN "../lib/libzent-orvida.so"
#endif

namespace sandbox {

namespace {

using Command = CommandLine::Command;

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

/// The commands an option belongs to.
enum Commands : unsigned {
    run = 1u << 0,
    gui = 1u << 1,
    fields = 1u << 2,
};

unsigned bitOf(Command command)
{
    switch (command) {
    case Command::Run: return run;
    case Command::Gui: return gui;
    case Command::Fields: return fields;
    case Command::Help:
    case Command::Version: break;
    }
    return 0;
}

struct Option {
    std::string_view name;  ///< "--fps"
    std::string_view value; ///< what the usage calls its value: "N", "FILE"
    unsigned commands;
    std::string_view help;
    /// Takes the value; returns why it is refused, or nothing.
    std::string (*take)(CommandLine& line, std::string_view value);
};

const std::array options = {
    Option{"--fps", "N", run, "frames per second (default: the file's, else 60)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.run.fps = positiveNumber(value);
               if (!line.run.fps)
                   return fmt::format("--fps needs a positive number, got '{}'", shown(value));
               return {};
           }},
    Option{"--csv", "FILE", run,
           "the camera's angles after every frame, with the plug-in and with the game alone",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.run.csv = std::filesystem::path(value);
               return {};
           }},
    Option{"--svg", "FILE", run,
           "a plot of the run beside the same scenario played by the game "
           "alone",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.run.svg = std::filesystem::path(value);
               return {};
           }},
    Option{"--scenario", "FILE", gui, "play a scenario file in the window, in real time",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.gui.scenario = std::filesystem::path(value);
               return {};
           }},
    Option{"--frames", "N", gui, "render N frames, then close (with a scenario: its first N)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.gui.frames = positiveCount(value);
               if (!line.gui.frames)
                   return fmt::format("--frames needs a positive whole number, got '{}'",
                                      shown(value));
               return {};
           }},
    Option{"--screenshot", "FILE.png", gui, "save the window as a PNG after the last frame",
           [](CommandLine& line, std::string_view value) -> std::string {
               std::string extension = std::filesystem::path(value).extension().string();
               std::transform(extension.begin(), extension.end(), extension.begin(),
                              [](unsigned char c) { return std::tolower(c); });
               if (extension != ".png")
                   return fmt::format("--screenshot writes PNG images: give a file name ending "
                                      "in .png, got '{}'",
                                      shown(value));
               line.gui.screenshot = std::filesystem::path(value);
               return {};
           }},
    Option{"--settings", "DIR", run | gui,
           "the settings folder (default: a fresh temporary folder, removed at exit)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.settings = std::filesystem::path(value);
               return {};
           }},
    Option{"--plugin", "PATH", run | gui | fields,
           "the plug-in library (default: " ZENT_DEFAULT_PLUGIN " beside the program)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.plugin = std::filesystem::path(value);
               return {};
           }},
};

const Option* findOption(std::string_view name)
{
    for (const auto& option : options)
        if (option.name == name)
            return &option;
    return nullptr;
}

/// Two paths that name one file, whether or not it exists yet.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // Made absolute first: of a relative path that does not exist, weakly_canonical keeps
    // the relative form.
    const auto canonical = [&](const std::filesystem::path& path) {
        const auto whole = std::filesystem::absolute(path, error);
        return error ? whole : std::filesystem::weakly_canonical(whole, error);
    };
    const auto canonicalA = canonical(a);
    if (error)
        return false;
    const auto canonicalB = canonical(b);
    return !error && canonicalA == canonicalB;
}

/// What the options say together, once each has been taken.
std::string checkTogether(const CommandLine& line)
{
    if (line.command == Command::Run) {
        if (line.run.scenario.empty())
            return "'run' needs a scenario file";
        const auto& csv = line.run.csv;
        const auto& svg = line.run.svg;
        if (csv && svg && sameFile(*csv, *svg))
            return fmt::format("--csv and --svg name the same file '{}'", shown(csv->string()));
        for (const auto* output : {&csv, &svg}) {
            if (*output && sameFile(**output, line.run.scenario))
                return fmt::format("'{}' is the scenario file; it would be overwritten",
                                   shown((*output)->string()));
        }
    }
    if (line.gui.screenshot && !line.gui.frames)
        return "--screenshot needs --frames N: the frame after which to take it";
    return {};
}

/// `text` broken at spaces into lines of at most `width` characters, each after the first
/// indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent)
{
    const auto characters = [](std::string_view piece) { return static_cast<float>(piece.size()); };
    std::string result;
    for (const std::string& line : wrapAtSpaces(text, static_cast<float>(width), characters)) {
        if (!result.empty())
            result += '\n' + std::string(indent, ' ');
        result += line;
    }
    return result;
}

std::string optionLines(unsigned command)
{
    constexpr std::size_t formWidth = 22;
    constexpr std::size_t helpIndent = 8 + formWidth + 1;
    std::string text;
    for (const auto& option : options) {
        if ((option.commands & command) == 0)
            continue;
        const std::string form = fmt::format("{} {}", option.name, option.value);
        text += fmt::format("        {:<{}} {}\n", form, formWidth,
                            wrapped(option.help, 96 - helpIndent, helpIndent));
    }
    return text;
}

} // namespace

CommandLineResult parseCommandLine(const std::vector<std::string_view>& arguments)
{
    if (arguments.empty())
        return {std::nullopt, "no command given"};
    CommandLine line;
    const std::string_view command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help")
        return {line, {}};
    if (command == "--version") {
        line.command = Command::Version;
        return {line, {}};
    }
    if (command == "run")
        line.command = Command::Run;
    else if (command == "gui")
        line.command = Command::Gui;
    else if (command == "fields")
        line.command = Command::Fields;
    else
        return {std::nullopt, fmt::format("unknown command '{}'", shown(command))};

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.command = Command::Help;
            return {line, {}};
        }
        const bool isOption = argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            if (line.command != Command::Run || !line.run.scenario.empty())
                return {std::nullopt, fmt::format("unexpected argument '{}'", shown(argument))};
            line.run.scenario = std::filesystem::path(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const Option* option = findOption(name);
        if (option == nullptr || (option->commands & bitOf(line.command)) == 0) {
            return {std::nullopt,
                    fmt::format("unknown option '{}' for '{}'", shown(name), command)};
        }
        std::string_view value;
        if (equals != std::string_view::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        if (value.empty())
            return {std::nullopt, fmt::format("option '{}' needs a value", name)};
        if (std::string refused = option->take(line, value); !refused.empty())
            return {std::nullopt, std::move(refused)};
    }
    if (std::string refused = checkTogether(line); !refused.empty())
        return {std::nullopt, std::move(refused)};
    return {line, {}};
}

std::string usageText()
{
    std::string text = "usage:\n";
    text += "  orvida-sandbox run SCENARIO [options]\n"
            "      plays a scenario file frame by frame with the plug-in loaded over the stand-in\n"
            "      game; the plug-in's log goes to standard output, the sandbox's own messages\n"
            "      to standard error.\n";
    text += optionLines(run);
    text +=
        "  orvida-sandbox gui [options]\n"
        "      opens a window: the plug-in's settings, the game's look directions, the numeric\n"
        "      keypad as the look keys, a view of the camera from above and a plot of its\n"
        "      angles.\n";
    text += optionLines(gui);
    text += "  orvida-sandbox fields [options]\n"
            "      prints the plug-in's settings fields as its registration declares them, as a\n"
            "      Markdown table.\n";
    text += optionLines(fields);
    text += "  orvida-sandbox --help | --version\n"
            "  An option's value follows it as the next argument or after '=' (--fps=144).\n"
            "exit status:\n"
            "  0    done\n"
            "  1    the plug-in could not be loaded, a scenario event could not be played, or an\n"
            "       output could not be written\n"
            "  2    the command line, the scenario file or the settings folder was refused;\n"
            "       nothing ran\n"
            "  130  ended by SIGINT, 143 by SIGTERM (129 SIGHUP, 141 SIGPIPE); the temporary\n"
            "       settings folder and unfinished outputs are removed\n";
    return text;
}

std::string usageHint()
{
    return "try 'orvida-sandbox --help' for the commands and their options";
}

} // namespace sandbox
