#pragma once
// A plug-in's name, version and authors, as it reports them. Plain data the plug-in fills.

#include "zent/version.hpp"

#include <string>

namespace zent {

struct PluginAuthor {
    std::string name;
    std::string email;
};

/// A plug-in's information record; the host only reads it.
struct PluginInfo {
    std::string name;
    std::string fullName;
    PluginAuthor author;
    std::string website;
    std::string description;
    Version version;
};

} // namespace zent
