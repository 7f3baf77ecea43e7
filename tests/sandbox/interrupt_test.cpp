// SIGINT and SIGTERM in the middle of a run: nothing of the run stays behind, neither its
// temporary settings folder nor an output file, whole or partial.

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace {

using sandbox::testing::readFile;
using sandbox::testing::RunningProgram;
using sandbox::testing::ScratchFolder;

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(SandboxInterrupt, RemovesTheTemporarySettingsFolderAndLeavesNoOutput)
{
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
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

        RunningProgram program({"run", scenario.string(), "--csv", (outputs / "a.csv").string(),
                                "--svg", (outputs / "a.svg").string()},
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

} // namespace
