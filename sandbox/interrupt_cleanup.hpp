#pragma once
// What an interrupted run must not leave behind: its temporary settings folder and the
// temporary files its outputs are written into before they are renamed into place.

#include <filesystem>
#include <system_error>

namespace sandbox {

/// Removed (a folder with everything in it) when a signal ends the program (SIGINT, SIGTERM,
/// SIGHUP, SIGPIPE).
void removeOnInterrupt(const std::filesystem::path& path);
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
