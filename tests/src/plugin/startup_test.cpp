// A start-up that runs out of memory: init fails cleanly, says so, and the game runs on.

#include "tests/support/counting_allocator.hpp"

#include "hook/hook_state.hpp"
#include "plugin/orvida.hpp"

#include "game/standin_game.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include "zent/init_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvida;

namespace {

std::vector<std::string> pluginErrors()
{
    std::vector<std::string> texts;
    for (const auto& entry : zent::host::logBook().entries())
        if (entry.source == "zent-orvida" && entry.level == zent::Logger::Error)
            texts.push_back(entry.text);
    return texts;
}

// operator new fails at each of init's allocations in turn (the plug-in's and the host's
// pattern scanner, detour and log alike): every time init returns 0 or 2, and 2 comes with
// exactly one line at level 2 saying why, never with silence.
TEST(Startup, AllocationFailureAtEachAllocationOfInitIsReportedOnce)
{
    zent::host::logBook().setSink({});
    zent::host::NamedLogger pluginLog("zent-orvida");
    zent::InitContext context;
    context.logger = &pluginLog;
    const standin::CodeRange code = standin::cameraCode();
    zent::host::ScopedScanRange scope(code.begin, code.size);
    Orvida plugin;
    standin::Game game;

    const std::size_t before = allocationCount();
    ASSERT_EQ(plugin.init(context), 0);
    const std::size_t allocations = allocationCount() - before;
    ASSERT_GT(allocations, 0u);
    cameraDetour.reset();

    int reportedOutOfMemory = 0;
    for (std::size_t failing = 0; failing < allocations; ++failing) {
        SCOPED_TRACE("operator new fails at allocation " + std::to_string(failing));
        zent::host::logBook().clear();
        failOperatorNewAt(static_cast<long long>(failing));
        const std::int32_t status = plugin.init(context);
        failOperatorNewAt(-1);

        const std::vector<std::string> errors = pluginErrors();
        if (status == 0) {
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(cameraDetourEnabled);
        } else {
            EXPECT_EQ(status, 2);
            ASSERT_EQ(errors.size(), 1u) << "a failed start-up logs its reason once";
            if (errors[0] == "Start-up failed: out of memory")
                ++reportedOutOfMemory;
            EXPECT_FALSE(cameraDetour != nullptr && cameraDetourEnabled);
        }
        // Hooked or not, the game's camera function still returns its own result.
        const std::uint64_t calls = game.object().cameraCalls;
        EXPECT_EQ(game.step(), calls + 1);
        cameraDetour.reset();
    }
    EXPECT_GT(reportedOutOfMemory, 0) << "no failure reached init itself";
}

} // namespace
