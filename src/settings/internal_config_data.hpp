#pragma once

#include "camera/look_position.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

/// The settings record: one member per settings field. The host reaches the members only
/// through the offsets and the size the plug-in gives it. A new record holds zeros, false and
/// an empty style; the settings' defaults belong to the fields.
///
/// Outside the plug-in's namespace: its name is part of its settings type id (zent::TypeID
/// hashes the signature text that names it), and that id is the one of a global
/// `InternalConfigData`.
struct InternalConfigData {
    float animationSpeed = 0.0f;
    std::string rotationStyle;
    bool centerVertically = false;
    std::array<float, orvida::lookPositionCount>
        lookPositions{}; ///< settings units, by orvida::LookPosition
    bool experimentalFeatures = false;
    float verticalAngle = 0.0f; ///< radians
    bool autoCenter = false;
};

namespace orvida {

/// A new record in its initial state, or null when there is no memory for one.
void* createRecord();

/// Destroys a record from createRecord; null does nothing. The first argument is the host's.
void destroyRecord(void* host, void* record);

/// Byte offset within InternalConfigData of the member whose address `select` takes from a
/// record. offsetof on a class with a std::string member is only conditionally supported
/// (and draws -Winvalid-offsetof), so the offset is measured on a real record instead, which
/// holds for any layout.
template <typename Select> std::int64_t recordOffset(Select select)
{
    const InternalConfigData record{};
    const auto* base = reinterpret_cast<const unsigned char*>(std::addressof(record));
    const auto* member = reinterpret_cast<const unsigned char*>(select(record));
    return member - base;
}

} // namespace orvida
