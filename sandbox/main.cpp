// orvida-sandbox: loads the plug-in into the development host over the stand-in game, then
// plays a scenario headlessly or opens a window to try it by hand.

#include "sandbox/command_line.hpp"
#include "sandbox/csv_writer.hpp"
#include "sandbox/gui.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/player.hpp"
#include "sandbox/plugin_loading.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

void complain(const std::string& message)
{
    std::cerr << "orvida-sandbox: " << message << '\n';
}

std::optional<std::string> readText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    return std::move(text).str();
}

/// Writes through `write` into `file`; false, with the reason told, when it cannot.
template <typename Write> bool writeFile(const std::filesystem::path& file, Write write)
{
    std::error_code ignored;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (stream)
        write(stream);
    stream.close();
    if (!stream) {
        complain(fmt::format("cannot write {}", file.string()));
        return false;
    }
    return true;
}

/// The settings folder of this run: the one given, or a temporary one that goes at exit.
struct SettingsFolder {
    std::optional<sandbox::TemporaryDirectory> temporary;
    std::filesystem::path path;
};

bool prepareSettings(const sandbox::CommandLine& line, SettingsFolder& folder)
{
    try {
        if (line.settings) {
            folder.path = *line.settings;
            std::filesystem::create_directories(folder.path);
        } else {
            folder.temporary.emplace();
            folder.path = folder.temporary->path();
        }
        return true;
    } catch (const std::exception& failure) {
        complain(failure.what());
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

/// The scenario in `file`; nothing, with every error told, when it cannot be read or parsed.
std::optional<sandbox::Scenario> readScenario(const std::filesystem::path& file,
                                              std::optional<double> fps)
{
    const std::string name = file.string();
    const auto text = readText(file);
    if (!text) {
        complain(fmt::format("cannot read the scenario {}", name));
        return std::nullopt;
    }
    sandbox::ParseResult parsed = sandbox::parseScenario(*text, name, fps);
    for (const auto& error : parsed.errors)
        std::cerr << sandbox::formatError(name, error) << '\n';
    return std::move(parsed.scenario);
}

int runScenario(const sandbox::CommandLine& line)
{
    const sandbox::RunOptions& options = line.run;
    const auto parsed = readScenario(options.scenario, options.fps);
    if (!parsed)
        return exitUsage;
    const sandbox::Scenario& scenario = *parsed;
    const double fps = options.fps.value_or(scenario.fps.value_or(60.0));

    SettingsFolder folder;
    if (!prepareSettings(line, folder))
        return exitFailure;

    // The game alone first, while nothing is hooked yet.
    std::optional<sandbox::PlayResult> alone;
    if (options.svg) {
        standin::Game game;
        alone = sandbox::play(scenario, fps, game, nullptr);
    }

    sandbox::PlayResult result;
    {
        auto plugin = load(line, folder);
        if (!plugin)
            return exitFailure;
        standin::Game game;
        result = sandbox::play(scenario, fps, game, plugin.get());
    }
    std::cout.flush();
    if (result.error) {
        std::cerr << *result.error << '\n';
        return exitFailure;
    }

    const auto& samples = result.recording.samples;
    if (options.csv) {
        if (!writeFile(*options.csv, [&](std::ostream& out) { sandbox::writeCsv(out, samples); }))
            return exitFailure;
        std::cout << fmt::format("orvida-sandbox: wrote {} ({} frames)\n", options.csv->string(),
                                 samples.size());
    }
    if (options.svg) {
        sandbox::PlotInput plot;
        plot.name = options.scenario.filename().string();
        plot.fps = fps;
        plot.withPlugin = samples;
        plot.gameAlone = alone->recording.samples;
        sandbox::addEvents(plot, scenario, result.recording);
        if (!writeFile(*options.svg, [&](std::ostream& out) { out << sandbox::renderSvg(plot); }))
            return exitFailure;
        std::cout << fmt::format("orvida-sandbox: wrote {}\n", options.svg->string());
    }
    if (!samples.empty()) {
        const auto& last = samples.back();
        std::cout << fmt::format(
            "orvida-sandbox: played {} frames to {:.9g} s; the camera ends at yaw {:.9g}, pitch "
            "{:.9g}\n",
            samples.size(), last.time, static_cast<double>(last.yaw),
            static_cast<double>(last.pitch));
    }
    return 0;
}

int runWindow(const sandbox::CommandLine& line)
{
    std::optional<sandbox::Scenario> scenario;
    if (line.gui.scenario) {
        scenario = readScenario(*line.gui.scenario, std::nullopt);
        if (!scenario)
            return exitUsage;
    }
    SettingsFolder folder;
    if (!prepareSettings(line, folder))
        return exitFailure;
    auto plugin = load(line, folder);
    if (!plugin)
        return exitFailure;
    return sandbox::runGui(*plugin, line.gui, scenario ? &*scenario : nullptr) ? 0 : exitFailure;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const sandbox::CommandLineResult parsed = sandbox::parseCommandLine(arguments);
    if (!parsed.commandLine) {
        complain(parsed.error);
        std::cerr << sandbox::usageText();
        return exitUsage;
    }
    const sandbox::CommandLine& line = *parsed.commandLine;
    try {
        switch (line.command) {
        case sandbox::CommandLine::Command::Help: std::cout << sandbox::usageText(); return 0;
        case sandbox::CommandLine::Command::Run: return runScenario(line);
        case sandbox::CommandLine::Command::Gui: return runWindow(line);
        }
    } catch (const std::exception& failure) {
        complain(failure.what());
    }
    return exitFailure;
}
