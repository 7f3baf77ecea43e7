#if defined(__linux__)

#include "sandbox/platform.hpp"

#include "sandbox/interrupt_cleanup.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sandbox {

std::filesystem::path executableDirectory()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path();
    return self.parent_path();
}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::string systemReason(int code)
{
    return std::generic_category().message(code);
}

std::FILE* openForReading(const std::filesystem::path& file)
{
    return std::fopen(file.c_str(), "rb");
}

TemporaryDirectory::TemporaryDirectory()
{
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "orvida-sandbox-XXXXXX").string();
    int code = 0;
    path_ = createRemovedOnInterrupt([&]() -> std::filesystem::path {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            code = errno;
            return {};
        }
        return name.data();
    });
    if (path_.empty())
        throw std::runtime_error("cannot make a temporary settings folder from " + pattern + ": " +
                                 systemReason(code));
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Removed first: an interruption in between still finds it registered and removes the rest.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    keepOnInterrupt(path_);
}

std::filesystem::path createUniqueFile(const std::filesystem::path& folder,
                                       const std::string& prefix, std::error_code& error)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto file = folder / (prefix + std::to_string(random() % 1'000'000'000));
        // 0666 before the umask: the permissions of any new file, unlike mkstemp's 0600.
        const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            close(descriptor);
            error.clear();
            return file;
        }
        if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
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
    // Registered as it is made, so that an interruption before its name is gone removes it.
    const auto file = createRemovedOnInterrupt(
        [&] { return createUniqueFile(folder, ".orvida-sandbox-", error); });
    if (error)
        return nullptr;
    errno = 0;
    std::FILE* stream = std::fopen(file.c_str(), "w+b");
    const int code = errno;
    if (std::filesystem::remove(file, error))
        keepOnInterrupt(file);
    if (stream == nullptr) {
        error = std::error_code(code, std::generic_category());
    } else if (error) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

std::optional<int> standardStreamAt(const std::filesystem::path& path)
{
    struct stat reached {};
    if (stat(path.c_str(), &reached) != 0)
        return std::nullopt;
    for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (fstat(descriptor, &open) == 0 && open.st_dev == reached.st_dev &&
            open.st_ino == reached.st_ino)
            return descriptor;
    }
    return std::nullopt;
}

namespace {

int interruptPipe[2] = {-1, -1};

extern "C" void onInterrupt(int signalNumber)
{
    // Only what is safe in a signal handler: the watcher thread does the work.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = write(interruptPipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void watchForInterrupts()
{
    unsigned char byte = 0;
    // Waits in poll, not in read: under ThreadSanitizer a signal that reaches a thread inside
    // read is held back until read returns, which here is never, so the host's hold of the
    // other threads (a signal, while a detour is written) would wait for this one in vain.
    // poll counts as a blocking call there, where handlers run at once; a handled signal
    // ends it with EINTR, and the loop waits again.
    for (;;) {
        pollfd ready = {interruptPipe[0], POLLIN, 0};
        if (poll(&ready, 1, -1) == 1 && read(interruptPipe[0], &byte, 1) == 1)
            break;
    }
    const int signalNumber = byte;
    removeEverythingForInterrupt();
    constexpr char message[] = "orvida-sandbox: interrupted; nothing of this run was kept\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, message, sizeof message - 1);
    // End as the signal itself would, so that the caller sees which one it was.
    signal(signalNumber, SIG_DFL);
    kill(getpid(), signalNumber);
    _exit(128 + signalNumber);
}

} // namespace

void cleanUpOnInterrupt()
{
    static std::atomic<bool> installed = false;
    if (installed.exchange(true))
        return;
    if (pipe2(interruptPipe, O_CLOEXEC) != 0)
        return; // runs on without: an interruption then ends it as before
    std::thread(watchForInterrupts).detach();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal and a reader that went away (`| head`) end the run just as surely.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(signalNumber, &action, nullptr);
}

} // namespace sandbox

#endif // __linux__
