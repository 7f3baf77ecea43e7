#pragma once
// The framework's settings files on disk: replacing a file so that a crash leaves either the
// old or the new contents, and keeping a copy of a file before it is written over.

#include "zent/export.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zent::host {

/// Replaces `file` with `contents`: writes "<file>.tmp" beside it, flushes it to disk and
/// renames it over `file`. Returns an empty text on success, else the reason; the temporary
/// is removed on failure and `file` keeps its old contents.
ZENT_API std::string writeFileAtomically(const std::filesystem::path& file,
                                         std::string_view contents);

/// How PluginSettings writes its file; the default is writeFileAtomically.
using SettingsWriter = std::string (*)(const std::filesystem::path& file,
                                       std::string_view contents);
/// Replaces the writer, so a test can make saving fail; nullptr restores the default.
/// Returns the previous writer.
ZENT_API SettingsWriter setSettingsWriter(SettingsWriter writer);
SettingsWriter settingsWriter();

/// Copies `file` to the first free name of "<file>.bad", "<file>.bad-1", "<file>.bad-2" ...,
/// never over an existing file. Returns the copy's path, or an empty path and `error` set.
std::filesystem::path backUpFile(const std::filesystem::path& file, std::string& error);

} // namespace zent::host
