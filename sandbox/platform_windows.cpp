// The sandbox's operating-system side on Windows: the module path of the running program, a
// console that is a terminal, exclusive creation with CreateFileW, and a console control
// handler that stands for the signals an interruption sends on Linux.

#include "sandbox/platform.hpp"

#include "sandbox/interrupt_cleanup.hpp"

#include "host/windows_api.hpp"

#include <atomic>
#include <cstdio>
#include <io.h>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace sandbox {

std::filesystem::path executableDirectory()
{
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return std::filesystem::current_path();
        if (length < name.size())
            return std::filesystem::path(std::wstring(name.data(), length)).parent_path();
        name.resize(name.size() * 2);
    }
}

bool standardErrorIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::string systemReason(int code)
{
    return std::generic_category().message(code);
}

namespace {

std::uint64_t randomNumber()
{
    static std::mt19937_64 random{std::random_device{}()};
    return random() % 1'000'000'000;
}

} // namespace

TemporaryDirectory::TemporaryDirectory()
{
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("orvida-sandbox-" + std::to_string(randomNumber()));
        // CreateDirectoryW fails on a name that exists: the folder is this program's own.
        if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
            path_ = std::move(candidate);
            removeOnInterrupt(path_);
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error(
                "cannot make a temporary settings folder in " + base.string() + ": " +
                std::system_category().message(static_cast<int>(GetLastError())));
        }
    }
    throw std::runtime_error("cannot make a temporary settings folder in " + base.string() +
                             ": every name tried exists");
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    keepOnInterrupt(path_);
}

std::filesystem::path createUniqueFile(const std::filesystem::path& folder,
                                       const std::string& prefix, std::error_code& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto file = folder / std::filesystem::u8path(prefix + std::to_string(randomNumber()));
        // CREATE_NEW: never an existing file; the folder's inherited protection, as any new file.
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            error.clear();
            return file;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = std::error_code(static_cast<int>(code), std::system_category());
            return {};
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

namespace {

BOOL WINAPI onConsoleControl(DWORD event)
{
    // Called on a thread of the system's own: Ctrl-C, Ctrl-Break, the console closed, the
    // session ending. Everything registered is removed before the program ends.
    removeEverythingForInterrupt();
    constexpr char message[] = "orvida-sandbox: interrupted; nothing of this run was kept\n";
    std::fwrite(message, 1, sizeof message - 1, stderr);
    std::fflush(stderr);
    // The status Windows gives a program ended by Ctrl-C.
    ExitProcess(event == CTRL_C_EVENT ? 0xC000013AU : 128U + static_cast<UINT>(event));
}

} // namespace

void cleanUpOnInterrupt()
{
    static std::atomic<bool> installed = false;
    if (installed.exchange(true))
        return;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

} // namespace sandbox
