// SIGINT, SIGTERM, SIGHUP and SIGPIPE in the middle of a run or a window: nothing of it stays
// behind, neither its temporary settings folder nor an output file, whole or partial.

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace {

using sandbox::testing::readFile;
using sandbox::testing::RunningProgram;
using sandbox::testing::runShell;
using sandbox::testing::sandboxCommand;
using sandbox::testing::ScratchFolder;

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> sandboxFoldersIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& name : entriesOf(folder))
        if (name.rfind("orvida-sandbox-", 0) == 0)
            names.push_back(name);
    return names;
}

const char* nameOf(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGPIPE";
    }
}

TEST(SandboxInterrupt, ARunLeavesNeitherItsSettingsFolderNorAnyOutput)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(nameOf(signalNumber));
        ScratchFolder folder;
        const auto scenario = folder.write("long.scenario", "fps 1000\n"
                                                            "at 0.1 set animation_speed 0.3\n"
                                                            "at 0.5 look left\n"
                                                            "end 4000\n");
        const auto temporary = folder.path() / "tmp";
        const auto outputs = folder.path() / "out";
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(outputs);
        const auto err = folder.path() / "err.txt";

        RunningProgram program(
            sandboxCommand({"run", scenario.string(), "--csv", (outputs / "a.csv").string(),
                            "--svg", (outputs / "a.svg").string()}),
            {"TMPDIR=" + temporary.string()}, err);
        // The first turn is logged once the run plays: its settings folder exists and holds
        // the settings saved at 0.1 s.
        ASSERT_TRUE(program.waitForLine("Rotating to")) << readFile(err);
        EXPECT_EQ(entriesOf(temporary).size(), 1u);
        program.signal(signalNumber);
        const int status = program.wait();

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(entriesOf(temporary), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(outputs), std::vector<std::string>{});
        EXPECT_NE(readFile(err).find("interrupted"), std::string::npos) << readFile(err);
    }
}

// Signals at random moments, from the start of the program to the middle of its saving: not
// one run may leave its temporary settings folder, a half-saved settings file or a partial
// output. Bounded: every run is ended within 80 ms of its start.
TEST(SandboxInterrupt, NoRandomMomentLeavesAnything)
{
    ScratchFolder folder;
    // A setting saved every frame, so that most moments fall into a save.
    std::string text = "fps 1000\n";
    for (int i = 1; i <= 3000; ++i)
        text += "at " + std::to_string(i / 1000.0) + " set animation_speed " +
                (i % 2 != 0 ? "0.3" : "0.4") + "\n";
    text += "end 600\n";
    const auto scenario = folder.write("saving.scenario", text);
    const auto temporary = folder.path() / "tmp";
    const auto outputs = folder.path() / "out";
    const auto settings = folder.path() / "settings";
    for (const auto& made : {temporary, outputs, settings})
        std::filesystem::create_directories(made);

    std::mt19937 random(20261231);
    constexpr int runs = 24;
    for (int i = 0; i < runs; ++i) {
        const bool ownFolder = i % 2 == 0;
        const int signalNumber = std::array{SIGINT, SIGTERM, SIGHUP, SIGPIPE}[i % 4];
        std::vector<std::string> arguments{"run", scenario.string(), "--csv",
                                           (outputs / "a.csv").string()};
        if (ownFolder) {
            arguments.push_back("--settings");
            arguments.push_back(settings.string());
        }
        RunningProgram program(sandboxCommand(arguments), {"TMPDIR=" + temporary.string()},
                               folder.path() / "err.txt");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 80'000));
        program.signal(signalNumber);
        program.wait();
        SCOPED_TRACE("run " + std::to_string(i) + ": " + readFile(folder.path() / "err.txt"));
        ASSERT_EQ(entriesOf(temporary), std::vector<std::string>{});
        ASSERT_EQ(entriesOf(outputs), std::vector<std::string>{});
        for (const auto& name : entriesOf(settings))
            ASSERT_EQ(name, "zent-orvida.json");
        // Nor was a save cut short and told as failed.
        ASSERT_EQ(readFile(folder.path() / "err.txt").find("not saved"), std::string::npos);
    }
}

TEST(SandboxInterrupt, AWindowLeavesNoSettingsFolder)
{
    if (runShell("command -v xvfb-run").status != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(nameOf(signalNumber));
        ScratchFolder folder;
        const auto temporary = folder.path() / "tmp";
        std::filesystem::create_directories(temporary);
        const auto err = folder.path() / "err.txt";
        // The shell tells its process id, then becomes the sandbox, so that the signal
        // reaches the sandbox itself and not xvfb-run.
        const char* asan = std::getenv("ASAN_OPTIONS");
        RunningProgram program(
            {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "sh", "-c",
             "echo \"pid $$\"; exec \"$0\" gui", sandboxCommand({}).at(0)},
            {"TMPDIR=" + temporary.string(),
             // As in the window test: Mesa's leaks are not ours.
             std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"},
            err);
        const auto pidLine = program.waitForLine("pid ");
        ASSERT_TRUE(pidLine) << readFile(err);
        const pid_t sandbox = std::stoi(pidLine->substr(4));
        ASSERT_TRUE(program.waitForLine("Hook successfully installed")) << readFile(err);
        EXPECT_EQ(sandboxFoldersIn(temporary).size(), 1u);
        kill(sandbox, signalNumber);
        program.wait(); // xvfb-run ends with the sandbox

        EXPECT_EQ(sandboxFoldersIn(temporary), std::vector<std::string>{});
        EXPECT_NE(readFile(err).find("interrupted"), std::string::npos) << readFile(err);
    }
}

} // namespace
