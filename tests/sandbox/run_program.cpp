/*
 * Starts programs for the tests in two ways. One goes through the shell, waits for the end and
 * returns the status with both outputs, which pass through files in a scratch folder. The other
 * spawns a process that runs beside the test, with its standard output on a pipe that is read line
 * by line and its standard error in a file. The object for such a process owns both the process
 * and the pipe's read end, and its destructor ends and reaps whatever was not waited for.
 */
#include "run_program.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sandbox::testing {

namespace {

// Single quotes keep the shell from interpreting anything inside them. A quote in the text closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    return quoted + "'";
}

} // namespace

std::filesystem::path programPath()
{
    return std::filesystem::path(ZENT_BUILD_DIR) / "bin" / "orvida-sandbox";
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

ProgramRun runShell(const std::string& command)
{
    ScratchFolder folder;
    const auto out = folder.path() / "out.txt";
    const auto err = folder.path() / "err.txt";
    // The redirections bind to the last command of the line, so output of a prefix ended by a
    // semicolon is not captured.
    const std::string line = command + " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(line.c_str());
    ProgramRun run;
    // If the shell could not be started or was ended by a signal, the status stays at -1.
    if (raw != -1 && WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

ProgramRun runSandbox(const std::vector<std::string>& arguments, const std::string& prefix)
{
    std::string command = prefix + quote(programPath().string());
    for (const auto& argument : arguments)
        command += ' ' + quote(argument);
    return runShell(command);
}

std::vector<std::string> sandboxCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{programPath().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

RunningProgram::RunningProgram(const std::vector<std::string>& command,
                               const std::vector<std::string>& environment,
                               const std::filesystem::path& errFile)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const std::string program = command.at(0);
    std::vector<std::string> argumentTexts(command);
    std::vector<char*> argv;
    // The pointers refer into argumentTexts, which must neither change nor go away before the
    // spawn.
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // The extra entries come first because getenv returns the first match, so they win over the
    // test's own.
    std::vector<std::string> environmentTexts(environment);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environmentTexts.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const int failed =
        posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or read would never report the end of the output.
    close(pipeEnds[1]);
    out_ = pipeEnds[0];
    if (failed != 0) {
        close(out_);
        throw std::runtime_error("cannot start " + program);
    }
}

RunningProgram::~RunningProgram()
{
    // Once reaped, the process id may belong to another process, so it is signalled only if nobody
    // has waited yet.
    if (!waited_) {
        kill(pid_, SIGKILL);
        wait();
    }
    close(out_);
}

std::optional<std::string> RunningProgram::waitForLine(const std::string& text)
{
    char buffer[4096];
    for (;;) {
        // Uses up complete lines only; those after a match stay in pending_ for the next call.
        for (std::size_t end = pending_.find('\n'); end != std::string::npos;
             end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.find(text) != std::string::npos)
                return line;
        }
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void RunningProgram::signal(int signalNumber)
{
    kill(pid_, signalNumber);
}

int RunningProgram::wait()
{
    int status = 0;
    // A signal handled by the test can interrupt the wait, which is then simply repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return status;
}

} // namespace sandbox::testing
