#pragma once
// The list of what the plug-in may import from the framework (framework_imports.txt): whole
// names, and prefixes written with a trailing "*"; and symbol names as that list writes them.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const allowListPath = ZENT_SOURCE_DIR "/tests/src/plugin/framework_imports.txt";

inline std::string demangled(const std::string& name)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 ? std::string(text.get()) : name;
}

/// The allow-list: whole names, and prefixes (written with a trailing "*").
struct AllowList {
    std::set<std::string> names;
    std::vector<std::string> prefixes;

    [[nodiscard]] bool allows(const std::string& name) const
    {
        return names.count(name) != 0 ||
               std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
                   return name.compare(0, prefix.size(), prefix) == 0;
               });
    }
};

inline AllowList readAllowList()
{
    AllowList list;
    std::ifstream in(allowListPath);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.back() == '*')
            list.prefixes.push_back(line.substr(0, line.size() - 1));
        else
            list.names.insert(line);
    }
    return list;
}

/// Checks the names the plug-in imports from the framework against the list: none it refuses,
/// and the detour and the pattern among them, which shows that real imports were read.
inline void expectOnlyListedImports(const AllowList& allowed,
                                    const std::vector<std::string>& imported)
{
    std::vector<std::string> refused;
    std::copy_if(imported.begin(), imported.end(), std::back_inserter(refused),
                 [&](const std::string& name) { return !allowed.allows(name); });
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_NE(std::find(imported.begin(), imported.end(), "zent::Detour::enable()"),
              imported.end());
    EXPECT_NE(std::find(imported.begin(), imported.end(), "zent::pattern::empty()"),
              imported.end());
}

} // namespace
