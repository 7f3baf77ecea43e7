/*
 * Turns the program's arguments into one CommandLine, or into the text that says why they are
 * refused, and builds the usage text. The `options` table drives both: parseCommandLine reads the
 * command from the first argument, finds each later option with findOption, and has the entry's
 * `take` convert the value and store it in the line. usageText lists the same entries through
 * optionLines, so a new entry is both accepted and shown. Inside, an empty string means accepted,
 * and the first refusal ends the parse. checkTogether runs last, because its rules join options
 * that may come in either order.
 */
#include "sandbox/command_line.hpp"

#include "sandbox/did_you_mean.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/word_wrap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#if defined(_WIN32)
// A macro rather than a constant, so that the compiler can join it to the string literals around
// it in the help of --plugin.
#define ZENT_DEFAULT_PLUGIN "zent-orvida.dll"
#else
#define ZENT_DEFAULT_PLUGIN "../lib/libzent-orvida.so"
#endif

namespace sandbox {

namespace {

using Command = CommandLine::Command;

// Reads the whole text as a finite number above zero, or returns nothing. "60" and "59.94" pass;
// "60fps", "0", "-1" and "" do not.
std::optional<double> positiveNumber(std::string_view text)
{
    double value = 0.0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so the end must be compared
    // with the end of the text. It also reads "inf" and "nan"; isfinite refuses both, and NaN
    // would slip past the comparison with zero.
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0)
        return std::nullopt;
    return value;
}

// Reads the whole text as a whole number of at least 1. from_chars takes no minus sign for an
// unsigned type and reports an overflow as an error, so "-3" and a number too large for size_t are
// refused; "10.5" fails because reading stops at the point.
std::optional<std::size_t> positiveCount(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

/// A tolerance: a number of radians, or of degrees with "deg" after it, not negative.
std::optional<double> toleranceValue(std::string_view text)
{
    constexpr std::string_view degreeSuffix = "deg";
    double scale = 1.0;
    // The text must be longer than the suffix, so a bare "deg" keeps its letters and then fails as
    // a number.
    if (text.size() > degreeSuffix.size() &&
        text.substr(text.size() - degreeSuffix.size()) == degreeSuffix) {
        text.remove_suffix(degreeSuffix.size());
        scale = 3.14159265358979323846 / 180.0;
    }
    double value = 0.0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0.0)
        return std::nullopt;
    // The result is in radians whichever unit was given: "0.01" stays 0.01, and "0.5deg" becomes
    // 0.5 * pi / 180, about 0.00873.
    return value * scale;
}

/// The commands an option belongs to.
enum Commands : unsigned {
    // Each command has a bit of its own, so that one table entry can serve several: run | compare
    // is 1 | 8 = 9. The enum is unscoped, which lets the values combine without casts.
    run = 1u << 0,
    gui = 1u << 1,
    fields = 1u << 2,
    compare = 1u << 3,
};

// The table's bit for a command. Help, HelpScenario and Version give 0, which matches no entry, so
// findOption finds nothing for them.
unsigned bitOf(Command command)
{
    switch (command) {
    case Command::Run: return run;
    case Command::Compare: return compare;
    case Command::Gui: return gui;
    case Command::Fields: return fields;
    case Command::Help:
    case Command::HelpScenario:
    case Command::Version: break;
    }
    return 0;
}

// One entry of the option table. The texts are views of string literals, and `take` is a plain
// function pointer, so a lambda used for it must capture nothing.
struct Option {
    std::string_view name;  ///< "--fps"
    // Empty for a switch: parseCommandLine then refuses a value after '=' and leaves the next
    // argument alone.
    std::string_view value; ///< what the usage calls its value: "N", "FILE"
    // The bits of the commands that accept the option, or'ed together.
    unsigned commands;
    std::string_view help;
    /// Takes the value; returns why it is refused, or nothing.
    std::string (*take)(CommandLine& line, std::string_view value);
};

/// The side of `compare` that the next `--plugin` or `--settings` belongs to: the first while
/// it has none.
template <typename Member>
std::string takeForSide(CommandLine& line, Member member, std::string_view name,
                        std::string_view value)
{
    auto& sides = line.compare.sides;
    for (auto& side : sides) {
        // Each member fills its sides independently of the other. With --plugin A --settings D
        // --plugin B, A and D go to the first side and B to the second; a third --plugin finds
        // both taken and is refused.
        if (!(side.*member)) {
            side.*member = std::filesystem::path(value);
            return {};
        }
    }
    return fmt::format("'compare' takes {} twice at most: once for each run", name);
}

// Shared by the run and the compare entry, which differ only in their help. Both store into
// line.run, where checkTogether looks for the outputs of either command.
std::string takeCsv(CommandLine& line, std::string_view value)
{
    line.run.csv = std::filesystem::path(value);
    return {};
}

std::string takeSvg(CommandLine& line, std::string_view value)
{
    line.run.svg = std::filesystem::path(value);
    return {};
}

// A name may stand here more than once, as --csv and --plugin do, as long as the entries share no
// command bit: findOption returns the first match, so a second entry for the same command would
// not be reached. The usage lists the options in this order. Given twice, an option that stores a
// single value keeps the last one, while --set collects its edits.
const std::array options = {
    Option{"--fps", "N", run | compare,
           "frames per second for the whole scenario: its own fps statements are overridden "
           "(default: the file's, else 60)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.run.fps = positiveNumber(value);
               if (!line.run.fps)
                   return fmt::format("--fps needs a positive number, got '{}'", shown(value));
               return {};
           }},
    Option{"--csv", "FILE", run,
           "the camera's angles after every frame, with the plug-in and with the game alone",
           takeCsv},
    Option{"--svg", "FILE", run,
           "a plot of the run beside the same scenario played by the game "
           "alone",
           takeSvg},
    Option{"--csv", "FILE", compare,
           "both runs' angles after every frame side by side, and their differences", takeCsv},
    Option{"--svg", "FILE", compare,
           "a plot of both runs over each other, where they differ shaded", takeSvg},
    Option{"--tolerance", "ANGLE", compare,
           "the largest difference in yaw or pitch that still agrees, in radians or with deg "
           "(default: 0, equal angles)",
           [](CommandLine& line, std::string_view value) -> std::string {
               const auto tolerance = toleranceValue(value);
               // Tested against nothing rather than against zero, since 0 is a valid tolerance.
               if (!tolerance)
                   return fmt::format("--tolerance needs an angle of 0 or more (0.01, 0.5deg), "
                                      "got '{}'",
                                      shown(value));
               line.compare.tolerance = *tolerance;
               return {};
           }},
    Option{"--set", "ID=VALUE", run | gui | compare,
           "edit a settings field before the first frame, as a scenario's set does (VALUE is "
           "JSON: 0.3, true, '\"Linear\"'); with compare, the second run's",
           [](CommandLine& line, std::string_view value) -> std::string {
               const std::size_t equals = value.find('=');
               // The first '=' divides the two parts, so the value may contain more of them.
               // "animation_speed=0.3" splits at position 15 into "animation_speed" and "0.3";
               // "=0.3", "animation_speed" and "animation_speed=" are refused. The value is not
               // parsed as JSON here.
               if (equals == 0 || equals == std::string_view::npos || equals + 1 == value.size())
                   return fmt::format("--set needs ID=VALUE (animation_speed=0.3), got '{}'",
                                      shown(value));
               SettingEdit edit{std::string(value.substr(0, equals)),
                                std::string(value.substr(equals + 1)), std::string(value)};
               // For compare the edits belong to the second run, so that they make a difference
               // between the two. This relies on parseCommandLine having set the command before it
               // takes the first option.
               auto& edits =
                   line.command == Command::Compare ? line.compare.sides[1].edits : line.edits;
               edits.push_back(std::move(edit));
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
               // Lower case for the comparison, so "shot.PNG" passes too. The lambda takes an
               // unsigned char because tolower is undefined for negative values other than EOF,
               // which a signed char could give.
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
    Option{"--json", "", fields, "the table as JSON, an object a field, for tools",
           [](CommandLine& line, std::string_view) -> std::string {
               line.fieldsAsJson = true;
               return {};
           }},
    Option{"--plugin", "PATH", run | gui | fields,
           "the plug-in library (default: " ZENT_DEFAULT_PLUGIN " beside the program)",
           [](CommandLine& line, std::string_view value) -> std::string {
               line.plugin = std::filesystem::path(value);
               return {};
           }},
    Option{"--plugin", "PATH", compare,
           "the first run's plug-in library, given again the second's (default: "
           "../lib/libzent-orvida.so beside the program)",
           [](CommandLine& line, std::string_view value) -> std::string {
               return takeForSide(line, &CompareSide::plugin, "--plugin", value);
           }},
    Option{"--settings", "DIR", compare,
           "the first run's settings folder, given again the second's; each is copied into a "
           "fresh folder and left as it is (default: the defaults)",
           [](CommandLine& line, std::string_view value) -> std::string {
               return takeForSide(line, &CompareSide::settings, "--settings", value);
           }},
};

// Looks up an option by its exact name among those of `command`. The pointer leads into the table
// and stays valid; null means that this command has no such option, even if another one does.
const Option* findOption(std::string_view name, Command command)
{
    for (const auto& option : options)
        if (option.name == name && (option.commands & bitOf(command)) != 0)
            return &option;
    return nullptr;
}

/// Two paths that name one file, whether or not it exists yet.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    // Answers for files that exist, including two links to one file. For paths not there yet it
    // yields false or an error, and the comparison of names below decides.
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // Made absolute first: of a relative path that does not exist, weakly_canonical keeps
    // the relative form.
    const auto canonical = [&](const std::filesystem::path& path) {
        // Both calls reset `error` when they succeed, so what equivalent left in it does no harm.
        const auto whole = std::filesystem::absolute(path, error);
        return error ? whole : std::filesystem::weakly_canonical(whole, error);
    };
    const auto canonicalA = canonical(a);
    // Must be read before the second path is resolved, which would overwrite it. A path that
    // cannot be resolved counts as a different file.
    if (error)
        return false;
    const auto canonicalB = canonical(b);
    return !error && canonicalA == canonicalB;
}

/// What the options say together, once each has been taken.
std::string checkTogether(const CommandLine& line)
{
    // The checks for compare stand first, so the message about 'run' below is reached by run
    // alone. One --plugin or one --settings is enough to pass, since it fills the first side and
    // leaves the second empty.
    if (line.command == Command::Compare) {
        const auto& sides = line.compare.sides;
        if (line.run.scenario.empty())
            return "'compare' needs a scenario file";
        if (!sides[0].plugin && !sides[0].settings && sides[1].edits.empty())
            return "'compare' needs what differs between its two runs: --plugin A --plugin B, "
                   "--settings DIR1 --settings DIR2, or --set ID=VALUE";
    }
    if (line.command == Command::Run || line.command == Command::Compare) {
        if (line.run.scenario.empty())
            return "'run' needs a scenario file";
        const auto& csv = line.run.csv;
        const auto& svg = line.run.svg;
        // Compared as files and not as text, so "out.csv" and "./out.csv" are caught as well.
        if (csv && svg && sameFile(*csv, *svg))
            return fmt::format("--csv and --svg name the same file '{}'", shown(csv->string()));
        for (const auto* output : {&csv, &svg})
            if (*output && sameFile(**output, line.run.scenario))
                return fmt::format("'{}' is the scenario file; it would be overwritten",
                                   shown((*output)->string()));
        // An output goes into a folder that is there: a mistyped one is told, not made.
        for (const auto& [output, name] : {std::pair{&csv, "--csv"}, std::pair{&svg, "--svg"}}) {
            // A bare name such as "out.csv" has no parent path and goes into the current folder,
            // so there is no folder to look for.
            if (!*output || !(*output)->has_parent_path())
                continue;
            std::error_code error;
            const auto folder = (*output)->parent_path();
            if (!std::filesystem::is_directory(folder, error))
                return fmt::format("{} {}: {}", name, shown((*output)->string()),
                                   missingFolder(folder));
        }
    }
    // Needs no test of the command, because the table offers --screenshot and --frames to gui
    // alone.
    if (line.gui.screenshot && !line.gui.frames)
        return "--screenshot needs --frames N: the frame after which to take it";
    return {};
}

/// `text` broken at spaces into lines of at most `width` characters, each after the first
/// indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent)
{
    // wrapAtSpaces measures with a function and float widths; here each byte counts as 1, so the
    // width is a number of characters for plain ASCII text.
    const auto characters = [](std::string_view piece) { return static_cast<float>(piece.size()); };
    std::string result;
    for (const std::string& line : wrapAtSpaces(text, static_cast<float>(width), characters)) {
        // The first line gets no indent, because the caller has already written what stands before
        // it.
        if (!result.empty())
            result += '\n' + std::string(indent, ' ');
        result += line;
    }
    return result;
}

// The usage lines of the options that share a bit with `command`, in table order.
std::string optionLines(unsigned command)
{
    constexpr std::size_t formWidth = 22;
    // The column where the help begins: 8 spaces, the form padded to 22 and one space make 31,
    // which leaves 80 - 31 = 49 characters a line for the help. A form longer than 22 would not be
    // cut but would push its first line out of the column.
    constexpr std::size_t helpIndent = 8 + formWidth + 1;
    std::string text;
    for (const auto& option : options) {
        if ((option.commands & command) == 0)
            continue;
        const std::string form = option.value.empty()
                                     ? std::string(option.name)
                                     : fmt::format("{} {}", option.name, option.value);
        text += fmt::format("        {:<{}} {}\n", form, formWidth,
                            wrapped(option.help, 80 - helpIndent, helpIndent));
    }
    return text;
}

} // namespace

// Gives either the line and an empty message, or no line and the reason. Options are applied from
// left to right to a local line, so a refusal leaves nothing half filled for the caller.
CommandLineResult parseCommandLine(const std::vector<std::string_view>& arguments)
{
    if (arguments.empty())
        return {std::nullopt, "no command given"};
    CommandLine line;
    const std::string_view command = arguments[0];
    if (command == "help" && arguments.size() > 1) {
        if (arguments[1] != "scenario" || arguments.size() > 2)
            return {std::nullopt, fmt::format("unknown help topic '{}' (expected 'help scenario')",
                                              shown(arguments[1]))};
        line.command = Command::HelpScenario;
        return {line, {}};
    }
    // Whatever follows --help or -h is ignored, while 'help' with a further word was dealt with
    // above. The line goes back with its command as constructed.
    if (command == "--help" || command == "-h" || command == "help")
        return {line, {}};
    if (command == "--version") {
        line.command = Command::Version;
        return {line, {}};
    }
    if (command == "run")
        line.command = Command::Run;
    else if (command == "compare")
        line.command = Command::Compare;
    else if (command == "gui")
        line.command = Command::Gui;
    else if (command == "fields")
        line.command = Command::Fields;
    else {
        static constexpr std::array<std::string_view, 5> commands = {"run", "compare", "gui",
                                                                     "fields", "help"};
        return {std::nullopt, fmt::format("unknown command '{}'{}", shown(command),
                                          didYouMean(commands, command))};
    }

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Help wins wherever an option could stand, but arguments before it have already been
        // checked: 'run --fps x --help' reports the bad number. In 'run --csv --help' the word is
        // taken as the file name, since a value skips this test.
        if (argument == "--help" || argument == "-h") {
            line.command = Command::Help;
            return {line, {}};
        }
        // A lone "-" is not an option and falls under the plain arguments, of which run and
        // compare take one, the scenario.
        const bool isOption = argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            const bool takesScenario =
                line.command == Command::Run || line.command == Command::Compare;
            if (!takesScenario || !line.run.scenario.empty())
                return {std::nullopt, fmt::format("unexpected argument '{}'", shown(argument))};
            line.run.scenario = std::filesystem::path(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Without '=' the position is npos, and substr then returns the whole argument.
        const std::string_view name = argument.substr(0, equals);
        const Option* option = findOption(name, line.command);
        if (option == nullptr) {
            // Suggestions come from this command's options alone, so that none is proposed that
            // would be refused next.
            std::vector<std::string_view> known;
            for (const auto& candidate : options)
                if ((candidate.commands & bitOf(line.command)) != 0)
                    known.push_back(candidate.name);
            return {std::nullopt, fmt::format("unknown option '{}' for '{}'{}", shown(name),
                                              command, didYouMean(known, name))};
        }
        std::string_view value;
        if (option->value.empty()) { // a switch
            if (equals != std::string_view::npos)
                return {std::nullopt, fmt::format("option '{}' takes no value", name)};
        } else {
            // '--fps=144' splits at 5 into "--fps" and "144"; '--fps 144' takes the next argument
            // and moves the index past it. An empty value after '=' is refused instead of reaching
            // for the next argument.
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            if (value.empty())
                return {std::nullopt, fmt::format("option '{}' needs a value", name)};
        }
        if (std::string refused = option->take(line, value); !refused.empty())
            return {std::nullopt, std::move(refused)};
    }
    if (std::string refused = checkTogether(line); !refused.empty())
        return {std::nullopt, std::move(refused)};
    return {line, {}};
}

std::string usageText()
{
    constexpr std::size_t width = 80;
    constexpr std::size_t indent = 6;
    // The command's form on one line, with its description beneath, indented by 6 and wrapped to
    // the remaining 74 characters.
    const auto command = [&](std::string_view form, std::string_view what) {
        return fmt::format("  {}\n{}{}\n", form, std::string(indent, ' '),
                           wrapped(what, width - indent, indent));
    };
    std::string text = "usage:\n";
    text += command("orvida-sandbox run SCENARIO [options]",
                    "plays a scenario file frame by frame with the plug-in loaded over the "
                    "stand-in game; the plug-in's log goes to standard output, the sandbox's own "
                    "messages to standard error.");
    text += optionLines(run);
    text += command("orvida-sandbox compare SCENARIO [options]",
                    "plays a scenario twice, with two plug-in libraries, two settings folders or "
                    "edited settings, and reports where the camera's angles differ; exit status "
                    "0 when they agree within the tolerance, 1 when they do not.");
    text += optionLines(compare);
    text += command("orvida-sandbox gui [options]",
                    "opens a window: the plug-in's settings, the game's look directions, the "
                    "numeric keypad as the look keys, a view of the camera from above and a plot "
                    "of its angles.");
    text += optionLines(gui);
    text += command("orvida-sandbox fields [options]",
                    "prints the plug-in's settings fields as its registration declares them, as "
                    "a Markdown table, or as JSON for tools.");
    text += optionLines(fields);
    text += command("orvida-sandbox help scenario",
                    "prints the scenario language, with an example of every statement.");
    // This part is not wrapped by code: its line breaks and columns are set by hand and have to be
    // kept within the width when it changes.
    text += "  orvida-sandbox --help | --version\n"
            "  An option's value follows it as the next argument or after '=' (--fps=144).\n"
            "exit status:\n"
            "  0    done\n"
            "  1    the plug-in could not be loaded, a scenario event could not be played, an\n"
            "       output could not be written, an expectation failed, or compare's two runs\n"
            "       differ\n"
            "  2    the command line, the scenario file or the settings folder was refused;\n"
            "       nothing ran\n"
            "  130  ended by SIGINT, 143 by SIGTERM (129 SIGHUP, 141 SIGPIPE); the temporary\n"
            "       settings folder and unfinished outputs are removed\n";
    return text;
}

// One line without a newline at its end, unlike usageText, which ends with one.
std::string usageHint()
{
    return "try 'orvida-sandbox --help' for the commands and their options";
}

} // namespace sandbox
