#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/csv_writer.hpp"
#include "sandbox/output_file.hpp"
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
    const auto parsed = parseInPluginWords(*text, name, options.fps, session, status);
    if (!parsed)
        return status;
    announceReusedSettings(line, *plugin);
    session.log.release();

    // Made before anything plays, so that an output that cannot be written is told at once,
    // not after a long run, and leaves no other output behind.
    std::optional<OutputFile> csvFile;
    std::optional<OutputFile> svgFile;
    for (auto [file, output] :
         {std::pair{&options.csv, &csvFile}, std::pair{&options.svg, &svgFile}}) {
        if (!*file)
            continue;
        output->emplace(**file);
        if (!(*output)->error().empty()) {
            printMessage((*output)->error());
            return exitStatus::failure;
        }
    }

    const Scenario& scenario = *parsed;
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

    PlayResult result;
    {
        standin::Game game;
        result = play(scenario, fps, game, plugin.get(), observer);
    }
    plugin.reset(); // unhooks the game, which then plays alone
    if (result.error) {
        progress.clear();
        std::cerr << *result.error << '\n';
        return exitStatus::failure;
    }
    std::optional<PlayResult> alone;
    if (wantAlone) {
        progress.stage("playing with the game alone", scenario.frames);
        standin::Game game;
        alone = play(scenario, fps, game, nullptr, observer);
    }
    progress.clear();

    auto& samples = result.recording.samples;
    const std::size_t frames = samples.size();
    const bool played = !samples.empty();
    const Sample last = played ? samples.back() : Sample{};
    if (csvFile) {
        progress.stage(fmt::format("writing {}", shown(options.csv->string())), samples.size());
        writeCsv(csvFile->stream(), samples, alone->recording.samples,
                 [&](std::size_t rows) { progress.show(rows); });
        progress.clear();
    }
    if (svgFile) {
        PlotInput plot;
        plot.name = options.scenario.filename().string();
        plot.fps = fps;
        addEvents(plot, scenario, result.recording);
        // Moved, not copied: a long run's samples take hundreds of megabytes.
        plot.withPlugin = std::move(samples);
        plot.gameAlone = std::move(alone->recording.samples);
        svgFile->stream() << renderSvg(plot);
    }
    for (auto* output : {&csvFile, &svgFile}) {
        if (*output && !(*output)->commit()) {
            printMessage((*output)->error());
            return exitStatus::failure;
        }
    }
    if (csvFile)
        printMessage(fmt::format("wrote {} ({} frames)", shown(options.csv->string()), frames));
    if (svgFile)
        printMessage(fmt::format("wrote {}", shown(options.svg->string())));
    if (played) {
        printMessage(fmt::format("played {} frames to {:.9g} s; the camera ends at yaw {:.9g}, "
                                 "pitch {:.9g}",
                                 frames, last.time, static_cast<double>(last.yaw),
                                 static_cast<double>(last.pitch)));
    }
    return 0;
}

} // namespace sandbox
