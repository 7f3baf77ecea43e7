// The program's outputs and settings folder on disk, for real: standard output as an output,
// a mistyped path, a replaced file's mode.

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sandbox::testing::programPath;
using sandbox::testing::readFile;
using sandbox::testing::runSandbox;
using sandbox::testing::runShell;
using sandbox::testing::ScratchFolder;

// Single quotes make the shell take a path as one literal word, spaces and dollar signs included.
// Nothing is escaped, so a caller must not pass text that holds a single quote itself.
std::string quoted(const std::string& text)
{
    return "'" + text + "'"; // the scratch folders hold no quote
}

TEST(SandboxOutputs, StandardOutputAsAnOutputIsWrittenInPlace)
{
    ScratchFolder folder;
    // The look event is what puts a "Rotating" line in the log, which the order check at the end
    // of the loop needs.
    const auto file = folder.write("a.scenario", "at 0.5 look left\nend 1\n");
    const std::string run =
        quoted(programPath().string()) + " run " + quoted(file.string()) + " --csv /dev/stdout";
    const std::string redirected = (folder.path() / "redirected.txt").string();
    // Piped, redirected into a file, and into a file opened for appending: each line once, in
    // the order written, and what the file held before kept.
    const struct {
        std::string command;
        std::size_t copies; ///< of each line, in the file where they went
    } cases[] = {
        {run + " | cat", 1},
        {"(" + run + " >" + quoted(redirected) + ")", 1},
        {"(" + run + " >>" + quoted(redirected) + ")", 2},
    };
    // The order of the cases matters, as the last two share one file: ">" leaves one copy in it,
    // then ">>" adds a second, hence 1 and 2. An output that truncated the file on opening it
    // would lose the earlier copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto result = runShell(c.command);
        EXPECT_EQ(result.status, 0) << result.err;
        // A redirected run leaves its text in the file and not in the shell's own output, so the
        // ">" in the command decides where to read.
        const std::string out =
            c.command.find('>') != std::string::npos ? readFile(redirected) : result.out;
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("[info] [zent-orvida] Hook successfully installed\n"), c.copies) << out;
        // The text runs on from the header into the first row, frame 0 at time 0, so a log line
        // landing between the two would break the match.
        EXPECT_EQ(count("frame,time,yaw,pitch,alone_yaw,alone_pitch,blocked\n0,0,"), c.copies)
            << out;
        // The CSV follows the log lines printed before it was written.
        EXPECT_LT(out.find("Rotating"), out.find("frame,time")) << out;
    }
}

TEST(SandboxOutputs, AMistypedFolderIsRefusedAndOnlyTheLastOneIsMade)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "at 0.1 set animation_speed 0.3\nend 0.2\n");
    const std::string at = folder.path().string();
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string says;
    };
    // The first path lacks two levels, "orvida-setings" and "x" in it, and is refused with status
    // 2. The last lacks only "new", which is made.
    const Case cases[] = {
        {{"--settings", at + "/orvida-setings/x"},
         2,
         "--settings " + at + "/orvida-setings/x: the folder " + at +
             "/orvida-setings does not exist"},
        {{"--csv", at + "/ouptut/a.csv"},
         2,
         "--csv " + at + "/ouptut/a.csv: the folder " + at + "/ouptut does not exist"},
        {{"--svg", at + "/ouptut/a.svg"},
         2,
         "--svg " + at + "/ouptut/a.svg: the folder " + at + "/ouptut does not exist"},
        {{"--settings", at + "/new"}, 0, "made the settings folder " + at + "/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> arguments{"run", file.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = runSandbox(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The cases share one folder, so this listing covers what all four runs left: a refused run
    // that made a folder anyway would show up here.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no specified order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.scenario", "new"}));
}

TEST(SandboxOutputs, AReplacedOutputKeepsItsMode)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "end 0.1\n");
    // Both files must exist before the run, with a mode narrower than the 0644 a new file gets
    // under the common umask 022, so that a lost mode shows.
    for (const char* name : {"a.csv", "a.svg"}) {
        const auto output = folder.write(name, "old");
        std::filesystem::permissions(output, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
    }
    const auto run = runSandbox({"run", file.string(), "--csv", (folder.path() / "a.csv").string(),
                                 "--svg", (folder.path() / "a.svg").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"a.csv", "a.svg"}) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(::stat((folder.path() / name).c_str(), &info), 0);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Without this, a run that never touched the files would pass the mode check.
        EXPECT_NE(readFile(folder.path() / name), "old");
    }
}

} // namespace
