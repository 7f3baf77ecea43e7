/*
 * Plays one scenario with the plug-in and, when a table or plot is wanted, a second time with the
 * game alone. Whatever can be refused, from the scenario's text to the output files and the edits,
 * is settled before the first frame plays. The recorder then hears both plays in turn, the plug-in
 * being unloaded between them. The files are committed before the expectations decide the exit
 * status, so a run whose expectations fail still leaves its table and plot.
 */
#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/expectations.hpp"
#include "sandbox/output_files.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/player.hpp"
#include "sandbox/plugin_session.hpp"
#include "sandbox/progress_line.hpp"
#include "sandbox/run_outputs.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

int runCommand(const CommandLine& line)
{
    const RunOptions& options = line.run;
    const std::string name = options.scenario.string();
    const auto text = readScenarioFile(options.scenario);
    if (!text)
        return exitStatus::usage;

    ProgressLine progress; // before the session: the plug-in's log clears it
    PluginSession session;
    if (const int status = session.start(line); status != 0)
        return status;
    auto& plugin = session.plugin;
    session.log.beforeEachLine([&] { progress.clear(); });

    int status = 0;
    // Parsing has to wait for the loaded plug-in, since the ids that `set` and `key` accept come
    // from it.
    const auto parsed = parseInPluginWords(*text, name, options.fps, session, status);
    if (!parsed)
        return status;
    announceReusedSettings(line, *plugin);
    OutputFiles files;
    if (!files.open(options)) {
        session.log.release();
        return exitStatus::failure;
    }
    if (const int refused = session.applyEdits(line.edits); refused != 0)
        return refused;
    warnOfIgnoredKeys(*parsed, *plugin);
    session.log.release();

    const Scenario& scenario = *parsed;
    // The rate of the command line wins over the file's, and 60 is used when neither names one, as
    // in parseScenario()'s frame count.
    const double fps = options.fps.value_or(scenario.fps.value_or(60.0));
    const bool wantAlone = options.csv || options.svg;
    progress.start(standardErrorIsTerminal());
    progress.stage("playing with the plug-in", scenario.frames);
    PlayObserver observer;
    observer.warning = [&](const std::string& message) {
        progress.clear();
        std::cerr << message << '\n';
    };
    observer.progress = [&](std::size_t frames) { progress.show(frames); };

    // The recorder keeps a reference to the scenario and a pointer to the table's stream, so
    // `parsed` and `files` must both outlive it.
    RunOutputs recorded(scenario, fps, files.csv ? &files.csv->stream() : nullptr,
                        files.svg.has_value(), options.scenario.filename().string());
    PlayResult result;
    std::vector<std::string> failed;
    std::size_t held = 0;
    {
        // This game lives only in the block, so it is gone before the plug-in is unloaded and the
        // second play begins with a fresh one.
        standin::Game game;
        const standin::CameraAngles start = game.camera();
        ExpectationCheck expectations(scenario, start.yaw, start.pitch);
        // A copy takes the expectation check; `observer` stays without it, because the second play
        // must not be held to what the plug-in should do.
        PlayObserver checking = observer;
        checking.sample = [&](const Sample& sample) { expectations.frame(sample); };
        result = play(scenario, fps, game, plugin.get(), recorded.withPlugin(checking));
        failed = expectations.finish();
        held = expectations.held();
    }
    plugin.reset(); // unhooks the game, which then plays alone
    if (result.error) {
        progress.clear();
        std::cerr << *result.error << '\n';
        return exitStatus::failure;
    }
    // The second play only feeds the table and the plot, so without either it is skipped and the
    // scenario is played once.
    if (wantAlone) {
        progress.stage("playing with the game alone", scenario.frames);
        standin::Game game;
        (void)play(scenario, fps, game, nullptr, recorded.gameAlone(observer));
    }
    progress.clear();

    const std::size_t frames = result.frames;
    // A play without any frame has no last sample; the zeros put in its place are not reported.
    const bool played = result.last.has_value();
    const Sample last = result.last.value_or(Sample{});
    // Flushes the table's last rows into its stream, so it must come before the commit.
    if (const std::string error = recorded.finish(); !error.empty()) {
        printMessage(error);
        return exitStatus::failure;
    }
    if (files.svg)
        files.svg->stream() << recorded.svg();
    if (!files.commit(options, frames))
        return exitStatus::failure;
    if (played)
        printMessage(fmt::format("played {} frames to {:.9g} s; the camera ends at yaw {:.9g} "
                                 "({:.2f}\u00b0), pitch {:.9g} ({:.2f}\u00b0)",
                                 frames, last.time, static_cast<double>(last.yaw),
                                 static_cast<double>(last.yaw) / radiansPerDegree,
                                 static_cast<double>(last.pitch),
                                 static_cast<double>(last.pitch) / radiansPerDegree));
    if (!scenario.expectations.empty() && failed.empty())
        printMessage(fmt::format("all {} expectations held", held));
    if (!failed.empty()) {
        for (const std::string& failure : failed)
            std::cerr << failure << '\n';
        // The total counts what the scenario asks for, while `failed` holds one text for each
        // failure reported.
        printMessage(fmt::format("{} of {} expectations failed", failed.size(),
                                 scenario.expectations.size()));
        return exitStatus::failure;
    }
    return 0;
}

} // namespace sandbox
