#pragma once
// One plug-in's settings file as the framework keeps it: read into the fields, written back
// with everything else the file holds and with what another writer changed in it meanwhile,
// and copied aside before a save would lose anything.

#include "host/settings/atomic_file.hpp"

#include "zent/config_field.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    /// aside before a save loses it. A file larger than maxSettingsFileSize is not read (the
    /// fields keep their defaults) and no save replaces it.
    void load(FieldList& fields);
    /// The field `id` was changed and applied: a stored value it could not hold gives way to
    /// its own at the next save.
    void fieldChanged(const std::string& id);
    /// Writes every field's member into the file, keeping the file's other members (and the
    /// stored values fields could not hold and were not changed) as they are. When the file
    /// was changed by another writer since this store last read or wrote it, every field this
    /// store did not change takes the file's value instead (logged at level 1), and where both
    /// changed a field, this store's value wins and the other writer's file is copied aside.
    [[nodiscard]] WriteResult save(FieldList& fields);

private:
    /// A member a field could not hold as stored: written back as it was until the field is
    /// changed.
    struct HeldMember {
        nlohmann::json stored;
        bool changed = false;
    };
    /// The file as this store last read or wrote it, and the fields' members then: what tells
    /// another writer's changes from this store's own.
    struct Seen {
        ReadStatus status = ReadStatus::Missing;
        std::string bytes;                                  ///< Read: the whole file
        std::map<std::string, nlohmann::json> fileMembers;  ///< by field id, those it held
        std::map<std::string, nlohmann::json> fieldMembers; ///< by field id, those they wrote
    };

    /// Reads what `read` found into the fields, logging what they cannot take; the root
    /// object they were read from, or null.
    nlohmann::json readFile(FieldList& fields, const ReadOutcome& read);
    /// Reads `root` into `field`; false when the field threw, keeping its `keeps` ("default").
    bool readField(ConfigFieldBase& field, const nlohmann::json& root, std::string_view keeps);
    /// Notes the file as `bytes` (of `status`) with the members of `root`, and the fields'
    /// members now.
    void remember(FieldList& fields, ReadStatus status, std::string bytes,
                  const nlohmann::json& root);
    /// Takes the other writer's members from `theirs` into the fields this store did not
    /// change; true when a field both changed is to keep this store's value.
    bool mergeChanges(FieldList& fields, const nlohmann::json& theirs);

    std::filesystem::path file_;
    /// The file holds something the next save would lose: it is copied aside first.
    bool backUpBeforeSave_ = false;
    std::map<std::string, HeldMember> held_;
    /// Nothing before the first load: a save then writes the fields over the file.
    std::optional<Seen> seen_;
};

} // namespace zent::host
