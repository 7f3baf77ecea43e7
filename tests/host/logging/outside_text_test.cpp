// Outside text on its way to the console: a plug-in's name, a library's path, the bytes of a
// settings file the JSON parser stops at and the settings file's folder. Each row takes one
// piece of hostile text through the real code that handles it and checks what the console
// would print: one line of printable ASCII, the text quoted.

#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"

#include "tests/support/console_lines.hpp"
#include "tests/support/posix_forms.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zent::host::logBook;

/// A fresh folder for the row's files, removed afterwards.
class Folder {
public:
    Folder()
    {
        auto pattern = (fs::temp_directory_path() / "outside-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// The console lines of a plug-in named `name` loaded from the test plug-in: its refusal,
/// or every line logged while it loads.
std::vector<std::string> consoleOfPluginNamed(const std::string& name)
{
    Folder folder;
    ::setenv("ZENT_TEST_PLUGIN_NAME", name.c_str(), 1);
    std::vector<std::string> lines;
    try {
        zent::host::LoadedPlugin loaded(ZENT_TEST_PLUGIN, {folder.path()});
    } catch (const std::exception& refused) {
        lines.push_back(refused.what()); // what the sandbox prints
    }
    ::unsetenv("ZENT_TEST_PLUGIN_NAME");
    for (const auto& entry : logBook().entries())
        lines.push_back(zent::host::consoleLine(entry));
    return lines;
}

/// What loading a library from `file`, which does not exist, says.
std::vector<std::string> consoleOfLibraryAt(const std::string& file)
{
    Folder folder;
    std::vector<std::string> lines;
    try {
        zent::host::LoadedPlugin loaded(folder.path() / file, {folder.path()});
    } catch (const std::exception& refused) {
        lines.push_back(refused.what()); // what the sandbox prints
    }
    return lines;
}

/// The console lines of loading `contents` as the settings file "<folder>/<subfolder>/p.json".
std::vector<std::string> consoleOfSettingsFile(const std::string& subfolder,
                                               const std::string& contents)
{
    Folder folder;
    const auto file = folder.path() / subfolder / "p.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    zent::host::PluginSettings settings("p", "P", file);
    settings.load();
    std::vector<std::string> lines;
    for (const auto& entry : logBook().entries())
        lines.push_back(zent::host::consoleLine(entry));
    return lines;
}

struct ConsoleCase {
    const char* name;
    std::function<std::vector<std::string>()> lines;
    std::string shows; ///< a line holds this, the outside text quoted
};

void PrintTo(const ConsoleCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutsideText : public ::testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override
    {
        logBook().clear();
        logBook().setSink({});
    }
    void TearDown() override { logBook().resetSink(); }
};

TEST_P(OutsideText, ReachesTheConsoleQuotedOnOneLine)
{
    EXPECT_TRUE(test_support::showQuotedOnOneLine(GetParam().lines(), GetParam().shows));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideText,
    ::testing::Values(
        ConsoleCase{"PluginNameForgingALine",
                    [] { return consoleOfPluginNamed("evil\n[error] [zent-core] forged"); },
                    "named \"evil\\x0A[error] [zent-core] forged\", which cannot name its settings "
                    "file: it holds a control character"},
        ConsoleCase{"PluginNameWithEscapeSequence",
                    [] { return consoleOfPluginNamed("\x1B[2Jwiped"); }, "\"\\x1B[2Jwiped\""},
        ConsoleCase{"AcceptedPluginNameWithDelete",
                    [] {
                        return consoleOfPluginNamed("del\x7F"
                                                    "ete");
                    },
                    "[info] [del\\x7Fete] hello from init"},
        ConsoleCase{"PluginNameThatWindowsTakesForADevice",
                    [] { return consoleOfPluginNamed("NUL"); },
                    "\"NUL\", which cannot name its settings file: Windows takes it for a device"},
        ConsoleCase{"LibraryPath", [] { return consoleOfLibraryAt("evil\x1B[31m\nred.so"); },
                    "evil\\x1B[31m\\x0Ared.so"},
        ConsoleCase{"SettingsFileTheParserStopsIn",
                    [] { return consoleOfSettingsFile("s", "{\"count\": \xFF\x1B[31m1}"); },
                    "last read: '\"count\": \\xFF'"},
        ConsoleCase{"SettingsFolderName", [] { return consoleOfSettingsFile("two\nlines", "[1]"); },
                    "two\\x0Alines/p.json\" holds array"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
