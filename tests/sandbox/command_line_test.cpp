// The program's command-line conventions, run for real: what each form prints, where, and
// with which exit status.

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sandbox::testing::readFile;
using sandbox::testing::runSandbox;
using sandbox::testing::ScratchFolder;

// One row of the table below. The rows are brace-initialised by position and err and out are both
// strings, so reordering these two fields would still compile and quietly swap what is checked.
struct ProgramCase {
    std::vector<std::string> arguments; ///< "@" stands for the scratch folder
    int status;
    std::string err; ///< a part of standard error; empty: nothing there
    std::string out; ///< a part of standard output; empty: not checked
};

// Replaces each '@' by the folder's path, working on its own copy so the table row stays as
// written. With the folder /tmp/s, "--svg=@/./x" becomes "--svg=/tmp/s/./x".
std::string expand(std::string text, const std::filesystem::path& folder)
{
    // The search starts again from the beginning after a replacement, so it ends only if the
    // folder's path has no '@' of its own.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, folder.string());
    return text;
}

TEST(SandboxCommandLine, FollowsTheUsualConventions)
{
    ScratchFolder folder;
    folder.write("a.scenario", "at 0.5 look left\nend 1\n");
    // A hex escape takes in as many hex digits as follow it, so the character after \xBF must not
    // be one; '#' ends it. Played at 30 frames a second to 0.1 s, this file gives frames 0 to 3,
    // the 4 frames expected below.
    folder.write("bom.scenario", "\xEF\xBB\xBF# written by an editor that marks UTF-8\nend 0.1\n");
    // A regular file, used below both as a settings folder and as the parent of a CSV path.
    folder.write("plain.txt", "not a folder");
    // 20 s at 1000000 frames a second would be about 20000000 frames, twice the limit that the
    // message names.
    folder.write("long.scenario", "end 20\n");
    // The edit at 0.1 s gives the run something to save, which the "unsaved" case needs in order
    // to fail at saving.
    folder.write("edit.scenario", "at 0.1 set animation_speed 0.3\nend 0.2\n");
    // A folder where the settings file should be: the edit applies but cannot be saved.
    std::filesystem::create_directories(folder.path() / "unsaved" / "zent-orvida.json");
    // -5 lies outside the slider's range, and 1e40 is more than a float can hold (about 3.4e38),
    // hence the "speed inf" looked for in the log. The look comes after the speed edit so that a
    // turn is played with it.
    folder.write("wide.scenario",
                 "at 1 set look_left -5\nat 2 set animation_speed 1e40\nat 2.5 look left\nend 3\n");

    // Refused command lines expect status 2; runs that play expect 0 even when they warn. Some
    // expected texts run on into the next line, such as "\ntry", to check that the hint directly
    // follows the message. "@/x" and "@/./x" are two spellings of one path, so comparing the
    // option texts alone would not catch that case.
    const std::vector<ProgramCase> cases = {
        {{"--version"}, 0, "", "orvida-sandbox 2.0.6\n"},
        {{"--help"}, 0, "", "exit status:\n  0    done\n"},
        {{"fly"}, 2, "orvida-sandbox: unknown command 'fly'\ntry 'orvida-sandbox --help'", ""},
        {{"run", "@/a.scenario", "--speed", "3"}, 2, "unknown option '--speed' for 'run'\ntry", ""},
        {{"run", "@/nosuch.scenario"},
         2,
         "orvida-sandbox: cannot read the scenario @/nosuch.scenario: No such file or directory",
         ""},
        {{"run", "@/a.scenario", "--settings", "@/plain.txt"},
         2,
         "orvida-sandbox: --settings @/plain.txt is not a folder\n",
         ""},
        {{"run", "@/a.scenario", "--csv", "@/x", "--svg=@/./x"},
         2,
         "--csv and --svg name the same file",
         ""},
        {{"run", "@/a.scenario", "--csv", "@/a.scenario"}, 2, "is the scenario file", ""},
        {{"gui", "--frames", "1", "--screenshot", "@/w.jpg"},
         2,
         "give a file name ending in .png",
         ""},
        {{"run", "@/long.scenario", "--fps=1000000"},
         2,
         "orvida-sandbox: with --fps 1000000 the scenario plays more than 10000000 frames\n",
         ""},
        {{"run", "@/bom.scenario", "--fps=30"}, 0, "played 4 frames", ""},
        {{"run", "@/a.scenario", "--csv=@/plain.txt/a.csv"},
         2,
         "orvida-sandbox: --csv @/plain.txt/a.csv: @/plain.txt is not a folder\n",
         ""},
        {{"run", "@/edit.scenario", "--settings", "@/unsaved"},
         0,
         "@/edit.scenario:1: warning: the settings were not saved: ",
         "Settings of zent-orvida were not saved"},
        // Values outside their widget's range play, after a warning.
        {{"run", "@/wide.scenario"},
         0,
         "@/wide.scenario:1: warning: look_left -5 is outside its slider's range -1 to 1; it "
         "plays as given\n@/wide.scenario:2: warning: animation_speed 1e40 is outside",
         "with speed inf"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments)
            arguments.push_back(expand(argument, folder.path()));
        const auto run = runSandbox(arguments);
        // Labels a failure with the command word; the check for an empty list keeps arguments[0]
        // valid for a row without arguments.
        const std::string shown = arguments.empty() ? "" : arguments[0] + " ...";
        // The checks in this loop are EXPECTs, so one failing row does not hide the results of the
        // rows after it.
        EXPECT_EQ(run.status, c.status) << shown << '\n' << run.err;
        // An empty text needs its own branch: find("") succeeds in any string, so the search below
        // would accept whatever was printed.
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << shown;
        } else {
            // The messages quote real paths, so the expected text goes through the same expansion
            // as the arguments.
            EXPECT_NE(run.err.find(expand(c.err, folder.path())), std::string::npos)
                << shown << '\n'
                << run.err;
        }
        // Unlike err, this text is not expanded: an '@' in it would be searched for literally.
        if (!c.out.empty()) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << '\n' << run.out;
        }
    }
}

TEST(SandboxCommandLine, TheSandboxsMessagesGoToStandardErrorAndThePluginsLogToOutput)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "at 0.5 look left\nend 1\n");
    const auto csv = folder.path() / "a.csv";
    const auto run = runSandbox({"run", file.string(), "--csv", csv.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output holds the plug-in's and the host's log, every line of it "[level] [source]".
    std::size_t lines = 0;
    // Here at is the start of a line, and the step moves it past the next newline. After the last
    // newline it equals the size and the loop ends, so the output has to end in a newline: without
    // one, npos + 1 wraps round to 0 and the scan starts over.
    for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1, ++lines)
        EXPECT_EQ(run.out[at], '[') << run.out.substr(at);
    // Without a lower bound, an empty output would pass the loop without a single check.
    EXPECT_GE(lines, 3u);
    // 1 s at 60 frames a second is 60 steps, and frame 0 makes it 61.
    EXPECT_NE(run.err.find("orvida-sandbox: wrote " + csv.string() + " (61 frames)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("orvida-sandbox: played 61 frames"), std::string::npos);
}

TEST(SandboxCommandLine, AReusedSettingsFolderIsAnnouncedBeforeTheRun)
{
    ScratchFolder folder;
    // The edit changes a setting during the first run, so that there is a saved file for the
    // second run to start from.
    const auto file = folder.write("a.scenario", "at 0.1 set animation_speed 0.2\nend 0.2\n");
    // Named but not created: the first run has to accept a settings folder that does not exist
    // yet.
    const auto settings = folder.path() / "settings";
    const auto first = runSandbox({"run", file.string(), "--settings", settings.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("earlier run"), std::string::npos) << first.err;

    const auto again = runSandbox({"run", file.string(), "--settings=" + settings.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    // rfind with position 0 can match only at the very start, so this also checks that nothing was
    // printed before the announcement.
    EXPECT_EQ(again.err.rfind("orvida-sandbox: the settings start from " +
                                  (settings / "zent-orvida.json").string() +
                                  ", saved by an earlier run",
                              0),
              0u)
        << again.err;
}

TEST(SandboxCommandLine, AnOutputThatCannotBeWrittenLeavesNoTemporaryFileBehind)
{
    // Outputs are written under a temporary name first; one that cannot be made stops the run
    // before it plays and leaves nothing.
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "end 1\n");
    const auto outputs = folder.path() / "out";
    std::filesystem::create_directories(outputs / "a.svg"); // a folder where the plot should go
    // This path could be written; the plot's path alone stops the run.
    const auto csv = outputs / "a.csv";
    const auto run = runSandbox(
        {"run", file.string(), "--csv", csv.string(), "--svg", (outputs / "a.svg").string()});
    // Status 1, not 2: the command line is well formed, but carrying it out failed.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + (outputs / "a.svg").string() + ": "),
              std::string::npos)
        << run.err;
    // Told before anything plays, so the CSV was never begun either.
    EXPECT_EQ(run.out.find("Rotating"), std::string::npos) << run.out;
    // The complete listing is compared, so a leftover temporary file of either output would show
    // up under whatever name it had.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outputs))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.svg"}));
}

TEST(SandboxCommandLine, AnOutputThroughALinkOrIntoAPipeKeepsWhatIsThere)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "end 1\n");
    std::filesystem::create_directories(folder.path() / "real");
    const auto link = folder.path() / "a.csv";
    // The target is relative to the link's own folder, and kept.csv does not exist yet: the run
    // has to create it through the link.
    std::filesystem::create_symlink("real/kept.csv", link);
    const auto pipe = folder.path() / "a.svg";
    // Asserted before the thread starts, because returning from the test with an unjoined
    // std::thread would terminate the program.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string piped;
    // Opening a FIFO blocks until the other end is opened too, and runSandbox returns only with
    // the program's status, so the reading has to happen on a second thread.
    std::thread reader([&] { piped = readFile(pipe); });
    const auto run =
        runSandbox({"run", file.string(), "--csv", link.string(), "--svg", pipe.string()});
    // Joined before any check: the thread writes piped, which may be read here only once it has
    // finished.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    // Renaming a finished temporary file onto this path would have replaced the link with a
    // regular file; the same goes for the pipe below.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(folder.path() / "real" / "kept.csv").rfind("frame,time,yaw,pitch,", 0), 0u);
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
    EXPECT_NE(piped.find("<svg"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no specified order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.csv", "a.scenario", "a.svg", "real"}));
}

TEST(SandboxCommandLine, FpsPlaysTheWholeScenarioAtItsRate)
{
    ScratchFolder folder;
    // The three rates would give 30, 72 and 10 steps, 112 in all, so the 61 frames expected below
    // cannot come from following the file.
    const auto file = folder.write("rates.scenario", "fps 60\n"
                                                     "at 0.5 fps 144\n"
                                                     "at 1.0 fps 10\n"
                                                     "end 2\n");
    const auto csv = folder.path() / "a.csv";
    const auto run = runSandbox({"run", file.string(), "--fps", "30", "--csv", csv.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("orvida-sandbox: --fps 30 plays the whole scenario; its fps "
                           "statements on lines 1, 2 and 3 are overridden\n"),
              std::string::npos)
        << run.err;
    // 2 s at 30 frames a second, whatever the file says.
    EXPECT_NE(run.err.find("played 61 frames to 2 s"), std::string::npos) << run.err;
    const auto help = runSandbox({"--help"});
    EXPECT_NE(help.out.find("overridden"), std::string::npos) << help.out;
}

} // namespace
