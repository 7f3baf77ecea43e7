// orvida-sandbox: loads the plug-in into the development host over the stand-in game, then
// plays a scenario headlessly, opens a window to try it by hand, or lists its settings.

#include "sandbox/command_line.hpp"
#include "sandbox/csv_writer.hpp"
#include "sandbox/gui.hpp"
#include "sandbox/output_file.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/player.hpp"
#include "sandbox/plugin_fields.hpp"
#include "sandbox/plugin_loading.hpp"
#include "sandbox/progress_line.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef ZENT_VERSION
#error "the build gives the project's version"
#endif

namespace {

using sandbox::exitStatus::failure;
using sandbox::exitStatus::usage;

void complain(const std::string& message)
{
    std::cerr << "orvida-sandbox: " << message << '\n';
}

/// The file's bytes; nothing, with the system's reason in `error`, when it cannot be read.
std::optional<std::string> readText(const std::filesystem::path& file, std::string& error)
{
    errno = 0;
#if defined(_WIN32)
    std::FILE* stream = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* stream = std::fopen(file.c_str(), "rb");
#endif
    if (stream == nullptr) {
        error = sandbox::systemReason(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(stream) != 0;
    const int code = errno;
    std::fclose(stream);
    if (failed) {
        error = sandbox::systemReason(code);
        return std::nullopt;
    }
    return text;
}

/// The plug-in's log on standard output, line for line. While held, the lines wait, so that a
/// run refused after loading the plug-in prints none of them; dropped, they never print.
class LogRelay {
public:
    LogRelay() { hold(); }
    ~LogRelay() { zent::host::logBook().resetSink(); }
    LogRelay(const LogRelay&) = delete;
    LogRelay& operator=(const LogRelay&) = delete;

    void hold()
    {
        zent::host::logBook().setSink(
            [this](const zent::host::LogEntry& entry) { held_.push_back(format(entry)); });
    }
    /// Prints what was held, then every new line as it comes.
    void release()
    {
        for (const auto& line : held_)
            print(line);
        held_.clear();
        zent::host::logBook().setSink([this](const zent::host::LogEntry& entry) {
            if (beforeLine_)
                beforeLine_();
            print(format(entry));
        });
    }
    void drop()
    {
        held_.clear();
        zent::host::logBook().setSink({});
    }
    /// Called before each line is printed; must outlive the relay's printing.
    void beforeEachLine(std::function<void()> call) { beforeLine_ = std::move(call); }

private:
    static std::string format(const zent::host::LogEntry& entry)
    {
        return fmt::format("[{}] [{}] {}\n", zent::host::levelName(entry.level), entry.source,
                           entry.text);
    }
    static void print(const std::string& line)
    {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout); // an interruption ends the program without flushing
    }

    std::vector<std::string> held_;
    std::function<void()> beforeLine_;
};

/// The settings folder of this run: the one given, or a temporary one that goes at exit.
struct SettingsFolder {
    std::optional<sandbox::TemporaryDirectory> temporary;
    std::filesystem::path path;
};

/// False, with the reason told, when the folder given is no folder or cannot be made.
bool prepareSettings(const sandbox::CommandLine& line, SettingsFolder& folder)
{
    try {
        if (!line.settings) {
            folder.temporary.emplace();
            folder.path = folder.temporary->path();
            return true;
        }
        folder.path = *line.settings;
        std::error_code error;
        if (std::filesystem::exists(folder.path, error) &&
            !std::filesystem::is_directory(folder.path, error)) {
            complain(
                fmt::format("--settings {} is not a folder", sandbox::shown(folder.path.string())));
            return false;
        }
        std::filesystem::create_directories(folder.path, error);
        if (error) {
            complain(fmt::format("cannot make the settings folder {}: {}",
                                 sandbox::shown(folder.path.string()),
                                 sandbox::systemReason(error.value())));
            return false;
        }
        return true;
    } catch (const std::exception& problem) {
        complain(problem.what());
        return false;
    }
}

std::unique_ptr<zent::host::LoadedPlugin> load(const sandbox::CommandLine& line,
                                               const SettingsFolder& folder)
{
    std::string error;
    auto plugin =
        sandbox::loadPlugin(line.plugin.value_or(sandbox::defaultPluginPath()), folder.path, error);
    if (!plugin) {
        complain(error);
        return nullptr;
    }
    if (plugin->initStatus() != 0) {
        complain("warning: the plug-in runs without its camera hook; the game's camera will "
                 "jump as it does without the plug-in");
    }
    return plugin;
}

/// A settings folder given again starts the plug-in from what an earlier run saved there.
void announceReusedSettings(const sandbox::CommandLine& line, zent::host::LoadedPlugin& plugin)
{
    std::error_code error;
    if (line.settings && std::filesystem::is_regular_file(plugin.settings().file(), error)) {
        complain(fmt::format("the settings start from {}, saved by an earlier run; give an "
                             "empty or new folder to start from the defaults",
                             sandbox::shown(plugin.settings().file().string())));
    }
}

/// What every command that loads the plug-in holds, in the order in which it must go: the
/// plug-in first, then its log, then its settings folder.
struct Session {
    SettingsFolder folder;
    LogRelay log;
    std::unique_ptr<zent::host::LoadedPlugin> plugin;

    /// 0 once the plug-in is loaded, its log held; else the exit status, the reason told.
    int start(const sandbox::CommandLine& line)
    {
        if (!prepareSettings(line, folder))
            return usage;
        plugin = load(line, folder);
        if (!plugin) {
            log.release(); // what the host logged tells why
            return failure;
        }
        return 0;
    }
};

void printDiagnostics(const std::string& name, std::vector<sandbox::ScenarioError> diagnostics)
{
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const auto& diagnostic : diagnostics)
        std::cerr << sandbox::formatError(name, diagnostic) << '\n';
}

/// Parses the scenario text `text` of the file `name` in the words of the session's loaded
/// plug-in and prints its errors and warnings. Nothing when it is refused: then the held log
/// is dropped and `status` says how to exit.
std::optional<sandbox::Scenario> parseInPluginWords(const std::string& text,
                                                    const std::string& name,
                                                    std::optional<double> fps, Session& session,
                                                    int& status)
{
    // The words of `set` and `key` are the loaded plug-in's own.
    const auto words = sandbox::vocabularyOf(sandbox::readDeclarations(*session.plugin));
    sandbox::ParseResult parsed = sandbox::parseScenario(text, name, words, fps);
    if (parsed.tooManyFramesForOverride) {
        complain(fmt::format("with --fps {} the scenario plays more than {} frames", *fps,
                             sandbox::maxScenarioFrames));
    } else if (!parsed.scenario) {
        std::vector<sandbox::ScenarioError> diagnostics = parsed.errors;
        diagnostics.insert(diagnostics.end(), parsed.warnings.begin(), parsed.warnings.end());
        printDiagnostics(name, std::move(diagnostics));
    } else {
        printDiagnostics(name, parsed.warnings);
        return std::move(parsed.scenario);
    }
    session.log.drop();
    status = usage;
    return std::nullopt;
}

int runScenario(const sandbox::CommandLine& line)
{
    const sandbox::RunOptions& options = line.run;
    const std::string name = options.scenario.string();
    std::string readError;
    const auto text = readText(options.scenario, readError);
    if (!text) {
        complain(fmt::format("cannot read the scenario {}: {}", sandbox::shown(name), readError));
        return usage;
    }

    sandbox::ProgressLine progress; // before the session: the plug-in's log clears it
    Session session;
    if (const int status = session.start(line); status != 0)
        return status;
    auto& plugin = session.plugin;
    session.log.beforeEachLine([&] { progress.clear(); });

    int status = 0;
    const auto parsed = parseInPluginWords(*text, name, options.fps, session, status);
    if (!parsed)
        return status;
    announceReusedSettings(line, *plugin);
    session.log.release();

    // Made before anything plays, so that an output that cannot be written is told at once,
    // not after a long run, and leaves no other output behind.
    std::optional<sandbox::OutputFile> csvFile;
    std::optional<sandbox::OutputFile> svgFile;
    for (auto [file, output] :
         {std::pair{&options.csv, &csvFile}, std::pair{&options.svg, &svgFile}}) {
        if (!*file)
            continue;
        output->emplace(**file);
        if (!(*output)->error().empty()) {
            complain((*output)->error());
            return failure;
        }
    }

    const sandbox::Scenario& scenario = *parsed;
    const double fps = options.fps.value_or(scenario.fps.value_or(60.0));
    const bool wantAlone = options.csv || options.svg;
    progress.start(sandbox::standardErrorIsTerminal());
    progress.stage("playing with the plug-in", scenario.frames);
    sandbox::PlayObserver observer;
    observer.warning = [&](const std::string& message) {
        progress.clear();
        std::cerr << message << '\n';
    };
    observer.progress = [&](std::size_t frames) { progress.show(frames); };

    sandbox::PlayResult result;
    {
        standin::Game game;
        result = sandbox::play(scenario, fps, game, plugin.get(), observer);
    }
    plugin.reset(); // unhooks the game, which then plays alone
    if (result.error) {
        progress.clear();
        std::cerr << *result.error << '\n';
        return failure;
    }
    std::optional<sandbox::PlayResult> alone;
    if (wantAlone) {
        progress.stage("playing with the game alone", scenario.frames);
        standin::Game game;
        alone = sandbox::play(scenario, fps, game, nullptr, observer);
    }
    progress.clear();

    auto& samples = result.recording.samples;
    const std::size_t frames = samples.size();
    const bool played = !samples.empty();
    const sandbox::Sample last = played ? samples.back() : sandbox::Sample{};
    if (csvFile) {
        progress.stage(fmt::format("writing {}", sandbox::shown(options.csv->string())),
                       samples.size());
        sandbox::writeCsv(csvFile->stream(), samples, alone->recording.samples,
                          [&](std::size_t rows) { progress.show(rows); });
        progress.clear();
    }
    if (svgFile) {
        sandbox::PlotInput plot;
        plot.name = options.scenario.filename().string();
        plot.fps = fps;
        sandbox::addEvents(plot, scenario, result.recording);
        // Moved, not copied: a long run's samples take hundreds of megabytes.
        plot.withPlugin = std::move(samples);
        plot.gameAlone = std::move(alone->recording.samples);
        svgFile->stream() << sandbox::renderSvg(plot);
    }
    for (auto* output : {&csvFile, &svgFile}) {
        if (*output && !(*output)->commit()) {
            complain((*output)->error());
            return failure;
        }
    }
    if (csvFile) {
        complain(
            fmt::format("wrote {} ({} frames)", sandbox::shown(options.csv->string()), frames));
    }
    if (svgFile)
        complain(fmt::format("wrote {}", sandbox::shown(options.svg->string())));
    if (played) {
        complain(fmt::format("played {} frames to {:.9g} s; the camera ends at yaw {:.9g}, pitch "
                             "{:.9g}",
                             frames, last.time, static_cast<double>(last.yaw),
                             static_cast<double>(last.pitch)));
    }
    return 0;
}

int runWindow(const sandbox::CommandLine& line)
{
    Session session;
    if (const int status = session.start(line); status != 0)
        return status;
    std::optional<sandbox::Scenario> scenario;
    if (line.gui.scenario) {
        const std::string name = line.gui.scenario->string();
        std::string readError;
        const auto text = readText(*line.gui.scenario, readError);
        if (!text) {
            complain(
                fmt::format("cannot read the scenario {}: {}", sandbox::shown(name), readError));
            return usage;
        }
        int status = 0;
        scenario = parseInPluginWords(*text, name, std::nullopt, session, status);
        if (!scenario)
            return status;
    }
    announceReusedSettings(line, *session.plugin);
    session.log.release();
    return sandbox::runGui(*session.plugin, line.gui, scenario ? &*scenario : nullptr) ? 0
                                                                                       : failure;
}

int printFields(const sandbox::CommandLine& line)
{
    Session session;
    if (const int status = session.start(line); status != 0)
        return status;
    session.log.drop(); // only the table goes to standard output
    auto declarations = sandbox::readDeclarations(*session.plugin);
    sandbox::measureLookDirections(*session.plugin, declarations);
    std::cout << sandbox::fieldsTable(declarations);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const sandbox::CommandLineResult parsed = sandbox::parseCommandLine(arguments);
    if (!parsed.commandLine) {
        complain(parsed.error);
        std::cerr << sandbox::usageHint() << '\n';
        return usage;
    }
    const sandbox::CommandLine& line = *parsed.commandLine;
    sandbox::cleanUpOnInterrupt();
    try {
        switch (line.command) {
        case sandbox::CommandLine::Command::Help: std::cout << sandbox::usageText(); return 0;
        case sandbox::CommandLine::Command::Version:
            std::cout << "orvida-sandbox " << ZENT_VERSION << '\n';
            return 0;
        case sandbox::CommandLine::Command::Run: return runScenario(line);
        case sandbox::CommandLine::Command::Gui: return runWindow(line);
        case sandbox::CommandLine::Command::Fields: return printFields(line);
        }
    } catch (const std::exception& problem) {
        complain(problem.what());
    }
    return failure;
}
