/*
 * Reads and replaces whole files. A write follows links to the real target, fills a temporary
 * beside it and renames it over the target; that order leaves either the old or the new contents
 * after a crash. A backup uses the same fill step but is created under its final name. The steps
 * named in FileStep ask fileStepFault first. Its hook and the settings writer are process-wide
 * atomics, so they can be swapped while other threads read them.
 */
#include "host/settings/atomic_file.hpp"

#include "host/logging/printable_text.hpp"
#include "host/settings/file_system.hpp"
#include "host/utf8_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <utility>

namespace zent::host {

namespace {

std::atomic<SettingsWriter> currentWriter{&writeFileAtomically};
std::atomic<FileStepHook> currentHook{nullptr};

WriteResult failed(std::string_view what, const std::filesystem::path& path,
                   const std::error_code& error)
{
    return WriteResult::failure(
        fmt::format("{} \"{}\": {}", what, printableText(utf8Text(path)), error.message()));
}

/// A name for a temporary beside `file` that no other writer is likely to have chosen.
std::filesystem::path temporaryName(const std::filesystem::path& file)
{
    // Shared by all calls, so calls in one process take different counter values, while the random
    // start separates processes. The name keeps the low 24 bits after folding: n = 0x20000000
    // gives n >> 29 = 1, hence ".tmp-000001".
    static std::atomic<std::uint64_t> next{std::random_device{}()};
    const std::uint64_t n = next.fetch_add(0x9E3779B97F4A7C15ull);
    auto name = file;
    name += fmt::format(".tmp-{:06x}", (n ^ (n >> 29)) & 0xFFFFFF);
    return name;
}

/// Writes, flushes and closes a new file; the first failure, named with the step.
WriteResult fill(files::NewFile& file, const std::filesystem::path& path, std::string_view contents,
                 const std::filesystem::path* permissionsOf)
{
    // A fault from the hook takes the place of the real write, which is then skipped; the flush
    // below works the same way.
    std::error_code error = fileStepFault(FileStep::Write, path);
    if (!error)
        error = file.write(contents);
    if (error)
        return failed("cannot write", path, error);
    if (permissionsOf != nullptr)
        if (const auto kept = file.copyPermissionsOf(*permissionsOf))
            return failed("cannot give the permissions of the file to", path, kept);
    std::error_code flushed = fileStepFault(FileStep::Flush, path);
    if (!flushed)
        flushed = file.flush();
    if (flushed)
        return failed("cannot flush", path, flushed);
    // Closed before the caller renames the file, and checked because a system may report a write
    // error only at close.
    if (const auto closed = file.close())
        return failed("cannot close", path, closed);
    return {};
}

/// Removes a file this host created and could not finish. Closed first: Windows removes no
/// file that a handle still holds open.
void discard(files::NewFile& file, const std::filesystem::path& path)
{
    if (file.isOpen())
        (void)file.close();
    files::removeCreated(path);
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    // A bare name such as "a.json" has an empty parent path, which names no folder to open, so it
    // becomes ".".
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

} // namespace

SettingsWriter setSettingsWriter(SettingsWriter writer)
{
    // Null is swapped for the default here, so settingsWriter never returns null.
    return currentWriter.exchange(writer != nullptr ? writer : &writeFileAtomically);
}

SettingsWriter settingsWriter()
{
    return currentWriter.load();
}

FileStepHook setFileStepHook(FileStepHook hook)
{
    return currentHook.exchange(hook);
}

std::error_code fileStepFault(FileStep step, const std::filesystem::path& path)
{
    const FileStepHook hook = currentHook.load();
    return hook != nullptr ? hook(step, path) : std::error_code{};
}

std::filesystem::path followLinks(const std::filesystem::path& file, std::error_code& error)
{
    // As many links as the system itself follows before it calls the chain a loop.
    constexpr int maxLinks = 40;
    std::filesystem::path at = file;
    for (int hop = 0; hop < maxLinks; ++hop) {
        const auto status = std::filesystem::symlink_status(at, error);
        if (error) {
            if (status.type() != std::filesystem::file_type::not_found)
                return {};
            // The end of the chain may not exist yet; its error is dropped so that the path counts
            // as a result, not a failure.
            error.clear();
        }
        if (status.type() != std::filesystem::file_type::symlink)
            return at;
        const auto target = std::filesystem::read_symlink(at, error);
        if (error)
            return {};
        // A relative target counts from the link's own folder: /a/s.json pointing to ../b/t.json
        // leads to /a/../b/t.json, whatever the current directory is.
        at = target.is_absolute() ? target : folderOf(at) / target;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
}

ReadOutcome readWholeFile(const std::filesystem::path& file, std::size_t limit)
{
    ReadOutcome outcome;
    std::error_code code;
    const auto status = std::filesystem::status(file, code);
    if (status.type() == std::filesystem::file_type::not_found)
        return outcome;
    // Set ahead so that the early returns below report a failure unless they choose another
    // status; a missing file has already left with the default, Missing.
    outcome.status = ReadStatus::Failed;
    if (code) {
        outcome.error = code.message();
        return outcome;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        outcome.error = "it is not a regular file";
        return outcome;
    }
    const auto size = std::filesystem::file_size(file, code);
    if (!code && size > limit) {
        outcome.status = ReadStatus::TooLarge;
        outcome.size = size;
        return outcome;
    }
    // At most one chunk past the limit: a file that grew since its size was asked is still
    // not read whole.
    std::ifstream stream(file, std::ios::binary);
    std::string contents;
    if (!code)
        contents.reserve(static_cast<std::size_t>(size));
    constexpr std::size_t chunk = 64 * 1024;
    // Runs once more at exactly the limit: a limit of 1048576 is 16 chunks, and the 17th read
    // either finds the end or brings the extra bytes that make the file too large.
    while (stream && contents.size() <= limit) {
        const std::size_t at = contents.size();
        contents.resize(at + chunk);
        stream.read(contents.data() + at, static_cast<std::streamsize>(chunk));
        contents.resize(at + static_cast<std::size_t>(stream.gcount()));
    }
    // The last, short read sets the fail and end flags together, which is the normal way out; a
    // fail flag without the end flag, as after a failed open, is an error.
    if (stream.bad() || (!stream && !stream.eof())) {
        outcome.error = "it cannot be read";
        return outcome;
    }
    if (contents.size() > limit) {
        outcome.status = ReadStatus::TooLarge;
        outcome.size = std::max<std::uintmax_t>(contents.size(), size);
        return outcome;
    }
    outcome.status = ReadStatus::Read;
    outcome.contents = std::move(contents);
    return outcome;
}

std::filesystem::path backupHolding(const std::filesystem::path& file, std::string_view contents)
{
    // Compared as the system spells names: a name need not convert to narrow text on Windows.
    using Name = std::filesystem::path::string_type;
    const Name name = file.filename().native() + std::filesystem::path(".bad").native();
    std::error_code error;
    // An error while listing ends the loop and gives the same empty path as no match.
    for (std::filesystem::directory_iterator entry(folderOf(file), error), end;
         !error && entry != end; entry.increment(error)) {
        const Name candidate = entry->path().filename().native();
        if (candidate.compare(0, name.size(), name) != 0)
            continue;
        const Name number = candidate.substr(name.size());
        // For "s.json" this takes "s.json.bad" (nothing left over) and "s.json.bad-12", but not
        // "s.json.bad-" or "s.json.bad-x".
        const bool numbered = number.size() > 1 && number[0] == '-' &&
                              std::all_of(number.begin() + 1, number.end(),
                                          [](auto c) { return c >= '0' && c <= '9'; });
        if (!number.empty() && !numbered)
            continue;
        std::error_code ignored;
        if (entry->is_symlink(ignored) || !entry->is_regular_file(ignored) ||
            entry->file_size(ignored) != contents.size())
            continue;
        // The limit is the wanted size, so a candidate that grew after the size check comes back
        // as TooLarge and does not match.
        const ReadOutcome kept = readWholeFile(entry->path(), contents.size());
        if (kept.status == ReadStatus::Read && kept.contents == contents)
            return entry->path();
    }
    return {};
}

WriteResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents)
{
    std::error_code error;
    // The temporary is named after the target, not the link, so both lie in one folder and the
    // rename need not cross file systems.
    const auto target = followLinks(file, error);
    if (error)
        return failed("cannot follow the link", file, error);
    const bool exists = std::filesystem::exists(target, error);
    error.clear();

    // A name of its own, created exclusively: a file or link planted at a guessable name is
    // left alone instead of being written through.
    constexpr int attempts = 100;
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        temporary = temporaryName(target);
        error = fileStepFault(FileStep::Create, temporary);
        if (error)
            break;
        auto created = files::NewFile::create(temporary, exists, error);
        // Only a taken name is worth another attempt; other errors end the loop and are reported
        // with the last name tried.
        if (error == std::errc::file_exists)
            continue;
        if (error)
            break;
        WriteResult result = fill(created, temporary, contents, exists ? &target : nullptr);
        if (result.ok()) {
            error = fileStepFault(FileStep::Rename, target);
            if (!error)
                error = files::replace(temporary, target);
            if (error)
                result = failed("cannot rename over", target, error);
        }
        if (!result.ok()) {
            discard(created, temporary);
            return result;
        }
        // The rename has happened; a failed flush of the folder is not worth failing for.
        if (!fileStepFault(FileStep::FlushFolder, folderOf(target)))
            (void)files::flushFolder(folderOf(target));
        return {};
    }
    if (!error)
        error = std::make_error_code(std::errc::file_exists);
    return failed("cannot create", temporary, error);
}

WriteResult writeBackup(const std::filesystem::path& file, std::string_view contents,
                        std::filesystem::path& copy)
{
    constexpr int attempts = 1000;
    for (int n = 0; n < attempts; ++n) {
        auto candidate = file;
        // n = 0 gives ".bad", n = 1 ".bad-1", and so on up to ".bad-999". backupHolding recognises
        // these forms, so the two must change together.
        candidate += n == 0 ? std::string(".bad") : ".bad-" + std::to_string(n);
        std::error_code error = fileStepFault(FileStep::Create, candidate);
        if (error)
            return failed("cannot create", candidate, error);
        // Owner-only: the copy may hold whatever the settings file held.
        auto created = files::NewFile::create(candidate, true, error);
        if (error == std::errc::file_exists)
            continue;
        if (error)
            return failed("cannot create", candidate, error);
        WriteResult result = fill(created, candidate, contents, nullptr);
        if (result.ok()) {
            // Unlike in writeFileAtomically, a failed folder flush fails the call: the original
            // may be replaced next, and by then the copy's name must outlast a crash.
            error = fileStepFault(FileStep::FlushFolder, folderOf(candidate));
            if (!error)
                error = files::flushFolder(folderOf(candidate));
            if (error)
                result = failed("cannot flush the folder of", candidate, error);
        }
        if (!result.ok()) {
            // An empty or partial copy would pass for a backup and take its name.
            discard(created, candidate);
            return result;
        }
        // Set only on success; on failure the caller's path stays as it was.
        copy = std::move(candidate);
        return {};
    }
    return WriteResult::failure(
        fmt::format("no free backup name beside \"{}\"", printableText(utf8Text(file))));
}

} // namespace zent::host
