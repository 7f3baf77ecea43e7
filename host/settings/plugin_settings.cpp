/*
 * Carries one plug-in's values between the settings store, its fields and its change callback. The
 * plug-in fills the registration first, because load, apply and the notification all work on its
 * fields. Loading and applying both end in a notification, which builds a fresh record, lets the
 * fields fill it and hands it to the callback. Edits stay in the fields until apply commits and
 * saves them.
 */
#include "host/settings/plugin_settings.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/field_guard.hpp"
#include "host/settings/plugin_settings_state.hpp"

#include <fmt/format.h>

#include <utility>

namespace zent::host {

namespace {

void logLine(Logger::Level level, const std::string& text)
{
    coreLogger().log(level, text);
}

} // namespace

PluginSettings::PluginSettings(std::string pluginName, std::string title,
                               std::filesystem::path file)
    : state_(std::make_unique<State>(State{
          .pluginName = std::move(pluginName),
          .title = std::move(title),
          .store = SettingsStore(std::move(file)),
      }))
{
}

// Defaulted here, where State is complete: the unique_ptr cannot delete a type the header only
// declares.
PluginSettings::~PluginSettings() = default;

ConfigRegistration& PluginSettings::registration()
{
    return state_->registration;
}

const std::string& PluginSettings::title() const
{
    return state_->title;
}

const std::filesystem::path& PluginSettings::file() const
{
    return state_->store.file();
}

const std::string& PluginSettings::saveError() const
{
    return state_->saveError;
}

void PluginSettings::load()
{
    state_->store.load(state_->registration.fields);
    notifyChanged();
}

bool PluginSettings::apply()
{
    auto& s = *state_;
    for (auto& field : s.registration.fields) {
        bool changed = false;
        guarded(*field, "apply", [&] {
            // Asked before applyChanges, which for a SelectionField makes both values equal, so
            // the change would no longer show.
            changed = field->isDirty();
            field->applyChanges();
        });
        if (changed)
            s.store.fieldChanged(field->id);
    }
    WriteResult saved;
    // A throwing save becomes a failed result, so the error is still kept and logged and the
    // callback still runs.
    if (const auto failure = failureOf([&] { saved = s.store.save(s.registration.fields); }))
        saved = WriteResult::failure(*failure);
    s.saveError = saved.error();
    if (!saved.ok())
        logLine(Logger::Error, fmt::format("Settings of {} were not saved: {}",
                                           printableText(s.pluginName), s.saveError));
    notifyChanged();
    return saved.ok();
}

void PluginSettings::cancel()
{
    for (auto& field : state_->registration.fields)
        guarded(*field, "cancel", [&] { field->cancelChanges(); });
}

void PluginSettings::resetToDefaults()
{
    // A SelectionField only gets its edit value reset; the default takes effect with the next
    // apply.
    for (auto& field : state_->registration.fields)
        guarded(*field, "reset", [&] { field->resetToDefault(); });
}

bool PluginSettings::dirty() const
{
    bool any = false;
    for (auto& field : state_->registration.fields)
        guarded(*field, "compare", [&] { any = any || field->isDirty(); });
    return any;
}

void PluginSettings::notifyChanged()
{
    auto& s = *state_;
    auto& r = s.registration;
    const std::string name = printableText(s.pluginName);
    if (r.createRecord == nullptr || r.destroyRecord == nullptr || r.onChange == nullptr) {
        if (!s.reportedIncomplete)
            logLine(Logger::Error, fmt::format("Settings of {} have no record functions or "
                                               "change callback; it is not called",
                                               name));
        s.reportedIncomplete = true;
        return;
    }
    void* record = nullptr;
    if (failureOf([&] { record = r.createRecord(); }))
        record = nullptr;
    if (record == nullptr) {
        logLine(Logger::Error, fmt::format("Settings of {}: createRecord gave no record", name));
        return;
    }
    // The size lets a field refuse to write past the record: for a 32-byte string at offset 40 of
    // a 64-byte record, a SelectionField finds 72 > 64 and writes nothing.
    ConfigCallbackData data{record, r.dataSize};
    for (auto& field : r.fields)
        guarded(*field, "fill the record", [&] { field->setupCallbackData(data); });
    if (failureOf([&] { r.onChange(r.userData, data); }))
        logLine(Logger::Error, fmt::format("Settings of {}: the change callback threw", name));
    // Runs even after the callback threw, so the record is still freed; the callback must not keep
    // pointers into it.
    if (failureOf([&] { r.destroyRecord(this, record); }))
        logLine(Logger::Error, fmt::format("Settings of {}: destroyRecord threw", name));
}

} // namespace zent::host
