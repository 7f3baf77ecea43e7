// A plug-in whose detour function lies in a library it depends on, not in its own, and which
// never destroys its detour: unloading the plug-in takes that library with it unless someone
// else holds it. The game's next frame must run either the detour, where its library is still
// loaded, or the game's own code; never unmapped memory. A detour into the plug-in's own
// library never runs again, even where something else keeps that library loaded. Played in a child
// process, for the leaked jump stays in the game's code for the rest of the process.

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"

#include "tests/support/loaded_library.hpp"
#include "tests/support/posix_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using test_support::functionOf;
using test_support::holdIfLoaded;
using test_support::letGo;

using Calls = std::uint64_t (*)();

struct DependencyCase {
    const char* name;
    const char* plugin;
    const char* detourLibrary; ///< the library that holds the detour function
    bool heldElsewhere;        ///< the process holds the detour's library through the unloading
    /// Whether the detour runs on after the unloading: in a library that stayed, unless it is
    /// the plug-in's own, whose plug-in is gone.
    bool detourRunsOn;
};

void PrintTo(const DependencyCase& row, std::ostream* out)
{
    *out << row.name;
}

[[noreturn]] void fail(int status, const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(status);
}

bool detourLibraryLoaded(const char* library = ZENT_LEAKY_DETOUR)
{
    void* handle = holdIfLoaded(library);
    if (handle != nullptr)
        letGo(handle);
    return handle != nullptr;
}

[[noreturn]] void loadUnloadAndPlay(const DependencyCase& row,
                                    const zent::host::LoadedPlugin::Options& options)
{
    standin::Game game;
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(row.plugin, options);
    if (loaded->initStatus() != 0)
        fail(3, "the plug-in could not hook the camera function");
    void* detourLibrary = holdIfLoaded(row.detourLibrary);
    if (detourLibrary == nullptr)
        fail(4, "the plug-in did not bring its detour's library in");
    const auto calls = reinterpret_cast<Calls>(functionOf(detourLibrary, "leakyDetourCalls"));
    if (game.step() != 1 || calls() != 1)
        fail(5, "the camera call did not go through the detour");
    if (!row.heldElsewhere)
        letGo(detourLibrary);

    loaded.reset();
    if (detourLibraryLoaded(row.detourLibrary) != row.heldElsewhere)
        fail(6, row.heldElsewhere ? "the held library went" : "the library stayed loaded");

    // The next frames: crashes here when the jump still leads into the unloaded library.
    for (std::uint64_t frame = 2; frame <= 4; ++frame)
        if (game.step() != frame)
            fail(7, "a camera call returned a wrong result");
    if (row.heldElsewhere && calls() != (row.detourRunsOn ? 4u : 1u))
        fail(8, row.detourRunsOn ? "the detour in the library that stayed was not called again"
                                 : "the gone plug-in's own detour was called again");
    std::_Exit(0);
}

/// A settings folder of its own and a silent log.
class DependencyUnload : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        settingsDirectory = std::filesystem::temp_directory_path() /
                            ("zent-dependency-unload-" + std::to_string(::getpid()));
        std::filesystem::remove_all(settingsDirectory);
        std::filesystem::create_directories(settingsDirectory);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(settingsDirectory);
        zent::host::logBook().resetSink();
    }

    [[nodiscard]] zent::host::LoadedPlugin::Options options() const { return {settingsDirectory}; }

    std::filesystem::path settingsDirectory;
};

class DependencyUnloadTable : public DependencyUnload,
                              public ::testing::WithParamInterface<DependencyCase> {};

TEST_P(DependencyUnloadTable, GameRunsOnAfterThePluginAndItsDetoursLibraryGo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadUnloadAndPlay(GetParam(), options()), ::testing::ExitedWithCode(0), "");
}

// The detour's library outlives the plug-in that brought it in, because a second plug-in
// loaded later shares it; it goes when that second plug-in goes, whose own loading did not
// bring it in.
[[noreturn]] void unloadTheSharerLast(const zent::host::LoadedPlugin::Options& options)
{
    standin::Game game;
    auto hooking = std::make_unique<zent::host::LoadedPlugin>(ZENT_LEAKY_PLUGIN, options);
    auto sharer = std::make_unique<zent::host::LoadedPlugin>(ZENT_LEAKY_SHARER, options);
    if (hooking->initStatus() != 0 || sharer->initStatus() != 0)
        fail(3, "a plug-in failed to start");
    hooking.reset();
    if (!detourLibraryLoaded())
        fail(6, "the shared library went with the first plug-in");
    void* detourLibrary = holdIfLoaded(ZENT_LEAKY_DETOUR);
    const auto calls = reinterpret_cast<Calls>(functionOf(detourLibrary, "leakyDetourCalls"));
    const std::uint64_t before = calls();
    if (game.step() != 1 || calls() != before + 1)
        fail(8, "the detour in the library that stayed was not called");
    letGo(detourLibrary);

    sharer.reset();
    if (detourLibraryLoaded())
        fail(6, "the shared library stayed loaded");
    for (std::uint64_t frame = 2; frame <= 4; ++frame)
        if (game.step() != frame)
            fail(7, "a camera call returned a wrong result");
    std::_Exit(0);
}

TEST_F(DependencyUnload, DetourLibrarySharedByTwoPluginsIsLedAwayWhenTheLastOneGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unloadTheSharerLast(options()), ::testing::ExitedWithCode(0), "");
}

const DependencyCase dependencyCases[] = {
    {"DetourLibraryGoesWithThePlugin", ZENT_LEAKY_PLUGIN, ZENT_LEAKY_DETOUR, false, false},
    {"DetourLibraryHeldElsewhere", ZENT_LEAKY_PLUGIN, ZENT_LEAKY_DETOUR, true, true},
    {"OwnLibraryHeldElsewhere", ZENT_LEAKY_OWN, ZENT_LEAKY_OWN, true, false},
};

INSTANTIATE_TEST_SUITE_P(Detour, DependencyUnloadTable, ::testing::ValuesIn(dependencyCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
