#pragma once
// The little the sandbox needs from the operating system.

#include <filesystem>
#include <optional>
#include <string>

namespace sandbox {

/// The folder holding the running program.
[[nodiscard]] std::filesystem::path executableDirectory();

/// A new, empty, private folder that is removed with everything in it when this object goes.
class TemporaryDirectory {
public:
    /// Throws std::runtime_error when no folder can be made.
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace sandbox
