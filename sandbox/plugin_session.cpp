/*
 * Brings a run from its command line to a loaded plug-in and a parsed scenario, and tells the user
 * on stderr what went wrong. start or startSide readies the settings folder first and then loads
 * the plug-in on it; edits, scenario parsing and the notices all work on that loaded plug-in. The
 * session's log is released when loading or applying fails, since what the host logged may tell
 * why, and dropped when an edit or a scenario is refused.
 */
#include "sandbox/plugin_session.hpp"

#include "sandbox/command_line.hpp"
#include "sandbox/find_by_id.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/plugin_fields.hpp"
#include "sandbox/plugin_loading.hpp"

#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace sandbox {

void printMessage(const std::string& message)
{
    std::cerr << "orvida-sandbox: " << message << '\n';
}

namespace {

/// The file's bytes; nothing, with the reason in `error`, when it cannot be read or holds more
/// than `limit` bytes (read no further than that: /dev/zero has no end).
std::optional<std::string> readText(const std::filesystem::path& file, std::size_t limit,
                                    bool& tooLarge, std::string& error)
{
    // Cleared so that a failure which sets no errno is not explained by a leftover from an earlier
    // call.
    errno = 0;
    std::FILE* stream = openForReading(file);
    if (stream == nullptr) {
        error = systemReason(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, got);
        // Tested after each block, so memory stays within `limit` plus one 64 KiB buffer. A file
        // of exactly `limit` bytes is accepted. `error` stays empty on this path, so the caller
        // must look at `tooLarge` first.
        if (text.size() > limit) {
            std::fclose(stream);
            tooLarge = true;
            return std::nullopt;
        }
    }
    // fread returns 0 both at the end of the file and on a read error; only ferror tells them
    // apart. An empty file therefore gives an empty string, not nullopt.
    const bool failed = std::ferror(stream) != 0;
    // Taken before fclose, which may overwrite errno.
    const int code = errno;
    std::fclose(stream);
    if (failed) {
        error = systemReason(code);
        return std::nullopt;
    }
    return text;
}

/// False, with the reason told, when the folder given is no folder or cannot be made.
bool prepareSettings(const CommandLine& line, SettingsFolder& folder)
{
    try {
        // Without --settings the run gets a temporary folder, owned by `folder`, so it starts from
        // the defaults.
        if (!line.settings) {
            folder.temporary.emplace();
            folder.path = folder.temporary->path();
            return true;
        }
        folder.path = *line.settings;
        std::error_code error;
        // The error_code overloads report trouble as false instead of throwing, so a path that
        // cannot be examined goes on to the parent check and is explained there.
        if (std::filesystem::exists(folder.path, error)) {
            if (std::filesystem::is_directory(folder.path, error))
                return true;
            printMessage(fmt::format("--settings {} is not a folder", shown(folder.path.string())));
            return false;
        }
        // Only the last folder is made: a slip in the path before it is told, instead of
        // becoming a tree of new folders and a run from the defaults.
        const auto parent =
            folder.path.has_parent_path() ? folder.path.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(parent, error)) {
            printMessage(fmt::format("--settings {}: {}", shown(folder.path.string()),
                                     missingFolder(parent)));
            return false;
        }
        // The parent is known to exist here, so one level is enough; for "runs/new" only "new" is
        // made, and "runs" had to be there.
        std::filesystem::create_directory(folder.path, error);
        if (error) {
            printMessage(fmt::format("cannot make the settings folder {}: {}",
                                     shown(folder.path.string()), systemReason(error.value())));
            return false;
        }
        printMessage(fmt::format("made the settings folder {}", shown(folder.path.string())));
        return true;
    } catch (const std::exception& problem) {
        printMessage(problem.what());
        return false;
    }
}

/// A fresh temporary folder holding a copy of `seed`; false, with the reason told, when `seed`
/// is no folder or cannot be copied.
bool copySettings(const std::filesystem::path& seed, SettingsFolder& folder)
{
    try {
        std::error_code error;
        if (!std::filesystem::is_directory(seed, error)) {
            printMessage(fmt::format("--settings {} is not a folder", shown(seed.string())));
            return false;
        }
        // Made only once the seed is known to be a folder. The plug-in then works on the copy, so
        // its saves do not reach the folder the user gave.
        folder.temporary.emplace();
        folder.path = folder.temporary->path();
        std::filesystem::copy(seed, folder.path, std::filesystem::copy_options::recursive, error);
        if (error) {
            printMessage(fmt::format("cannot copy the settings folder {}: {}", shown(seed.string()),
                                     systemReason(error.value())));
            return false;
        }
        return true;
    } catch (const std::exception& problem) {
        printMessage(problem.what());
        return false;
    }
}

std::unique_ptr<zent::host::LoadedPlugin> load(const std::optional<std::filesystem::path>& library,
                                               const SettingsFolder& folder)
{
    std::string error;
    auto plugin = loadPlugin(library.value_or(defaultPluginPath()), folder.path, error);
    if (!plugin) {
        printMessage(error);
        return nullptr;
    }
    // A failed hook is no reason to stop: the plug-in is still returned and its settings still
    // work, so the user is only warned.
    if (plugin->initStatus() != 0)
        printMessage("warning: the plug-in runs without its camera hook; the game's camera will "
                     "jump as it does without the plug-in");
    return plugin;
}

void printDiagnostics(const std::string& name, std::vector<ScenarioError> diagnostics)
{
    // The sort is stable, so diagnostics of the same line keep the order they came in: the
    // parser's errors before its warnings, as parseInPluginWords joins them. The list is taken by
    // value because it is reordered here.
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const auto& diagnostic : diagnostics)
        std::cerr << formatError(name, diagnostic) << '\n';
}

} // namespace

// On nullopt the reason has already been printed, so the caller has only to stop. The shift turns
// bytes into MiB for the message: 1048576 >> 20 is 1.
std::optional<std::string> readScenarioFile(const std::filesystem::path& file)
{
    std::string error;
    bool tooLarge = false;
    auto text = readText(file, maxScenarioBytes, tooLarge, error);
    if (tooLarge)
        printMessage(
            fmt::format("the scenario {} is larger than {} MiB, the most a scenario may be",
                        shown(file.string()), maxScenarioBytes >> 20));
    else if (!text)
        printMessage(fmt::format("cannot read the scenario {}: {}", shown(file.string()), error));
    return text;
}

// Defined here, where the host header makes LoadedPlugin a complete type, which destroying the
// plug-in held by the session requires.
PluginSession::PluginSession() = default;
PluginSession::~PluginSession() = default;

// Returns 0 or the exit status to end with. The folder comes first because the plug-in is handed
// its path while loading. Any trouble with the folder counts as a usage error, a plug-in that does
// not load as a failure.
int PluginSession::start(const CommandLine& line)
{
    if (!prepareSettings(line, folder))
        return exitStatus::usage;
    plugin = load(line.plugin, folder);
    if (!plugin) {
        log.release(); // what the host logged tells why
        return exitStatus::failure;
    }
    return 0;
}

// Like start, but the side always plays in a temporary folder: a copy of its settings when it
// names some, otherwise an empty one. A comparison thus leaves the given settings as they were.
int PluginSession::startSide(const CompareSide& side)
{
    if (side.settings) {
        if (!copySettings(*side.settings, folder))
            return exitStatus::usage;
    } else {
        try {
            folder.temporary.emplace();
            folder.path = folder.temporary->path();
        } catch (const std::exception& problem) {
            printMessage(problem.what());
            return exitStatus::failure;
        }
    }
    plugin = load(side.plugin, folder);
    if (!plugin) {
        log.release();
        return exitStatus::failure;
    }
    return 0;
}

// Works in two passes: every edit is parsed before the first is applied, so a mistake in the
// second --set does not leave the first one already saved. Needs the plug-in that start or
// startSide loaded, as its fields decide which ids and values are valid.
int PluginSession::applyEdits(const std::vector<SettingEdit>& edits)
{
    if (edits.empty())
        return 0;
    const auto words = vocabularyOf(readDeclarations(*plugin));
    std::vector<SetEvent> checked;
    for (const SettingEdit& edit : edits) {
        // Checked as the statement it stands for; one line of it, so that a line break in the
        // value cannot add statements of its own.
        if (edit.value.find_first_of("\n\r") != std::string::npos) {
            printMessage(fmt::format("--set {}: the value must be on one line", shown(edit.given)));
            log.drop();
            return exitStatus::usage;
        }
        // An edit of id "speed" and value "2" becomes "at 0 set speed 2" followed by "end 0", a
        // whole scenario of one event. The edit thereby meets the same checks as a `set` in a
        // scenario file.
        const std::string statement = fmt::format("at 0 set {} {}\nend 0\n", edit.id, edit.value);
        ParseResult parsed = parseScenario(statement, "--set", words);
        for (const auto& warning : parsed.warnings)
            printMessage(fmt::format("--set {}: {}", shown(edit.given), warning.message));
        if (!parsed.scenario || parsed.scenario->events.size() != 1) {
            for (const auto& error : parsed.errors)
                printMessage(fmt::format("--set {}: {}", shown(edit.given), error.message));
            // The text may parse and still not give exactly one event; the parser then has no
            // error to show, so one is given here.
            if (parsed.errors.empty())
                printMessage(fmt::format("--set {}: not one settings edit", shown(edit.given)));
            log.drop();
            return exitStatus::usage;
        }
        checked.push_back(std::get<SetEvent>(parsed.scenario->events.front().action));
    }
    // Each edit is applied and saved by itself, in the order given, so a later edit of the same
    // field wins. A refusal ends the loop but does not undo the edits before it; a failed save
    // only warns, since the value is in force.
    for (const SetEvent& set : checked) {
        const SettingApplied applied = applySetting(*plugin, set);
        if (!applied.error.empty()) {
            printMessage(fmt::format("--set {}={}: {}", shown(set.fieldId), shown(set.value.dump()),
                                     applied.error));
            log.release();
            return exitStatus::failure;
        }
        if (!applied.saveError.empty())
            printMessage("warning: the settings were not saved: " + applied.saveError);
    }
    return 0;
}

// Call it ahead of applyEdits, whose saves would create the very file it looks for. A file that
// cannot be examined counts as absent.
void announceReusedSettings(const CommandLine& line, zent::host::LoadedPlugin& plugin)
{
    std::error_code error;
    if (line.settings && std::filesystem::is_regular_file(plugin.settings().file(), error))
        printMessage(fmt::format("the settings start from {}, saved by an earlier run; give an "
                                 "empty or new folder to start from the defaults",
                                 shown(plugin.settings().file().string())));
}

// `status` is written only when nullopt is returned. `quiet` holds back the warnings and the note
// on overridden rates of a scenario that parsed; errors are printed regardless.
std::optional<Scenario> parseInPluginWords(const std::string& text, const std::string& name,
                                           std::optional<double> fps, PluginSession& session,
                                           int& status, bool quiet)
{
    // The words of `set` and `key` are the loaded plug-in's own.
    const auto words = vocabularyOf(readDeclarations(*session.plugin));
    ParseResult parsed = parseScenario(text, name, words, fps);
    // Looked at before the general failure case, because the cause is the --fps value and not a
    // line of the scenario that could be pointed to.
    if (parsed.tooManyFramesForOverride) {
        printMessage(fmt::format("with --fps {} the scenario plays more than {} frames", *fps,
                                 maxScenarioFrames));
    } else if (!parsed.scenario) {
        std::vector<ScenarioError> diagnostics = parsed.errors;
        diagnostics.insert(diagnostics.end(), parsed.warnings.begin(), parsed.warnings.end());
        printDiagnostics(name, std::move(diagnostics));
    } else {
        if (quiet)
            return std::move(parsed.scenario);
        printDiagnostics(name, parsed.warnings);
        if (const auto& lines = parsed.overriddenRateLines; !lines.empty()) {
            std::string listed;
            for (std::size_t i = 0; i < lines.size(); ++i)
                listed += fmt::format("{}{}",
                                      i == 0                  ? ""
                                      : i + 1 == lines.size() ? " and "
                                                              : ", ",
                                      lines[i]);
            printMessage(fmt::format("--fps {} plays the whole scenario; its fps statement{} on "
                                     "line{} {} {} overridden",
                                     *fps, lines.size() == 1 ? "" : "s",
                                     lines.size() == 1 ? "" : "s", listed,
                                     lines.size() == 1 ? "is" : "are"));
        }
        return std::move(parsed.scenario);
    }
    session.log.drop();
    status = exitStatus::usage;
    return std::nullopt;
}

// Follows the switch through the scenario without playing it. It starts from the value the plug-in
// holds now, so edits from the command line must be applied first. A plug-in without such a field
// gets no warnings.
void warnOfIgnoredKeys(const Scenario& scenario, zent::host::LoadedPlugin& plugin)
{
    // The camera plug-in's switch for its own look keys.
    constexpr std::string_view gate = "experimental_features";
    zent::ConfigFieldBase* field = findById(plugin.settings().registration().fields, gate);
    if (field == nullptr)
        return;
    bool on = false;
    try {
        // The field is known only by its base type, so its value is read through the JSON it would
        // save. Anything but a boolean ends the check silently, since a guess could give false
        // warnings.
        nlohmann::json saved = nlohmann::json::object();
        field->toJson(saved);
        const auto value = saved.find(gate);
        if (value == saved.end() || !value->is_boolean())
            return;
        on = value->get<bool>();
    } catch (const std::exception&) {
        return; // it cannot tell
    }
    for (const Event& event : scenario.events) {
        if (const auto* set = std::get_if<SetEvent>(&event.action)) {
            if (set->fieldId == gate && set->value.is_boolean())
                on = set->value.get<bool>();
        } else if (const auto* key = std::get_if<KeyEvent>(&event.action); key && !on) {
            std::cerr << formatError(scenario.file,
                                     {event.line, fmt::format("warning: '{}' plays while {} is "
                                                              "false: the plug-in ignores its "
                                                              "look keys then",
                                                              describe(event.action), gate)})
                      << '\n';
        }
    }
}

} // namespace sandbox
