#pragma once
// What an interrupted run must not leave behind: its temporary settings folder and the
// temporary files its outputs are written into before they are renamed into place.

#include <filesystem>
#include <functional>
#include <system_error>

namespace sandbox {

/// Removed (a folder with everything in it) when a signal ends the program (SIGINT, SIGTERM,
/// SIGHUP, SIGPIPE).
void removeOnInterrupt(const std::filesystem::path& path);

/// Calls `create`, which makes a file or a folder and returns its path (empty when it made
/// nothing), and registers what it made for removal, in one step that an interruption cannot
/// come between.
std::filesystem::path
createRemovedOnInterrupt(const std::function<std::filesystem::path()>& create);

/// While one lives, the cleanup of an interruption waits: what the program writes meanwhile
/// (the settings it saves into the folder that the cleanup removes) is whole, and in place or
/// gone, before the cleanup begins. Holds no lock of its own on anything else.
class CleanupHeldOff {
public:
    CleanupHeldOff();
    ~CleanupHeldOff();
    CleanupHeldOff(const CleanupHeldOff&) = delete;
    CleanupHeldOff& operator=(const CleanupHeldOff&) = delete;
};
/// No longer removed on an interruption.
void keepOnInterrupt(const std::filesystem::path& path);

/// Renames `from` to `to` and stops removing `from`; an interruption sees the file either
/// under its temporary name, and removes it, or finished under its own.
[[nodiscard]] std::error_code renameIntoPlace(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

/// Removes everything registered and keeps every later call waiting: the program is ending.
/// Called by the interrupt handling, on a thread of its own.
void removeEverythingForInterrupt();

} // namespace sandbox
