#include "host/settings/settings_store.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/field_guard.hpp"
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

/// The member `field` writes now, when it differs from what the file stored under its id (an
/// option a selection does not offer, a number beyond the float range): the stored member
/// would be replaced by the next save. Numbers are compared as the floats a field keeps, so
/// 0.1 written by hand is not taken for 0.1 saved with every digit.
std::optional<nlohmann::json> notHeldAsStored(ConfigFieldBase& field, const nlohmann::json& stored)
{
    nlohmann::json probe;
    if (failureOf([&] { field.toJson(probe); }))
        return std::nullopt; // such a field leaves its member as the file has it
    const auto kept = probe.find(field.id);
    if (kept == probe.end())
        return nlohmann::json();
    // JSON has no infinities: a kept infinity would be saved as null.
    if (kept->is_number_float() && !std::isfinite(kept->get<double>()))
        return *kept;
    if (stored.is_number() && kept->is_number() &&
        (stored.is_number_float() || kept->is_number_float())) {
        if (stored.get<float>() == kept->get<float>())
            return std::nullopt;
        return *kept;
    }
    if (stored == *kept)
        return std::nullopt;
    return *kept;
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

void SettingsStore::readInto(FieldList& fields, const nlohmann::json& root)
{
    for (auto& field : fields) {
        if (const auto failure = failureOf([&] { field->fromJson(root); })) {
            backUpBeforeSave_ = true;
            logLine(Logger::Error,
                    fmt::format("Settings file {}: field \"{}\" keeps its default: {}",
                                quoted(file_), printableText(field->id), *failure));
            continue;
        }
        const auto stored = root.find(field->id);
        if (stored == root.end())
            continue;
        if (const auto holds = notHeldAsStored(*field, *stored)) {
            held_[field->id] = HeldMember{*stored, false};
            logLine(Logger::Error,
                    fmt::format("Settings file {}: field \"{}\" cannot hold the stored value {} "
                                "(it holds {}); the file keeps the stored value until the field "
                                "is changed",
                                quoted(file_), printableText(field->id), shown(*stored),
                                shown(*holds)));
        }
    }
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

    const ReadOutcome read = readWholeFile(file_);
    if (read.status == ReadStatus::Missing)
        return;
    if (read.status == ReadStatus::Failed) {
        logLine(Logger::Error, fmt::format("Settings file {} was not read: {}; using the defaults",
                                           quoted(file_), read.error));
        return;
    }
    const ParsedText parsed = parseText(read.contents);
    if (!parsed.error.empty()) {
        backUpBeforeSave_ = true;
        logLine(Logger::Error, fmt::format("Settings file {} is not valid JSON: {}; using the "
                                           "defaults",
                                           quoted(file_), parsed.error));
        return;
    }
    for (std::size_t i = 0; i < parsed.duplicated.size() && i < duplicatesNamed; ++i) {
        logLine(Logger::Error,
                fmt::format("Settings file {}: the member \"{}\" appears more than once; the last "
                            "one is used, and the file is kept aside before it is next saved",
                            quoted(file_), printableText(parsed.duplicated[i])));
    }
    if (parsed.duplicated.size() > duplicatesNamed) {
        logLine(Logger::Error,
                fmt::format("Settings file {}: {} more member names appear more than once",
                            quoted(file_), parsed.duplicated.size() - duplicatesNamed));
    }
    if (!parsed.duplicated.empty())
        backUpBeforeSave_ = true;
    if (!parsed.root.is_object()) {
        backUpBeforeSave_ = true;
        logLine(Logger::Error, fmt::format("Settings file {} holds {}, not an object; using the "
                                           "defaults",
                                           quoted(file_), parsed.root.type_name()));
        return;
    }
    readInto(fields, parsed.root);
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

    nlohmann::json root = nlohmann::json::object();
    bool backUp = backUpBeforeSave_;
    for (const auto& [id, member] : held_)
        backUp = backUp || member.changed;
    const ReadOutcome read = readWholeFile(target);
    switch (read.status) {
    case ReadStatus::Missing: backUp = false; break;
    case ReadStatus::Failed:
        // Members this host does not know would be lost unread; the file stays as it is.
        return WriteResult::failure(
            fmt::format("{} cannot be read back: {}", quoted(target), read.error));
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

    if (backUp && keptAside_ == read.contents)
        backUp = false; // copied aside already by a save that then failed
    if (backUp) {
        std::filesystem::path copy;
        if (const auto kept = writeBackup(target, read.contents, copy); !kept.ok())
            return WriteResult::failure("the previous file could not be kept: " + kept.error());
        backUpBeforeSave_ = false;
        keptAside_ = read.contents;
        logLine(Logger::Warning,
                fmt::format("Settings file {} was kept as {} before being written over",
                            quoted(target), quoted(copy)));
    }

    // A field that fails here leaves its member as the file had it.
    for (auto& field : fields)
        guarded(*field, "save", [&] { field->toJson(root); });
    for (const auto& [id, member] : held_)
        if (!member.changed)
            root[id] = member.stored;

    const std::string text = settingsText(root);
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
    keptAside_.reset();
    std::erase_if(held_, [](const auto& entry) { return entry.second.changed; });
    return written;
}

} // namespace zent::host
