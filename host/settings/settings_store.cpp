#include "host/settings/settings_store.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/field_guard.hpp"
#include "host/settings/file_system.hpp"
#include "host/utf8_path.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <set>
#include <utility>

namespace zent::host {

namespace {

// A file nested deeper than this is not written back member by member: the JSON library
// writes a tree recursively, and the stack runs out some ten thousand levels down. No settings
// file needs more than a few levels; a deeper one is kept aside like any file this host cannot
// take.
constexpr std::size_t maxKeptDepth = 128;

// Duplicated members named one line each, up to this many; the rest are counted.
constexpr std::size_t duplicatesNamed = 8;

/// True when `value` nests arrays and objects no deeper than `limit` levels.
bool nestsWithin(const nlohmann::json& value, std::size_t limit)
{
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth + 1 > limit)
            return false;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return true;
}

void logLine(Logger::Level level, const std::string& text)
{
    coreLogger().log(level, text);
}

std::string quoted(const std::filesystem::path& file)
{
    return fmt::format("\"{}\"", printableText(utf8Text(file)));
}

struct ParsedText {
    nlohmann::json root;
    std::string error;                   ///< not JSON: the parser's reason, printable
    std::vector<std::string> duplicated; ///< member names met twice in one object, first first
};

/// Parses a settings file's text, noting every member name that occurs twice in one object:
/// the JSON library keeps the last, and the others would be lost by the next save.
ParsedText parseText(const std::string& contents)
{
    ParsedText parsed;
    std::vector<std::set<std::string>> openObjects;
    std::set<std::string> seen;
    const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            openObjects.emplace_back();
        } else if (event == Event::object_end) {
            openObjects.pop_back();
        } else if (event == Event::key && !openObjects.empty()) {
            auto name = value.get<std::string>();
            if (!openObjects.back().insert(name).second && seen.insert(name).second)
                parsed.duplicated.push_back(std::move(name));
        }
        return true;
    };
    try {
        parsed.root = nlohmann::json::parse(contents, watch);
    } catch (const nlohmann::json::exception& error) {
        // The parser's message quotes the bytes it stopped at.
        parsed.error = printableText(error.what());
        parsed.root = nullptr;
    }
    return parsed;
}

/// The text written: one member per line, each value written compactly, so that a member
/// takes about the room of its text in the file it came from, however deeply it nests.
std::string settingsText(const nlohmann::json& root)
{
    if (root.empty())
        return "{}\n";
    std::string text = "{\n";
    bool first = true;
    for (const auto& [name, value] : root.items()) {
        text += first ? "    " : ",\n    ";
        first = false;
        text += nlohmann::json(name).dump();
        text += ": ";
        text += value.dump();
    }
    text += "\n}\n";
    return text;
}

/// The member `field` writes now: nothing when its toJson throws, null when it writes none.
std::optional<nlohmann::json> memberOf(ConfigFieldBase& field)
{
    nlohmann::json probe;
    if (failureOf([&] { field.toJson(probe); }))
        return std::nullopt;
    const auto kept = probe.find(field.id);
    return kept == probe.end() ? nlohmann::json() : *kept;
}

/// True when two members a field wrote are the same value (a NaN is itself).
bool sameMember(const nlohmann::json& a, const nlohmann::json& b)
{
    if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) &&
        std::isnan(b.get<double>()))
        return true;
    return a == b;
}

/// True when the field's member `kept` is the stored member `stored` as the field holds it.
/// Numbers are compared as the floats a field keeps, so 0.1 written by hand is not taken for
/// 0.1 saved with every digit.
bool holdsAsStored(const nlohmann::json& kept, const nlohmann::json& stored)
{
    // JSON has no infinities: a kept infinity would be saved as null.
    if (kept.is_number_float() && !std::isfinite(kept.get<double>()))
        return false;
    if (stored.is_number() && kept.is_number() &&
        (stored.is_number_float() || kept.is_number_float()))
        return stored.get<float>() == kept.get<float>();
    return stored == kept;
}

/// The member `field` writes now, when it differs from what the file stored under its id (an
/// option a selection does not offer, a number beyond the float range): the stored member
/// would be replaced by the next save.
std::optional<nlohmann::json> notHeldAsStored(ConfigFieldBase& field, const nlohmann::json& stored)
{
    const auto kept = memberOf(field);
    if (!kept || holdsAsStored(*kept, stored))
        return std::nullopt; // a field that fails to write leaves its member as the file has it
    return kept;
}

/// Field ids as a log line names them: quoted, printable, separated by commas.
std::string namesOf(const std::vector<std::string>& ids)
{
    std::string text;
    for (const auto& id : ids)
        text += fmt::format("{}\"{}\"", text.empty() ? "" : ", ", printableText(id));
    return text;
}

/// A member as a log line shows it: JSON text, printable, and cut short past a line's worth.
std::string shown(const nlohmann::json& value)
{
    constexpr std::size_t longest = 64;
    // The JSON library would write an infinity as null.
    std::string text = value.is_number_float() && !std::isfinite(value.get<double>())
                           ? fmt::format("{}", value.get<double>())
                           : value.dump();
    if (text.size() > longest)
        text = text.substr(0, longest) + "...";
    return printableText(text);
}

} // namespace

bool SettingsStore::readField(ConfigFieldBase& field, const nlohmann::json& root,
                              std::string_view keeps)
{
    if (const auto failure = failureOf([&] { field.fromJson(root); })) {
        logLine(Logger::Error,
                fmt::format("Settings file {}: field \"{}\" keeps its {}: {}", quoted(file_),
                            printableText(field.id), keeps, *failure));
        return false;
    }
    const auto stored = root.find(field.id);
    if (stored == root.end())
        return true;
    if (const auto holds = notHeldAsStored(field, *stored)) {
        held_[field.id] = HeldMember{*stored, false};
        logLine(Logger::Error,
                fmt::format("Settings file {}: field \"{}\" cannot hold the stored value {} "
                            "(it holds {}); the file keeps the stored value until the field "
                            "is changed",
                            quoted(file_), printableText(field.id), shown(*stored), shown(*holds)));
    }
    return true;
}

void SettingsStore::remember(FieldList& fields, ReadStatus status, std::string bytes,
                             const nlohmann::json& root)
{
    Seen seen{status, std::move(bytes), {}, {}};
    for (auto& field : fields) {
        if (const auto member = root.is_object() ? root.find(field->id) : root.end();
            member != root.end())
            seen.fileMembers[field->id] = *member;
        if (auto member = memberOf(*field))
            seen.fieldMembers[field->id] = std::move(*member);
    }
    seen_ = std::move(seen);
}

void SettingsStore::load(FieldList& fields)
{
    // Every field starts from its default, so what the file lacks or holds wrongly is the
    // default after any number of loads.
    for (auto& field : fields) {
        guarded(*field, "reset", [&] {
            field->resetToDefault();
            field->applyChanges();
        });
    }
    backUpBeforeSave_ = false;
    held_.clear();

    ReadOutcome read = readWholeFile(file_, maxSettingsFileSize);
    const nlohmann::json root = readFile(fields, read);
    remember(fields, read.status, std::move(read.contents), root);
}

nlohmann::json SettingsStore::readFile(FieldList& fields, const ReadOutcome& read)
{
    if (read.status == ReadStatus::Missing)
        return nullptr;
    if (read.status == ReadStatus::Failed) {
        logLine(Logger::Error, fmt::format("Settings file {} was not read: {}; using the defaults",
                                           quoted(file_), read.error));
        return nullptr;
    }
    if (read.status == ReadStatus::TooLarge) {
        logLine(Logger::Error,
                fmt::format("Settings file {} is {} bytes, more than the 1 MiB a settings file may "
                            "hold; using the defaults, and no save replaces it while it is that "
                            "large",
                            quoted(file_), read.size));
        return nullptr;
    }
    ParsedText parsed = parseText(read.contents);
    if (!parsed.error.empty()) {
        backUpBeforeSave_ = true;
        logLine(Logger::Error, fmt::format("Settings file {} is not valid JSON: {}; using the "
                                           "defaults",
                                           quoted(file_), parsed.error));
        return nullptr;
    }
    for (std::size_t i = 0; i < parsed.duplicated.size() && i < duplicatesNamed; ++i)
        logLine(Logger::Error,
                fmt::format("Settings file {}: the member \"{}\" appears more than once; the last "
                            "one is used, and the file is kept aside before it is next saved",
                            quoted(file_), printableText(parsed.duplicated[i])));
    if (parsed.duplicated.size() > duplicatesNamed)
        logLine(Logger::Error,
                fmt::format("Settings file {}: {} more member names appear more than once",
                            quoted(file_), parsed.duplicated.size() - duplicatesNamed));
    if (!parsed.duplicated.empty())
        backUpBeforeSave_ = true;
    if (!parsed.root.is_object()) {
        backUpBeforeSave_ = true;
        logLine(Logger::Error, fmt::format("Settings file {} holds {}, not an object; using the "
                                           "defaults",
                                           quoted(file_), parsed.root.type_name()));
        return nullptr;
    }
    for (auto& field : fields)
        if (!readField(*field, parsed.root, "default"))
            backUpBeforeSave_ = true; // the default replaces the member at the next save
    return std::move(parsed.root);
}

bool SettingsStore::mergeChanges(FieldList& fields, const nlohmann::json& theirs)
{
    std::vector<std::string> taken;
    std::vector<std::string> overridden;
    for (auto& field : fields) {
        const auto member = theirs.find(field->id);
        if (member == theirs.end())
            continue; // removed or never there: this store's value is written
        const auto& before = seen_->fileMembers;
        if (const auto was = before.find(field->id);
            was != before.end() && sameMember(*member, was->second))
            continue; // the other writer left it as it was
        const auto mine = memberOf(*field);
        if (!mine || mine->is_null())
            continue; // a field that writes no member of its own
        const auto held = held_.find(field->id);
        const auto had = seen_->fieldMembers.find(field->id);
        const bool changedHere = (held != held_.end() && held->second.changed) ||
                                 had == seen_->fieldMembers.end() ||
                                 !sameMember(*mine, had->second);
        if (changedHere) {
            if (!holdsAsStored(*mine, *member))
                overridden.push_back(field->id);
            continue;
        }
        // Taken as a load takes it; what the field cannot hold stays in the file as it is.
        held_.erase(field->id);
        if (!readField(*field, nlohmann::json{{field->id, *member}}, "value"))
            held_[field->id] = HeldMember{*member, false};
        seen_->fileMembers[field->id] = *member;
        if (auto now = memberOf(*field))
            seen_->fieldMembers[field->id] = std::move(*now);
        taken.push_back(field->id);
    }
    const bool plural = taken.size() > 1;
    if (!taken.empty())
        logLine(Logger::Warning,
                fmt::format("Settings file {} was changed by another writer since this host last "
                            "read or wrote it; the value{} of {} {} taken from it",
                            quoted(file_), plural ? "s" : "", namesOf(taken),
                            plural ? "are" : "is"));
    if (!overridden.empty())
        logLine(Logger::Warning,
                fmt::format("Settings file {} was changed by another writer since this host last "
                            "read or wrote it; its value{} of {} {} replaced by this host's, and "
                            "the file is kept aside first",
                            quoted(file_), overridden.size() > 1 ? "s" : "", namesOf(overridden),
                            overridden.size() > 1 ? "are" : "is"));
    return !overridden.empty();
}

void SettingsStore::fieldChanged(const std::string& id)
{
    if (const auto found = held_.find(id); found != held_.end())
        found->second.changed = true;
}

WriteResult SettingsStore::save(FieldList& fields)
{
    std::error_code linkError;
    const auto target = followLinks(file_, linkError);
    if (linkError)
        return WriteResult::failure(
            fmt::format("cannot follow the link {}: {}", quoted(file_), linkError.message()));

    // A stored value a field could not hold gives way to any value the field took since,
    // applied as an edit or given through fromJson.
    if (seen_) {
        for (auto& field : fields) {
            const auto held = held_.find(field->id);
            const auto had = seen_->fieldMembers.find(field->id);
            if (held == held_.end() || had == seen_->fieldMembers.end())
                continue;
            if (const auto mine = memberOf(*field); mine && !sameMember(*mine, had->second))
                held->second.changed = true;
        }
    }

    // Held until the file is replaced: a save of another process waits instead of reading
    // the file back between this one's reading and its rename, and losing what this one wrote.
    const files::FolderLock lock(target.has_parent_path() ? target.parent_path()
                                                          : std::filesystem::path("."));
    if (lock.state() == files::FolderLock::State::Busy)
        logLine(Logger::Warning, fmt::format("Settings file {}: another save in its folder did not "
                                             "end within 2 s; saving without waiting for it",
                                             quoted(target)));

    nlohmann::json root = nlohmann::json::object();
    bool backUp = backUpBeforeSave_;
    for (const auto& [id, member] : held_)
        backUp = backUp || member.changed;
    const ReadOutcome read = readWholeFile(target, maxSettingsFileSize);
    switch (read.status) {
    case ReadStatus::Missing: backUp = false; break;
    case ReadStatus::Failed:
        // Members this host does not know would be lost unread; the file stays as it is.
        return WriteResult::failure(
            fmt::format("{} cannot be read back: {}", quoted(target), read.error));
    case ReadStatus::TooLarge:
        // Not a file this host wrote; it is neither replaced nor copied.
        return WriteResult::failure(fmt::format(
            "{} is {} bytes, larger than 1 MiB: no settings file, so it is left as it is",
            quoted(target), read.size));
    case ReadStatus::Read: {
        ParsedText parsed = parseText(read.contents);
        // Of a member given twice the last is kept, as when loading; the copy keeps them all.
        if (!parsed.duplicated.empty())
            backUp = true;
        if (parsed.root.is_object() && nestsWithin(parsed.root, maxKeptDepth))
            root = std::move(parsed.root);
        else
            backUp = true;
        break;
    }
    }

    // Someone else wrote the file since this store last read or wrote it.
    const bool changedElsewhere =
        seen_ && (read.status != seen_->status ||
                  (read.status == ReadStatus::Read && read.contents != seen_->bytes));
    if (changedElsewhere && mergeChanges(fields, root))
        backUp = true;

    // A field that fails here leaves its member as the file had it.
    for (auto& field : fields)
        guarded(*field, "save", [&] { field->toJson(root); });
    for (const auto& [id, member] : held_)
        if (!member.changed)
            root[id] = member.stored;
    std::string text = settingsText(root);
    // The host writes no file that it would refuse to read.
    if (text.size() > maxSettingsFileSize)
        return WriteResult::failure(
            fmt::format("the file written would be larger than 1 MiB ({} bytes); {} is left as "
                        "it is",
                        text.size(), quoted(target)));

    if (backUp) {
        // Bytes kept aside already, by an earlier save or an earlier run, are not copied again.
        if (const auto existing = backupHolding(target, read.contents); !existing.empty()) {
            logLine(
                Logger::Warning,
                fmt::format("Settings file {} is written over; its bytes are kept already as {}",
                            quoted(target), quoted(existing)));
        } else {
            std::filesystem::path copy;
            if (const auto kept = writeBackup(target, read.contents, copy); !kept.ok())
                return WriteResult::failure("the previous file could not be kept: " + kept.error());
            logLine(Logger::Warning,
                    fmt::format("Settings file {} was kept as {} before being written over",
                                quoted(target), quoted(copy)));
        }
        backUpBeforeSave_ = false;
    }

    std::error_code code;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), code);
    if (code)
        return WriteResult::failure(
            fmt::format("cannot create {}: {}", quoted(target.parent_path()), code.message()));
    WriteResult written = settingsWriter()(target, text);
    if (!written.ok())
        return written;
    backUpBeforeSave_ = false; // the file is now this host's own
    std::erase_if(held_, [](const auto& entry) { return entry.second.changed; });
    remember(fields, ReadStatus::Read, std::move(text), root);
    return written;
}

} // namespace zent::host
