#include "run_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <sys/wait.h>

namespace sandbox::testing {

namespace {

std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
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
    const std::string line = command + " >" + quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(line.c_str());
    ProgramRun run;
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
        command += " " + quote(argument);
    return runShell(command);
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sandbox-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name, const std::string& text) const
{
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

} // namespace sandbox::testing
