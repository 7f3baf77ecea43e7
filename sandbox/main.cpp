// orvida-sandbox: loads the plug-in into the development host over the stand-in game, then
// plays a scenario headlessly, opens a window to try it by hand, or lists its settings.

#include "sandbox/command_line.hpp"
#include "sandbox/commands.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/plugin_session.hpp"
#include "sandbox/scenario.hpp"

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#ifndef ZENT_VERSION
#error "the build gives the project's version"
#endif

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const sandbox::CommandLineResult parsed = sandbox::parseCommandLine(arguments);
    if (!parsed.commandLine) {
        sandbox::printMessage(parsed.error);
        std::cerr << sandbox::usageHint() << '\n';
        return sandbox::exitStatus::usage;
    }
    const sandbox::CommandLine& line = *parsed.commandLine;
    sandbox::cleanUpOnInterrupt();
    try {
        switch (line.command) {
        case sandbox::CommandLine::Command::Help: std::cout << sandbox::usageText(); return 0;
        case sandbox::CommandLine::Command::HelpScenario:
            std::cout << sandbox::scenarioLanguageText();
            return 0;
        case sandbox::CommandLine::Command::Version:
            std::cout << "orvida-sandbox " << ZENT_VERSION << '\n';
            return 0;
        case sandbox::CommandLine::Command::Run: return sandbox::runCommand(line);
        case sandbox::CommandLine::Command::Compare: return sandbox::compareCommand(line);
        case sandbox::CommandLine::Command::Gui: return sandbox::guiCommand(line);
        case sandbox::CommandLine::Command::Fields: return sandbox::fieldsCommand(line);
        }
    } catch (const std::exception& problem) {
        sandbox::printMessage(problem.what());
    }
    return sandbox::exitStatus::failure;
}
