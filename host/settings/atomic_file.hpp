#pragma once
// Files read and written whole, as the settings files are: reading one, replacing one so that a
// crash leaves either the old or the new contents, and keeping a flushed copy of one before it
// is written over. Symbolic links are followed: the file they lead to is the one read and replaced.

#include "zent/export.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zent::host {

/// What writing a file came to: success, or why it failed.
class [[nodiscard]] WriteResult {
public:
    WriteResult() = default; ///< success
    [[nodiscard]] static WriteResult failure(std::string reason)
    {
        assert(!reason.empty() && "a failure says why");
        WriteResult result;
        result.reason_ = std::move(reason);
        return result;
    }
    [[nodiscard]] bool ok() const { return reason_.empty(); }
    /// Why it failed; empty on success.
    [[nodiscard]] const std::string& error() const { return reason_; }

private:
    std::string reason_;
};

/// Replaces `file` with `contents`: writes a temporary of a name of its own beside the file
/// (created exclusively, so nothing planted at that name is written through), gives it the
/// file's permission bits, flushes it, renames it over the file and flushes the folder. When
/// `file` is a symbolic link, the file it leads to is replaced, in its own folder, and the link
/// stays. On failure the temporary is removed and the file keeps its old contents.
[[nodiscard]] ZENT_API WriteResult writeFileAtomically(const std::filesystem::path& file,
                                                       std::string_view contents);

/// How PluginSettings writes its file; the default is writeFileAtomically.
using SettingsWriter = WriteResult (*)(const std::filesystem::path& file,
                                       std::string_view contents);
/// Replaces the writer, so a test can make saving fail; nullptr restores the default.
/// Returns the previous writer.
ZENT_API SettingsWriter setSettingsWriter(SettingsWriter writer);
[[nodiscard]] SettingsWriter settingsWriter();

/// Writes `contents` (the bytes of `file` as read) to the first free name of "<file>.bad",
/// "<file>.bad-1" ... (created exclusively, never over an existing file), and flushes it and
/// its folder before returning, so the original may be replaced next. A copy that could not
/// be completed is removed. `copy` receives the copy's path.
[[nodiscard]] WriteResult writeBackup(const std::filesystem::path& file, std::string_view contents,
                                      std::filesystem::path& copy);

/// Where `file` leads: itself, or the end of the chain of symbolic links starting there (the
/// end may not exist yet).
[[nodiscard]] ZENT_API std::filesystem::path followLinks(const std::filesystem::path& file,
                                                         std::error_code& error);

/// The largest settings file read or written, in bytes. A plug-in's settings take a few
/// hundred bytes; a file past this is not one this host wrote, and reading it whole into a
/// JSON tree on every load and save would cost time and memory out of all proportion.
inline constexpr std::size_t maxSettingsFileSize = std::size_t{1} << 20;

/// An existing backup of `file` ("<file>.bad", "<file>.bad-N", a regular file) that holds
/// exactly `contents`; empty when there is none. A copy is made only of bytes not kept yet.
[[nodiscard]] std::filesystem::path backupHolding(const std::filesystem::path& file,
                                                  std::string_view contents);

enum class ReadStatus { Missing, Read, Failed, TooLarge };
struct ReadOutcome {
    ReadStatus status = ReadStatus::Missing;
    std::string contents;  ///< Read: the whole file
    std::string error;     ///< Failed: why
    std::uintmax_t size{}; ///< TooLarge: the file's size in bytes
};
/// Reads the whole file; a missing file is not an error, anything else that stops the read is.
/// A file of more than `limit` bytes is not read at all.
[[nodiscard]] ReadOutcome readWholeFile(const std::filesystem::path& file, std::size_t limit);

/// The steps of writing a settings file or its backup.
enum class FileStep { Create, Write, Flush, Rename, FlushFolder };
/// Called before each step with the path it acts on (for Rename the destination, for
/// FlushFolder the folder); an error it returns makes the step fail with it, as a full disk
/// would. Tests watch and fail the steps through it.
using FileStepHook = std::error_code (*)(FileStep step, const std::filesystem::path& path);
/// Installs the hook (nullptr: none); returns the previous one.
ZENT_API FileStepHook setFileStepHook(FileStepHook hook);
/// The hook's verdict on a step; no error without a hook.
[[nodiscard]] std::error_code fileStepFault(FileStep step, const std::filesystem::path& path);

} // namespace zent::host
