#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/comparison.hpp"
#include "sandbox/output_files.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/player.hpp"
#include "sandbox/plugin_session.hpp"
#include "sandbox/progress_line.hpp"
#include "sandbox/svg_plot.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace sandbox {

namespace {

/// "build/lib/libzent-orvida.so with the settings of DIR, --set animation_speed=0.3".
std::string sideName(const CompareSide& side)
{
    std::string name = shown(side.plugin ? side.plugin->string() : "the default plug-in");
    name += side.settings ? fmt::format(" with the settings of {}", shown(side.settings->string()))
                          : std::string(" with the default settings");
    for (const SettingEdit& edit : side.edits)
        name += fmt::format(", --set {}", shown(edit.given));
    return name;
}

/// Plays the scenario text once with one side's plug-in and settings. The plug-in's log is
/// not relayed: the report is the output. Nothing, with `status` set, when it cannot be.
std::optional<PlayResult> playSide(const CompareSide& side, const std::string& text,
                                   const RunOptions& options, ProgressLine& progress,
                                   const char* stage, std::optional<Scenario>& parsedScenario,
                                   int& status)
{
    PluginSession session;
    if ((status = session.startSide(side)) != 0)
        return std::nullopt;
    // The second run's warnings are the first's.
    const auto parsed = parseInPluginWords(text, options.scenario.string(), options.fps, session,
                                           status, parsedScenario.has_value());
    if (!parsed)
        return std::nullopt;
    if ((status = session.applyEdits(side.edits)) != 0)
        return std::nullopt;
    session.log.drop();

    progress.stage(stage, parsed->frames);
    PlayObserver observer;
    observer.warning = [&](const std::string& message) {
        progress.clear();
        std::cerr << message << '\n';
    };
    observer.progress = [&](std::size_t frames) { progress.show(frames); };
    const double fps = options.fps.value_or(parsed->fps.value_or(60.0));
    PlayResult result;
    {
        standin::Game game;
        result = play(*parsed, fps, game, session.plugin.get(), observer);
    }
    if (result.error) {
        progress.clear();
        std::cerr << *result.error << '\n';
        status = exitStatus::failure;
        return std::nullopt;
    }
    if (!parsedScenario)
        parsedScenario = *parsed;
    return result;
}

} // namespace

int compareCommand(const CommandLine& line)
{
    const RunOptions& options = line.run;
    const auto text = readScenarioFile(options.scenario);
    if (!text)
        return exitStatus::usage;
    OutputFiles outputs;
    if (!outputs.open(options))
        return exitStatus::failure;

    ProgressLine progress;
    progress.start(standardErrorIsTerminal());
    std::optional<Scenario> scenario;
    std::optional<PlayResult> runs[2];
    const char* stages[2] = {"playing the first run", "playing the second run"};
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        runs[i] =
            playSide(line.compare.sides[i], *text, options, progress, stages[i], scenario, status);
        if (!runs[i])
            return status;
    }
    progress.clear();

    auto& first = runs[0]->recording.samples;
    auto& second = runs[1]->recording.samples;
    const double tolerance = line.compare.tolerance;
    const RunComparison comparison = compareRuns(first, second, tolerance);
    std::cout << fmt::format("{}\n  first:  {}\n  second: {}\n", shown(options.scenario.string()),
                             sideName(line.compare.sides[0]), sideName(line.compare.sides[1]))
              << comparisonReport(comparison, first, second, tolerance);
    std::cout.flush();

    if (outputs.csv)
        writeComparisonCsv(outputs.csv->stream(), first, second);
    if (outputs.svg) {
        PlotInput plot;
        plot.name = options.scenario.filename().string();
        plot.fps = options.fps.value_or(scenario->fps.value_or(60.0));
        addEvents(plot, *scenario, runs[0]->recording);
        plot.solidName = "first run";
        plot.dashedName = "second run";
        plot.differing = comparison.differing;
        plot.withPlugin = std::move(first);
        plot.gameAlone = std::move(second);
        outputs.svg->stream() << renderSvg(plot);
    }
    if (!outputs.commit(options, comparison.frames))
        return exitStatus::failure;
    return comparison.agree ? 0 : exitStatus::failure;
}

} // namespace sandbox
