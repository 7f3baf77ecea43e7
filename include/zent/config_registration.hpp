#pragma once
// What a plug-in hands the framework from initConfig: its settings record type and fields.
// The plug-in fills it; the framework (here host/settings) keeps, loads and saves the fields.

#include "zent/config_field.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zent {

/// What a plug-in's initConfig fills: its settings record type and its fields. The host
/// keeps each field as JSON under its id and hands the plug-in filled records.
struct ConfigRegistration {
    std::uint64_t dataSize = 0;
    std::uint64_t configTypeID = 0;
    /// A new zeroed record, given back through destroyRecord.
    void* (*createRecord)() = nullptr;
    /// The first argument is the host's and ignored by the plug-in.
    void (*destroyRecord)(void* host, void* record) = nullptr;
    void (*onChange)(void* userData, ConfigCallbackData& data) = nullptr;
    void* userData = nullptr;
    std::vector<std::unique_ptr<ConfigFieldBase>> fields;
};

} // namespace zent
