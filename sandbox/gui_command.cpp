/*
 * Starts the plug-in, parses the scenario if one is named, applies the command line's edits and
 * only then opens the window, so a failure in any of these steps returns its status with no window
 * shown.
 */
#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/gui.hpp"
#include "sandbox/plugin_session.hpp"

#include <optional>

namespace sandbox {

int guiCommand(const CommandLine& line)
{
    PluginSession session;
    if (const int status = session.start(line); status != 0)
        return status;
    std::optional<Scenario> scenario;
    if (line.gui.scenario) {
        const auto text = readScenarioFile(*line.gui.scenario);
        if (!text)
            return exitStatus::usage;
        int status = 0;
        scenario =
            parseInPluginWords(*text, line.gui.scenario->string(), std::nullopt, session, status);
        if (!scenario)
            return status;
    }
    announceReusedSettings(line, *session.plugin);
    if (const int refused = session.applyEdits(line.edits); refused != 0)
        return refused;
    if (scenario)
        warnOfIgnoredKeys(*scenario, *session.plugin);
    session.log.release();
    // The window keeps a pointer to the scenario while it plays; the local optional outlives the
    // call, so it stays valid.
    return runGui(*session.plugin, line.gui, scenario ? &*scenario : nullptr) ? 0
                                                                              : exitStatus::failure;
}

} // namespace sandbox
