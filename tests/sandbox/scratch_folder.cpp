/*
 * Makes a randomly named folder under the system's temporary directory, lets a test write files
 * into it, and removes it with its contents on destruction.
 */
#include "run_program.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sandbox::testing {

ScratchFolder::ScratchFolder()
{
    // create_directory makes no folder that is there already: the one made is this test's own.
    std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("sandbox-test-" + std::to_string(random() % 1'000'000'000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = std::move(candidate);
            return;
        }
        // A folder already there gives false without an error, and the loop draws another name; a
        // real error ends the attempts.
        if (error)
            break;
    }
    throw std::runtime_error("cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name, const std::string& text) const
{
    const auto file = path_ / name;
    // Binary mode keeps line ends exactly as given.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

} // namespace sandbox::testing
