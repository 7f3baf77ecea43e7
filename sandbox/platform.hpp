#pragma once
// The little the sandbox needs from the operating system.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sandbox {

/// The folder holding the running program.
[[nodiscard]] std::filesystem::path executableDirectory();

/// True when standard error is a terminal, where a progress line may be redrawn in place.
[[nodiscard]] bool standardErrorIsTerminal();

/// The system's reason for the error number `code` ("No such file or directory").
[[nodiscard]] std::string systemReason(int code);

/// The file open for reading its bytes, as fopen(…, "rb") opens it; the path as it is, in any
/// script. Null, with errno set, when it cannot be opened.
[[nodiscard]] std::FILE* openForReading(const std::filesystem::path& file);

/// A new, empty, private folder that is removed with everything in it when this object goes,
/// or when a signal ends the program (SIGINT, SIGTERM, SIGHUP, SIGPIPE) (see cleanUpOnInterrupt()).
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

/// Makes a new empty file with an unused name in `folder` starting with `prefix`, with the
/// permissions an ordinary new file gets. Sets `error` when it cannot.
[[nodiscard]] std::filesystem::path createUniqueFile(const std::filesystem::path& folder,
                                                     const std::string& prefix,
                                                     std::error_code& error);

/// A new file open for reading and writing, in the system's folder for temporary files, whose
/// name is gone before it is handed back: nothing is left of it once it is closed or the
/// program ends, however it ends. Nothing, with `error` set, when it cannot be made.
[[nodiscard]] std::FILE* createNamelessFile(std::error_code& error);

/// 1 when `path` leads, as the system follows it, to the file that standard output is open on
/// (/dev/stdout, /proc/self/fd/1, a pipe, a terminal or the file it was redirected to); 2 for
/// standard error; nothing otherwise.
[[nodiscard]] std::optional<int> standardStreamAt(const std::filesystem::path& path);

/// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove what the interrupt cleanup holds (see
/// interrupt_cleanup.hpp) and then end the program as the signal would have.
void cleanUpOnInterrupt();

} // namespace sandbox
