/*
 * These tests build the plug-in object in the test process and check its information record, its
 * blocked flag, its event registration and the result of init. Every test gets a new plugin and
 * logger, while the log book, the global logger, cameraDetour and requestHandlerInstance are
 * shared by the process. TearDown therefore takes down the detour and the global logger before the
 * fixture's members are destroyed. Pattern scans are confined to buffers that the tests supply.
 */
#include "tests/support/game_memory.hpp"

#include "hook/hook_state.hpp"
#include "plugin/orvida.hpp"
#include "plugin/plugin_callbacks.hpp"

#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include "zent/events.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace orvida;

namespace {

class PluginObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Log lines of an earlier test would otherwise satisfy the contains checks.
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
    }
    void TearDown() override
    {
        cameraDetour.reset();
        ::logger = nullptr;
        zent::host::logBook().resetSink();
    }

    // Declared before plugin, so it is destroyed after it.
    zent::host::NamedLogger pluginLog{"zent-orvida"};
    Orvida plugin;
};

TEST_F(PluginObject, InformationRecordIsComplete)
{
    const zent::PluginInfo* info = plugin.getInfo();
    ASSERT_EQ(info, &plugin.info);
    EXPECT_EQ(plugin.getInfo(), info);
    EXPECT_EQ(info->name, "zent-orvida");
    EXPECT_EQ(info->fullName, "Orvida");
    EXPECT_EQ(info->version.major, 2);
    EXPECT_EQ(info->version.minor, 0);
    EXPECT_EQ(info->version.patch, 6);
    EXPECT_FALSE(info->website.empty());
    EXPECT_FALSE(info->author.name.empty());
    EXPECT_FALSE(info->author.email.empty());
    EXPECT_EQ(plugin.apiVersion.major, 1);
    EXPECT_EQ(plugin.apiVersion.minor, 0);
    EXPECT_EQ(plugin.apiVersion.patch, 7);

    const std::string expected =
        "\n## About\n"
        "zent-orvida improves interior camera by adding smooth rotation animation.\n"
        "## Changelog\n"
        "  * 2.0\n"
        "    * Added UI\n"
        "    * Added centering vertically\n"
        "    * Added auto-centering\n"
        "    * (Probably) fixed stuttering bug with FPS other than 60\n"
        "    * Dropped x86 (again :(), but you can still use the old version)\n" +
        std::string(36, ' ');
    EXPECT_EQ(info->description, expected);
    // 310 characters of text and line breaks plus the 36 trailing spaces, which are part of the
    // record.
    EXPECT_EQ(info->description.size(), 346u);
}

TEST_F(PluginObject, BlockedUntilTheFirstUnblockedFrame)
{
    EXPECT_TRUE(plugin.blocked);
    // The rotator holds a pointer to the plug-in's own flag, so what onFrame writes reaches it
    // without a further call.
    EXPECT_EQ(plugin.rotator.blockedFlag, &plugin.blocked);
    EXPECT_EQ(requestHandlerInstance.load(), &plugin.rotator);
    onFrame(&plugin, zent::FrameEvent{0.016, true});
    EXPECT_TRUE(plugin.blocked);
    onFrame(&plugin, zent::FrameEvent{0.016, false});
    EXPECT_FALSE(plugin.blocked);
}

TEST_F(PluginObject, FrameCallbackIsAppendedToBothLists)
{
    // Both lists start with an empty entry, so a size of two shows that initEvents appends and
    // does not replace.
    std::vector<zent::EventCallback> dispatch{{nullptr, nullptr}};
    zent::EventRegistry events;
    events.frameCallbacks = &dispatch;
    events.legacyFrameCallbacks.push_back({nullptr, nullptr});
    plugin.initEvents(events);
    for (const auto* list : {&dispatch, &events.legacyFrameCallbacks}) {
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ(list->back().function, &onFrame);
        EXPECT_EQ(list->back().userData, &plugin);
    }
}

// One object goes through a failed init and then a successful one, so a failure must leave nothing
// behind that blocks a second try.
TEST_F(PluginObject, InitKeepsTheLoggerAndReportsTheHookAsZeroOrTwo)
{
    zent::InitContext context;
    context.logger = &pluginLog;
    {
        const std::uint8_t nothing[64] = {};
        zent::host::ScopedScanRange scope(nothing, sizeof nothing);
        EXPECT_EQ(plugin.init(context), 2);
    }
    // The logger is kept even though init has just failed.
    EXPECT_EQ(::logger, &pluginLog);
    EXPECT_TRUE(zent::host::logBook().contains("Cannot find function pattern", "zent-orvida"));

    GameImage image;
    image.putCameraFunction(0x000, 0x080);
    image.putDataCode(0x100, 0x0148, 0x0150);
    const GameCode code(image);
    {
        zent::host::ScopedScanRange scope(code.begin(), code.size());
        EXPECT_EQ(plugin.init(context), 0);
    }
    EXPECT_TRUE(zent::host::logBook().contains("Hook successfully installed", "zent-orvida"));
    cameraDetour.reset(); // before the code is unmapped
}

} // namespace
