/*
 * Plays one scenario twice, each time with its own plug-in session, settings and game, and reports
 * how far the camera angles of the two plays lie apart. The first play sets up the recorder and
 * the comparer that both plays share; while the second plays, each pair of frames goes to the
 * comparer, the table and the plot. After that the leftover rows are written, the comparison is
 * closed, the report is printed and the output files are committed, in that order.
 */
#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/comparison.hpp"
#include "sandbox/output_files.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/player.hpp"
#include "sandbox/plugin_session.hpp"
#include "sandbox/progress_line.hpp"
#include "sandbox/run_outputs.hpp"
#include "sandbox/svg_plot.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <functional>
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

/// What a side's play gives to the outputs, once its scenario is parsed: the observer it plays
/// with, made of the one given.
using SideObserver = std::function<PlayObserver(const Scenario&, double fps, PlayObserver)>;

/// Plays the scenario text once with one side's plug-in and settings. The plug-in's log is
/// not relayed: the report is the output. Nothing, with `status` set, when it cannot be.
std::optional<PlayResult> playSide(const CompareSide& side, const std::string& text,
                                   const RunOptions& options, ProgressLine& progress,
                                   const char* stage, std::optional<Scenario>& parsedScenario,
                                   const SideObserver& observing, int& status)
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
    // --fps wins over the scenario's own rate, and 60 stands in when neither is given: a scenario
    // at 144 played with --fps 30 runs at 30.
    const double fps = options.fps.value_or(parsed->fps.value_or(60.0));
    // The first parse is kept in the caller's variable, which outlives this call, and both sides'
    // observers are handed it. That it is filled also marks the next call as the second run.
    if (!parsedScenario)
        parsedScenario = *parsed;
    PlayResult result;
    {
        // A new game for each side, so the second play does not start from where the first one
        // ended.
        standin::Game game;
        result = play(*parsed, fps, game, session.plugin.get(),
                      observing(*parsedScenario, fps, observer));
    }
    if (result.error) {
        progress.clear();
        std::cerr << *result.error << '\n';
        status = exitStatus::failure;
        return std::nullopt;
    }
    return result;
}

} // namespace

int compareCommand(const CommandLine& line)
{
    const RunOptions& options = line.run;
    const auto text = readScenarioFile(options.scenario);
    if (!text)
        return exitStatus::usage;
    // Opened before either run plays, so an output that cannot be opened ends the command before
    // any frame is played.
    OutputFiles outputs;
    if (!outputs.open(options))
        return exitStatus::failure;

    // Both runs are compared, tabled and plotted as the second plays: neither's frames are
    // kept.
    const double tolerance = line.compare.tolerance;
    std::optional<RunOutputs> recorded;
    std::optional<RunComparer> comparer;
    fmt::memory_buffer rows;
    const auto writeRows = [&] {
        outputs.csv->stream().write(rows.data(), static_cast<std::streamsize>(rows.size()));
        rows.clear();
    };
    const SideObserver first = [&](const Scenario& scenario, double fps, PlayObserver observer) {
        recorded.emplace(scenario, fps, nullptr, outputs.svg.has_value(),
                         options.scenario.filename().string());
        // Given a callback, the comparer keeps no list of stretches: without a plot they are
        // dropped, and the report needs only the counts.
        comparer.emplace(tolerance, [&](const PlotSpan& span) {
            if (PlotRecorder* plot = recorded->plot())
                plot->addDiffering(span);
        });
        recorded->onBothPlays([&](const Sample& a, const Sample& b) {
            comparer->frame(a, b);
            if (outputs.csv) {
                appendComparisonRow(rows, a, b);
                if (rows.size() > 1 << 16)
                    writeRows();
            }
        });
        return recorded->withPlugin(std::move(observer));
    };
    // The second run takes the place that RunOutputs has for the game alone. This relies on
    // `recorded`, which the first side's observer made, and puts the header out before any row.
    const SideObserver second = [&](const Scenario&, double, PlayObserver observer) {
        if (outputs.csv)
            outputs.csv->stream() << comparisonCsvHeader;
        return recorded->gameAlone(std::move(observer));
    };

    ProgressLine progress;
    progress.start(standardErrorIsTerminal());
    std::optional<Scenario> scenario;
    std::size_t played[2] = {};
    const char* stages[2] = {"playing the first run", "playing the second run"};
    // Side 0 has to play first, since its observer makes the recorder and the comparer. A side
    // that fails ends the command with its status, before any report or commit.
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        const auto run = playSide(line.compare.sides[i], *text, options, progress, stages[i],
                                  scenario, i == 0 ? first : second, status);
        if (!run)
            return status;
        played[i] = run->frames;
    }
    progress.clear();
    // Up to 65536 bytes of rows can still be waiting, as the buffer is written out only once it
    // grows past that.
    if (outputs.csv)
        writeRows();
    if (const std::string error = recorded->finish(); !error.empty()) {
        printMessage(error);
        return exitStatus::failure;
    }

    // Has to come before the plot is drawn: finishing closes a stretch still open at the last
    // frame and hands it to the plot.
    const RunComparison comparison = comparer->finish(played[0], played[1]);
    std::cout << fmt::format("{}\n  first:  {}\n  second: {}\n", shown(options.scenario.string()),
                             sideName(line.compare.sides[0]), sideName(line.compare.sides[1]))
              << comparisonReport(comparison, tolerance);
    std::cout.flush();

    if (PlotRecorder* plot = recorded->plot()) {
        plot->nameLines("first run", "second run");
        outputs.svg->stream() << recorded->svg();
    }
    // A failed commit gives status 1 even when the runs agree.
    if (!outputs.commit(options, comparison.frames))
        return exitStatus::failure;
    return comparison.agree ? 0 : exitStatus::failure;
}

} // namespace sandbox
