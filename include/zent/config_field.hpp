#pragma once
// The base every settings field derives from, and the record a change callback gets. Each
// field implements it; the framework drives the fields through it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zent {

/// A settings record handed to a change callback, or filled by the fields.
struct ConfigCallbackData {
    void* data = nullptr;
    std::uint64_t size = 0; ///< bytes behind `data`
};

/// Base of every settings field. The host drives fields through these ten slots, in this
/// order; a field keeps the value being edited apart from the committed one.
class ConfigFieldBase {
public:
    virtual ~ConfigFieldBase() = default;
    virtual void applyChanges() = 0;
    virtual void cancelChanges() = 0;
    virtual void resetToDefault() = 0;
    virtual bool canResetToDefault() = 0;
    virtual bool isDirty() const = 0;
    virtual void imguiRender() = 0;
    /// Writes the committed value under `id`; the JSON library's type errors leave it.
    virtual void toJson(nlohmann::json& json) = 0;
    /// Reads the member `id`, if present; the JSON library's type errors leave it.
    virtual void fromJson(const nlohmann::json& json) = 0;
    /// Copies the committed value into the record at `offset`, when it fits.
    virtual void setupCallbackData(ConfigCallbackData& data) = 0;

    std::string id; ///< identity and JSON key
    std::string label;
    std::string description;  ///< help text; empty means no help marker
    std::int64_t offset = -1; ///< byte offset of the member in the record; -1 is unbound
    std::uint64_t configTypeID = 0;
};

} // namespace zent
