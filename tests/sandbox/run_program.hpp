#pragma once
// Runs the built sandbox program and collects what it printed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sandbox::testing {

struct ProgramRun {
    int status = -1; ///< the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

/// The sandbox program of this build tree.
std::filesystem::path programPath();

/// Runs `command` (a shell command line) with its outputs captured.
ProgramRun runShell(const std::string& command);

/// Runs the sandbox program with `arguments`, each quoted for the shell.
ProgramRun runSandbox(const std::vector<std::string>& arguments, const std::string& prefix = {});

/// The sandbox program of this build tree with `arguments`, as a command for RunningProgram.
std::vector<std::string> sandboxCommand(const std::vector<std::string>& arguments);

/// A program running beside the test, its standard output read line by line.
class RunningProgram {
public:
    /// Starts `command` (a program, found on the PATH unless it holds a '/', and its
    /// arguments) with the extra environment `environment` ("NAME=value" each, ahead of the
    /// test's own); standard error goes into `errFile`.
    RunningProgram(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment,
                   const std::filesystem::path& errFile);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    /// Reads standard output up to and including the first line that contains `text`, and
    /// returns that line; nothing when the output ends first.
    std::optional<std::string> waitForLine(const std::string& text);
    void signal(int signalNumber);
    /// Waits for the end; the raw wait status.
    int wait();

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool waited_ = false;
};

/// A fresh folder for one test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// Writes `text` into the file `name` in the folder; returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);

} // namespace sandbox::testing
