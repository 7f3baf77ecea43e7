#pragma once
// What the reliability tests share: the real plug-in library over the stand-in game, the
// host's log read back by level, and the game's frames run on a thread of their own under the
// host's entry lock.

#include "game/standin_game.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/loader/plugin_host.hpp"
#include "zent/logger.hpp"

#include "plugin_library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reliability {

using plugin_tests::frameTime;
using plugin_tests::libraryPath;
inline constexpr std::string_view pluginName = "zent-orvida";

/// The first bytes of the game's camera function as they are in memory now.
std::vector<std::uint8_t> cameraCodeBytes();

/// Lines of `source` logged at `level` with exactly `text`.
std::size_t countLogged(zent::Logger::Level level, std::string_view source, std::string_view text);
/// Lines of `source` whose text begins with `prefix`, at any level.
std::size_t countLoggedStartingWith(std::string_view source, std::string_view prefix);

/// Bytes of executable mappings in the process: a leaked trampoline page or a library that
/// stayed loaded shows here.
std::size_t executableMappedBytes();

/// True while the dynamic loader still has the plug-in library loaded.
bool pluginLibraryLoaded();

/// A fault filter for the detour's seam that refuses `refused` alone. The filters run while
/// other threads are held, so they only compare.
template <zent::host::os::Call refused> bool failOnly(zent::host::os::Call call)
{
    return call == refused;
}

/// Polls `done` until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

/// A temporary settings folder, the game module for the scanner, and a silent log.
class Reliability : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] zent::host::LoadedPlugin::Options options(std::recursive_mutex* lock = nullptr)
    {
        return {settingsDirectory, lock};
    }

    std::filesystem::path settingsDirectory;
    std::vector<std::uint8_t> originalCode; ///< the camera function before any diversion
};

/// The game's frame loop on a thread of its own, as a game runs it: each frame, under the
/// entry lock, the game steps (its camera function runs, diverted or not) and, while a
/// plug-in is attached, the host delivers the frame event.
class GameThread {
public:
    /// `beforeStep` runs under the lock at the start of every frame (e.g. to post requests);
    /// it gets the frame's number.
    GameThread(standin::Game& game, std::recursive_mutex& lock,
               std::function<void(std::uint64_t)> beforeStep = {});
    ~GameThread();
    GameThread(const GameThread&) = delete;
    GameThread& operator=(const GameThread&) = delete;

    /// Attaches or detaches the plug-in whose frame events this loop delivers; the caller
    /// holds the lock.
    void attach(zent::host::LoadedPlugin* plugin) { plugin_ = plugin; }

    /// Frames run so far.
    [[nodiscard]] std::uint64_t frames() const { return frames_.load(); }
    /// Frames whose camera function did not return the count of its calls.
    [[nodiscard]] std::uint64_t wrongResults() const { return wrongResults_.load(); }
    /// Waits until `count` more frames have run; false on timeout.
    bool waitFrames(std::uint64_t count);
    void stop();

private:
    void run();

    standin::Game& game_;
    std::recursive_mutex& lock_;
    std::function<void(std::uint64_t)> beforeStep_;
    zent::host::LoadedPlugin* plugin_ = nullptr;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> wrongResults_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// Posts a look request in `direction` and lets three frames run: success when the game's own
/// code snapped the camera there, once, as it does without a plug-in.
::testing::AssertionResult gameSnapsTo(standin::Game& game, GameThread& gameThread,
                                       std::recursive_mutex& lock,
                                       standin::LookDirection direction);

} // namespace reliability

namespace test_support {
class HeadlessImGui;
}
struct ImVec2;

namespace reliability {

/// The text that every item of one frame rendered, read through Dear ImGui's own text log.
std::string renderedText(test_support::HeadlessImGui& gui, const std::function<void()>& draw);

/// Where the item `label` of the window `title` sits (a point on its left edge), found by
/// moving the mouse down the window; false when no such item is drawn.
bool findItem(test_support::HeadlessImGui& gui, const char* title, const char* label,
              const std::function<void()>& draw, ImVec2& at);

} // namespace reliability
