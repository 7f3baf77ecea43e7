#pragma once
// One plug-in's settings file as the framework keeps it: read into the fields, written back
// with everything else the file holds, and copied aside before a save would lose anything.

#include "host/settings/settings_file.hpp"

#include "zent/config_field.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zent::host {

using FieldList = std::vector<std::unique_ptr<ConfigFieldBase>>;

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    /// Sets every field to its default, then reads the file into them. Whatever the file holds
    /// that the fields cannot take (not JSON, not an object, a member of the wrong type, a
    /// member twice, a value a field cannot hold) is logged at level 2, and the file is copied
    /// aside before a save loses it.
    void load(FieldList& fields);
    /// The field `id` was changed and applied: a stored value it could not hold gives way to
    /// its own at the next save.
    void fieldChanged(const std::string& id);
    /// Writes every field's member into the file, keeping the file's other members (and the
    /// stored values fields could not hold and were not changed) as they are.
    [[nodiscard]] WriteResult save(FieldList& fields);

private:
    /// A member a field could not hold as stored: written back as it was until the field is
    /// changed.
    struct HeldMember {
        nlohmann::json stored;
        bool changed = false;
    };

    void readInto(FieldList& fields, const nlohmann::json& root);

    std::filesystem::path file_;
    /// The file holds something the next save would lose: it is copied aside first.
    bool backUpBeforeSave_ = false;
    /// The bytes last copied aside, while no save has replaced them: a save that fails after
    /// its copy was made does not make another of the same bytes when it is tried again.
    std::optional<std::string> keptAside_;
    std::map<std::string, HeldMember> held_;
};

} // namespace zent::host
