#include "host/loader/plugin_host.hpp"

#include <gtest/gtest.h>

#include "tests/support/posix_forms.hpp"

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zent::Logger;
using zent::host::LoadedPlugin;
using zent::host::logBook;
using Lines = std::vector<std::string>;

const fs::path testPlugin = ZENT_TEST_PLUGIN;
const fs::path testPluginWithoutEntry = ZENT_TEST_PLUGIN_NO_ENTRY;

/// True while `library` is mapped into the process.
bool isLoaded(const fs::path& library)
{
#if defined(_WIN32)
    // By its file name, as the loader knows its modules.
    return GetModuleHandleW(library.filename().c_str()) != nullptr;
#else
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
#endif
}

// What the system says of a library that is not there, and of a missing export.
#if defined(_WIN32)
const std::string noSuchLibrary = "error 126";
const std::string noSuchSymbol = "error 127";
#else
const std::string noSuchLibrary = "No such file or directory";
const std::string noSuchSymbol = "undefined symbol";
#endif

class PluginLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = fs::temp_directory_path() /
                    ("zent-host-" + std::to_string(getpid()) + "-" + test->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        journalFile = directory / "journal.txt";
        setenv("ZENT_TEST_JOURNAL", journalFile.string().c_str(), 1);
        unsetenv("ZENT_TEST_INIT_STATUS");
        unsetenv("ZENT_TEST_PLUGIN_NAME");
        logBook().clear();
        logBook().setSink({});
    }

    void TearDown() override
    {
        logBook().resetSink();
        unsetenv("ZENT_TEST_JOURNAL");
        unsetenv("ZENT_TEST_INIT_STATUS");
        unsetenv("ZENT_TEST_PLUGIN_NAME");
        fs::remove_all(directory);
    }

    /// Every call the test plug-in recorded so far, and forgets them.
    Lines journal()
    {
        Lines lines;
        std::ifstream in(journalFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close(); // Windows removes no file that is still open
        fs::remove(journalFile);
        return lines;
    }

    LoadedPlugin::Options options() const { return {directory}; }

    fs::path directory;
    fs::path journalFile;
};

TEST_F(PluginLoader, StartsThePluginInOrderWithItsSettingsLoadedAfterInitConfig)
{
    std::ofstream(directory / "test-plugin.json") << R"({"value": 5})";

    LoadedPlugin loaded(testPlugin, options());

    EXPECT_EQ(journal(), (Lines{"load", "create", "init", "initConfig", "onChange 5",
                                "initKeyBinds", "initEvents"}));
    EXPECT_EQ(loaded.initStatus(), 0);
    EXPECT_EQ(loaded.info().name, "test-plugin");
    EXPECT_EQ(loaded.settings().file(), directory / "test-plugin.json");
    EXPECT_EQ(loaded.logger().source(), "test-plugin");
    EXPECT_TRUE(logBook().contains("hello from init", "test-plugin"));
    for (const auto& entry : logBook().entries())
        EXPECT_NE(entry.level, Logger::Error) << entry.text;
}

TEST_F(PluginLoader, DeliversFramesAndKeysToThePlugin)
{
    LoadedPlugin loaded(testPlugin, options());
    journal();

    // The plug-in put its frame callback in both lists; it still runs once per frame.
    loaded.frame(0.25, true);
    loaded.frame(0.5, false);
    loaded.keyBinds().keyDown(zent::GetBindableKey(zent::Keyboard::Numpad4));
    loaded.keyBinds().keyUp(zent::GetBindableKey(zent::Keyboard::Numpad4));

    EXPECT_EQ(journal(), (Lines{"frame 0.250000 blocked", "frame 0.500000", "press", "release"}));
}

TEST_F(PluginLoader, DestroysThePluginThenWhatItHandedOverThenUnloadsTheLibrary)
{
    {
        LoadedPlugin loaded(testPlugin, options());
        EXPECT_TRUE(isLoaded(testPlugin));
        journal();
    }
    const Lines lines = journal();
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "~plugin");
    EXPECT_LT(at("~plugin"), at("~field"));
    EXPECT_LT(at("~plugin"), at("~bind"));
    EXPECT_EQ(lines.back(), "unload");
    EXPECT_FALSE(isLoaded(testPlugin));
}

TEST_F(PluginLoader, AFailedInitIsReportedWithThePluginsNameAndStartUpCarriesOn)
{
    const struct {
        const char* status;
        const char* line;
    } cases[] = {
        {"2", "Plug-in test-plugin failed to initialise (status 2); it runs without its hook"},
        {"7", "Plug-in test-plugin returned the unknown status 7 from init; it is treated as a "
              "failure"},
        {"-1", "Plug-in test-plugin returned the unknown status -1 from init; it is treated as a "
               "failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        logBook().clear();
        setenv("ZENT_TEST_INIT_STATUS", c.status, 1);
        {
            LoadedPlugin loaded(testPlugin, options());
            EXPECT_EQ(loaded.initStatus(), std::atoi(c.status));
            EXPECT_EQ(journal(), (Lines{"load", "create", "init", "initConfig", "onChange 1",
                                        "initKeyBinds", "initEvents"}));
            loaded.frame(0.125, false);
            EXPECT_EQ(journal(), (Lines{"frame 0.125000"}));
        }
        journal();

        const auto entries = logBook().entries();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& entry) { return entry.text == c.line; });
        ASSERT_NE(found, entries.end());
        EXPECT_EQ(found->level, Logger::Error);
        EXPECT_EQ(found->source, "zent-core");
    }
}

TEST_F(PluginLoader, AMissingLibraryOrEntryPointIsAnErrorNamingTheFile)
{
    const struct {
        fs::path library;
        std::vector<std::string> mentions;
    } cases[] = {
        {directory / "libabsent.so", {(directory / "libabsent.so").string(), noSuchLibrary}},
        {testPluginWithoutEntry, {testPluginWithoutEntry.string(), "CreatePlugin", noSuchSymbol}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        try {
            LoadedPlugin loaded(c.library, options());
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            for (const auto& mention : c.mentions)
                EXPECT_NE(what.find(mention), std::string::npos) << what;
        }
        EXPECT_FALSE(isLoaded(c.library));
    }
    // The library without an entry point was opened and closed again, nothing more.
    EXPECT_EQ(journal(), (Lines{"load", "unload"}));
}

TEST_F(PluginLoader, ANameThatCannotNameTheSettingsFileIsRefused)
{
    for (const char* name : {"", "..", "../escape", "sub/dir"}) {
        SCOPED_TRACE(name);
#if defined(_WIN32)
        if (*name == '\0')
            continue; // on Windows an empty value removes the variable: none carries it
#endif
        setenv("ZENT_TEST_PLUGIN_NAME", name, 1);
        try {
            LoadedPlugin loaded(testPlugin, options());
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(testPlugin.string()), std::string::npos) << what;
            EXPECT_NE(what.find('"' + std::string(name) + '"'), std::string::npos) << what;
        }
        // Refused before init: the plug-in is destroyed and its library unloaded.
        EXPECT_EQ(journal(), (Lines{"load", "create", "~plugin", "unload"}));
        EXPECT_FALSE(isLoaded(testPlugin));
    }
    EXPECT_FALSE(fs::exists(directory.parent_path() / "escape.json"));
}

} // namespace
