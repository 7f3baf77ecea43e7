// The sandbox's operating-system side on Windows: the module path of the running program, a
// console that is a terminal, exclusive creation with CreateFileW, and a console control
// handler that stands for the signals an interruption sends on Linux.

#if defined(_WIN32)

#include "sandbox/platform.hpp"

#include "sandbox/interrupt_cleanup.hpp"

#include "host/windows_api.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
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

std::FILE* openForReading(const std::filesystem::path& file)
{
    return _wfopen(file.c_str(), L"rb");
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
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        const auto candidate = base / ("orvida-sandbox-" + std::to_string(randomNumber()));
        // Registered as it is made, so that an interruption in between still removes it.
        // CreateDirectoryW fails on a name that exists: the folder is this program's own.
        path_ = createRemovedOnInterrupt([&]() -> std::filesystem::path {
            if (CreateDirectoryW(candidate.c_str(), nullptr) != 0)
                return candidate;
            code = GetLastError();
            return {};
        });
        if (!path_.empty())
            return;
    }
    throw std::runtime_error("cannot make a temporary settings folder in " + base.string() + ": " +
                             (code == ERROR_ALREADY_EXISTS
                                  ? std::string("every name tried exists")
                                  : std::system_category().message(static_cast<int>(code))));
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

std::FILE* createNamelessFile(std::error_code& error)
{
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error)
        return nullptr;
    // A name cannot go while the file is open on Windows; the system deletes a file opened
    // with FILE_FLAG_DELETE_ON_CLOSE when its last handle closes, which it does however the
    // program ends. Nobody else may open it meanwhile (no sharing).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto file = folder / (".orvida-sandbox-" + std::to_string(randomNumber()));
        HANDLE handle =
            CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                continue;
            error = std::error_code(static_cast<int>(code), std::system_category());
            return nullptr;
        }
        const int descriptor =
            _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor == -1) {
            CloseHandle(handle);
            error = std::make_error_code(std::errc::too_many_files_open);
            return nullptr;
        }
        std::FILE* stream = _fdopen(descriptor, "w+b");
        if (stream == nullptr) {
            error = std::error_code(errno, std::generic_category());
            _close(descriptor);
            return nullptr;
        }
        error.clear();
        return stream;
    }
    error = std::make_error_code(std::errc::file_exists);
    return nullptr;
}

namespace {

/// What a handle is open on: a file by its volume and its 128-bit id there, the console by
/// its kind alone (there is one per program).
struct Identity {
    bool console = false;
    std::uint64_t volume = 0; ///< 0: not told
    FILE_ID_128 id{};

    /// The same file. A volume of 0 is one the system did not tell (wine does so for a handle
    /// it was given by its parent); the id then decides alone.
    [[nodiscard]] bool sameAs(const Identity& other) const
    {
        if (console || other.console)
            return console && other.console;
        return std::memcmp(id.Identifier, other.id.Identifier, sizeof id.Identifier) == 0 &&
               (volume == other.volume || volume == 0 || other.volume == 0);
    }
};

/// Nothing for a pipe or what cannot be asked.
std::optional<Identity> identityOf(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) != 0)
            return Identity{true, 0, {}};
        return std::nullopt;
    }
    if (type != FILE_TYPE_DISK)
        return std::nullopt;
    // FileIdInfo, unlike GetFileInformationByHandle, needs no read access: standard output
    // may be open for writing alone.
    FILE_ID_INFO information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &information, sizeof information) == 0)
        return std::nullopt;
    return Identity{false, information.VolumeSerialNumber, information.FileId};
}

} // namespace

std::optional<int> standardStreamAt(const std::filesystem::path& path)
{
    // Opened for no access at all: only to learn what the name reaches (a folder too).
    HANDLE reached =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (reached == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const auto identity = identityOf(reached);
    CloseHandle(reached);
    if (!identity)
        return std::nullopt;
    for (const auto& [stream, which] : {std::pair{STD_OUTPUT_HANDLE, 1}, {STD_ERROR_HANDLE, 2}}) {
        const auto open = identityOf(GetStdHandle(stream));
        if (open && open->sameAs(*identity))
            return which;
    }
    return std::nullopt;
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

#endif // _WIN32
