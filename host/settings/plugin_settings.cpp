#include "host/settings/plugin_settings.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/settings_file.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace zent::host {

namespace {

// A file nested deeper than this is not written back member by member: the JSON library
// writes a tree recursively (the stack runs out some ten thousand levels down) and indents
// every level, so the text it writes grows with the square of the depth. No settings file
// needs more than a few levels; a deeper one is kept aside like any file this host cannot take.
constexpr std::size_t maxKeptDepth = 128;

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

enum class ReadResult { Missing, Read, Failed };

/// Reads the whole file; a missing file is not an error, anything else that stops the read is.
ReadResult readFile(const std::filesystem::path& file, std::string& contents, std::string& error)
{
    std::error_code code;
    const auto status = std::filesystem::status(file, code);
    if (status.type() == std::filesystem::file_type::not_found)
        return ReadResult::Missing;
    if (code) {
        error = code.message();
        return ReadResult::Failed;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        error = "it is not a regular file";
        return ReadResult::Failed;
    }
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream buffer;
    if (stream)
        buffer << stream.rdbuf();
    if (!stream || stream.bad()) {
        error = "it cannot be read";
        return ReadResult::Failed;
    }
    contents = std::move(buffer).str();
    return ReadResult::Read;
}

} // namespace

struct PluginSettings::State {
    std::string pluginName;
    std::string title;
    std::filesystem::path file;
    ConfigRegistration registration;
    /// The file on disk holds something this host could not take (not JSON, not an object,
    /// a member of the wrong type, a value a field did not keep): it is copied aside before it
    /// is first written over.
    bool backUpBeforeSave = false;
    std::string saveError; ///< the last failed save's reason, until a save succeeds
    bool reportedIncomplete = false;
    std::set<std::string> reportedDrawFailures;

    /// Runs one operation of a field; its exception is logged with the field's id and kept
    /// from the caller. False when it threw.
    template <typename Operation>
    bool guarded(ConfigFieldBase& field, std::string_view what, Operation&& operation)
    {
        try {
            operation();
            return true;
        } catch (const std::exception& error) {
            logLine(Logger::Error, fmt::format("Settings field \"{}\" failed to {}: {}", field.id,
                                               what, error.what()));
        } catch (...) {
            logLine(Logger::Error, fmt::format("Settings field \"{}\" failed to {}: unknown error",
                                               field.id, what));
        }
        return false;
    }

    void loadFrom(const nlohmann::json& root);
    bool save();
    bool saveChecked();
};

PluginSettings::PluginSettings(std::string pluginName, std::string title,
                               std::filesystem::path file)
    : state_(new State{
          std::move(pluginName), std::move(title), std::move(file), {}, false, {}, false, {}})
{
}

PluginSettings::~PluginSettings()
{
    delete state_;
}

ConfigRegistration& PluginSettings::registration()
{
    return state_->registration;
}

const std::filesystem::path& PluginSettings::file() const
{
    return state_->file;
}

const std::string& PluginSettings::saveError() const
{
    return state_->saveError;
}

namespace {

/// Whether `field` now holds what the file stores under its id, as far as the next save could
/// tell: a member it did not take (an option a selection does not offer, a number beyond the
/// float range) would be replaced by that save. Numbers are compared as the floats a field
/// keeps, so 0.1 written by hand is not taken for 0.1 saved with every digit.
bool keptAsStored(ConfigFieldBase& field, const nlohmann::json& root)
{
    if (!root.is_object())
        return true;
    const auto stored = root.find(field.id);
    if (stored == root.end())
        return true;
    nlohmann::json probe;
    field.toJson(probe);
    const auto kept = probe.find(field.id);
    // JSON has no infinities: a kept infinity would be saved as null.
    if (kept == probe.end() || (kept->is_number_float() && !std::isfinite(kept->get<double>())))
        return false;
    if (stored->is_number() && kept->is_number() &&
        (stored->is_number_float() || kept->is_number_float()))
        return stored->get<float>() == kept->get<float>();
    return *stored == *kept;
}

} // namespace

void PluginSettings::State::loadFrom(const nlohmann::json& root)
{
    for (auto& field : registration.fields) {
        try {
            field->fromJson(root);
            if (!keptAsStored(*field, root))
                backUpBeforeSave = true;
        } catch (const std::exception& error) {
            backUpBeforeSave = true;
            logLine(Logger::Error,
                    fmt::format("Settings file \"{}\": field \"{}\" keeps its default: {}",
                                file.string(), field->id, error.what()));
        } catch (...) {
            backUpBeforeSave = true;
            logLine(Logger::Error,
                    fmt::format("Settings file \"{}\": field \"{}\" keeps its default: unknown "
                                "error",
                                file.string(), field->id));
        }
    }
}

void PluginSettings::load()
{
    auto& s = *state_;
    // Every field starts from its default, so what the file lacks or holds wrongly is the
    // default after any number of loads.
    for (auto& field : s.registration.fields) {
        s.guarded(*field, "reset", [&] {
            field->resetToDefault();
            field->applyChanges();
        });
    }

    std::string contents;
    std::string error;
    switch (readFile(s.file, contents, error)) {
    case ReadResult::Missing: break;
    case ReadResult::Failed:
        logLine(Logger::Error, fmt::format("Settings file \"{}\" was not read: {}; using the "
                                           "defaults",
                                           s.file.string(), error));
        break;
    case ReadResult::Read:
        try {
            const auto root = nlohmann::json::parse(contents);
            if (root.is_object()) {
                s.loadFrom(root);
            } else {
                s.backUpBeforeSave = true;
                logLine(Logger::Error, fmt::format("Settings file \"{}\" holds {}, not an "
                                                   "object; using the defaults",
                                                   s.file.string(), root.type_name()));
            }
        } catch (const nlohmann::json::parse_error& parseError) {
            s.backUpBeforeSave = true;
            logLine(Logger::Error, fmt::format("Settings file \"{}\" is not valid JSON: {}; using "
                                               "the defaults",
                                               s.file.string(), parseError.what()));
        } catch (const std::exception& other) {
            logLine(Logger::Error, fmt::format("Settings file \"{}\" was not read: {}; using the "
                                               "defaults",
                                               s.file.string(), other.what()));
        }
        break;
    }
    notifyChanged();
}

bool PluginSettings::State::save()
{
    nlohmann::json root = nlohmann::json::object();
    bool backUp = backUpBeforeSave;
    std::string contents;
    std::string error;
    switch (readFile(file, contents, error)) {
    case ReadResult::Missing: backUp = false; break;
    case ReadResult::Failed:
        // Members this host does not know would be lost unread; the file stays as it is.
        saveError = "\"" + file.string() + "\" cannot be read back: " + error;
        return false;
    case ReadResult::Read: {
        auto existing = nlohmann::json::parse(contents, nullptr, false);
        if (existing.is_object() && nestsWithin(existing, maxKeptDepth))
            root = std::move(existing);
        else
            backUp = true;
        break;
    }
    }

    if (backUp) {
        const auto copy = backUpFile(file, error);
        if (copy.empty()) {
            saveError = "the previous file could not be kept: " + error;
            return false;
        }
        backUpBeforeSave = false;
        logLine(Logger::Warning,
                fmt::format("Settings file \"{}\" was kept as \"{}\" before being written over",
                            file.string(), copy.string()));
    }

    // A field that fails here leaves its member as the file had it.
    for (auto& field : registration.fields)
        guarded(*field, "save", [&] { field->toJson(root); });

    const std::string text = root.dump(4) + "\n";
    std::error_code code;
    if (!file.parent_path().empty())
        std::filesystem::create_directories(file.parent_path(), code);
    if (code) {
        saveError = "cannot create \"" + file.parent_path().string() + "\": " + code.message();
        return false;
    }
    saveError = settingsWriter()(file, text);
    if (!saveError.empty())
        return false;
    backUpBeforeSave = false; // the file is now this host's own
    return true;
}

bool PluginSettings::State::saveChecked()
{
    bool saved = false;
    try {
        saved = save();
    } catch (const std::exception& error) {
        saveError = error.what();
    } catch (...) {
        saveError = "unknown error";
    }
    if (!saved)
        logLine(Logger::Error,
                fmt::format("Settings of {} were not saved: {}", pluginName, saveError));
    return saved;
}

bool PluginSettings::apply()
{
    auto& s = *state_;
    for (auto& field : s.registration.fields)
        s.guarded(*field, "apply", [&] { field->applyChanges(); });
    const bool saved = s.saveChecked();
    notifyChanged();
    return saved;
}

void PluginSettings::cancel()
{
    auto& s = *state_;
    for (auto& field : s.registration.fields)
        s.guarded(*field, "cancel", [&] { field->cancelChanges(); });
}

void PluginSettings::resetToDefaults()
{
    auto& s = *state_;
    for (auto& field : s.registration.fields)
        s.guarded(*field, "reset", [&] { field->resetToDefault(); });
}

bool PluginSettings::dirty() const
{
    auto& s = *state_;
    bool any = false;
    for (auto& field : s.registration.fields)
        s.guarded(*field, "compare", [&] { any = any || field->isDirty(); });
    return any;
}

void PluginSettings::notifyChanged()
{
    auto& s = *state_;
    auto& r = s.registration;
    if (r.createRecord == nullptr || r.destroyRecord == nullptr || r.onChange == nullptr) {
        if (!s.reportedIncomplete)
            logLine(Logger::Error, fmt::format("Settings of {} have no record functions or "
                                               "change callback; it is not called",
                                               s.pluginName));
        s.reportedIncomplete = true;
        return;
    }
    void* record = nullptr;
    try {
        record = r.createRecord();
    } catch (...) {
        record = nullptr;
    }
    if (record == nullptr) {
        logLine(Logger::Error,
                fmt::format("Settings of {}: createRecord gave no record", s.pluginName));
        return;
    }
    ConfigCallbackData data{record, r.dataSize};
    for (auto& field : r.fields)
        s.guarded(*field, "fill the record", [&] { field->setupCallbackData(data); });
    try {
        r.onChange(r.userData, data);
    } catch (...) {
        logLine(Logger::Error,
                fmt::format("Settings of {}: the change callback threw", s.pluginName));
    }
    try {
        r.destroyRecord(this, record);
    } catch (...) {
        logLine(Logger::Error, fmt::format("Settings of {}: destroyRecord threw", s.pluginName));
    }
}

void PluginSettings::drawWindow()
{
    auto& s = *state_;
    if (ImGui::GetCurrentContext() == nullptr)
        return;
    // Fields are drawn with their labels as their identities, as plug-ins expect: no ID is
    // pushed around them.
    if (ImGui::Begin(s.title.c_str())) {
        for (auto& field : s.registration.fields) {
            try {
                field->imguiRender();
            } catch (const std::exception& error) {
                if (s.reportedDrawFailures.insert(field->id).second)
                    logLine(Logger::Error, fmt::format("Settings field \"{}\" failed to draw: {}",
                                                       field->id, error.what()));
            } catch (...) {
                if (s.reportedDrawFailures.insert(field->id).second)
                    logLine(Logger::Error,
                            fmt::format("Settings field \"{}\" failed to draw", field->id));
            }
        }
        ImGui::Separator();
        ImGui::BeginDisabled(!dirty());
        const bool applyClicked = ImGui::Button("Apply");
        ImGui::EndDisabled();
        if (applyClicked)
            apply();
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            cancel();
        ImGui::SameLine();
        if (ImGui::Button("Reset to defaults"))
            resetToDefaults();
        if (!s.saveError.empty())
            ImGui::TextUnformatted(("Saving failed: " + s.saveError).c_str());
    }
    ImGui::End();
}

} // namespace zent::host
