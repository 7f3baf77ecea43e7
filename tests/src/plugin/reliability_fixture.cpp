#include "reliability_fixture.hpp"

#include "tests/support/headless_imgui.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"
#include "host/settings/atomic_file.hpp"

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>

namespace reliability {

std::vector<std::uint8_t> cameraCodeBytes()
{
    // Reads the live code, so an installed jump shows up as a difference from originalCode.
    const auto* code = reinterpret_cast<const std::uint8_t*>(standin::cameraFunction());
    return {code, code + 32};
}

std::size_t countLogged(zent::Logger::Level level, std::string_view source, std::string_view text)
{
    std::size_t count = 0;
    for (const auto& entry : zent::host::logBook().entries())
        count += entry.level == level && entry.source == source && entry.text == text ? 1 : 0;
    return count;
}

std::size_t countLoggedStartingWith(std::string_view source, std::string_view prefix)
{
    std::size_t count = 0;
    for (const auto& entry : zent::host::logBook().entries())
        count += entry.source == source && entry.text.starts_with(prefix) ? 1 : 0;
    return count;
}

#if defined(_WIN32)
std::size_t executableMappedBytes()
{
    std::size_t bytes = 0;
    MEMORY_BASIC_INFORMATION region = {};
    // The walk starts at address zero and ends when VirtualQuery returns 0, past the last region
    // it can describe.
    for (auto* at = static_cast<const std::uint8_t*>(nullptr);
         VirtualQuery(at, &region, sizeof region) != 0; at += region.RegionSize) {
        // The low byte holds the access kind; modifiers such as PAGE_GUARD lie above it. For
        // example, 0x120 becomes 0x20, PAGE_EXECUTE_READ.
        const DWORD kind = region.Protect & 0xFF;
        if (region.State == MEM_COMMIT &&
            (kind == PAGE_EXECUTE || kind == PAGE_EXECUTE_READ || kind == PAGE_EXECUTE_READWRITE ||
             kind == PAGE_EXECUTE_WRITECOPY))
            bytes += region.RegionSize;
        // RegionSize counts from the region's base, so the loop's increment must start there to
        // land on the next region.
        at = static_cast<const std::uint8_t*>(region.BaseAddress);
    }
    return bytes;
}

bool pluginLibraryLoaded()
{
    // By its name, as the loader knows its modules.
    return GetModuleHandleW(L"zent-orvida.dll") != nullptr;
}
#else
std::size_t executableMappedBytes()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t bytes = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        // Permissions look like r-xp, with the execute flag at index 2; the size check guards that
        // index.
        if (permissions.size() < 3 || permissions[2] != 'x')
            continue;
        const std::size_t dash = range.find('-');
        // The bounds are hexadecimal without a prefix: 1000-3000 gives 0x2000, or 8192 bytes.
        const auto begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        bytes += end - begin;
    }
    return bytes;
}

bool pluginLibraryLoaded()
{
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking does not load
    // it.
    void* handle = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle); // RTLD_NOLOAD still counts a reference
    return true;
}
#endif

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that came true during the last sleep
    // still counts as success.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void Reliability::SetUp()
{
    zent::host::logBook().clear();
    zent::host::logBook().setSink({});
    zent::host::setGameModule(standin::moduleName());
    // The process id keeps test processes running at the same time out of each other's folder.
    settingsDirectory = std::filesystem::temp_directory_path() /
                        ("zent-orvida-reliability-" + std::to_string(::getpid()));
    std::filesystem::remove_all(settingsDirectory);
    std::filesystem::create_directories(settingsDirectory);
    // Must be read before a plug-in is loaded, or the baseline would contain the jump.
    originalCode = cameraCodeBytes();
}

void Reliability::TearDown()
{
    // A test that stops at a failed assertion may leave its filter or writer installed, and both
    // would reach into the next test.
    zent::host::os::setFaultFilter(nullptr);
    zent::host::setSettingsWriter(nullptr);
    std::filesystem::remove_all(settingsDirectory);
    zent::host::setGameModule({});
    zent::host::logBook().resetSink();
}

// thread_ is declared last in the class, so run() starts only after the members it reads are
// initialised. The game and the lock are held by reference and must outlive this object.
GameThread::GameThread(standin::Game& game, std::recursive_mutex& lock,
                       std::function<void(std::uint64_t)> beforeStep)
    : game_(game), lock_(lock), beforeStep_(std::move(beforeStep)), thread_([this] { run(); })
{
}

GameThread::~GameThread()
{
    stop();
}

// The caller must not hold the lock: run() looks at stop_ only between frames, so the join would
// wait forever for a thread still trying to lock. A second call is harmless, which lets the
// destructor follow an explicit stop.
void GameThread::stop()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

bool GameThread::waitFrames(std::uint64_t count)
{
    // With 5 frames run and a count of 3, this waits for frame count 8. A frame already under way
    // counts as the first.
    const std::uint64_t until = frames() + count;
    return waitFor([&] { return frames() >= until; });
}

void GameThread::run()
{
    while (!stop_.load()) {
        // The detour holds this thread with a signal while the host, holding the lock, patches
        // code. The kernel delivers it inside a blocked lock call too, but ThreadSanitizer
        // defers it until the call returns, which it never would; in a sleep it delivers at
        // once. So the lock is waited for with short sleeps.
        while (!lock_.try_lock())
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        {
            // Adopts the level that try_lock took. Locking again would leave the recursive mutex
            // held after the block.
            const std::scoped_lock frame(std::adopt_lock, lock_);
            const std::uint64_t number = frames_.load();
            if (beforeStep_)
                beforeStep_(number);
            // Each step must call the camera function once and return its new count: after 7
            // calls, anything but 8 is a wrong result.
            const std::uint64_t callsBefore = game_.object().cameraCalls;
            if (game_.step() != callsBefore + 1)
                wrongResults_.fetch_add(1);
            if (plugin_ != nullptr)
                plugin_->frame(frameTime, false);
            // Stored last, so a waiter that sees the new count knows the step and the plug-in's
            // frame event are finished. Only this thread writes it, so a separate load and store
            // suffice.
            frames_.store(number + 1);
        }
        // Room for the other threads to take the lock between frames, as a frame's rendering
        // would leave it.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

::testing::AssertionResult gameSnapsTo(standin::Game& game, GameThread& gameThread,
                                       std::recursive_mutex& lock, standin::LookDirection direction)
{
    std::uint64_t snapsBefore = 0;
    {
        // The count is read and the request posted under one lock, so no frame can fall between
        // them.
        const std::scoped_lock entry(lock);
        snapsBefore = game.snaps();
        game.requestLook(direction);
    }
    if (!gameThread.waitFrames(3))
        return ::testing::AssertionFailure() << "the game ran no frames";
    const std::scoped_lock entry(lock);
    // Exactly one more is required: no snap means the request was not carried out by the game, and
    // two mean it was repeated.
    if (game.snaps() != snapsBefore + 1)
        return ::testing::AssertionFailure() << game.snaps() - snapsBefore << " snaps";
    // The comparison is exact, so a camera stopped part of the way fails.
    if (game.camera().yaw != standin::gameYaw(direction))
        return ::testing::AssertionFailure() << "the camera's yaw is " << game.camera().yaw;
    return ::testing::AssertionSuccess();
}

std::string renderedText(test_support::HeadlessImGui& gui, const std::function<void()>& draw)
{
    // Dear ImGui logs every rendered text to the clipboard between LogToClipboard and
    // LogFinish; the clipboard here is a string of this function's.
    static std::string captured;
    ImGuiIO& io = ImGui::GetIO();
    const auto previous = io.SetClipboardTextFn;
    io.SetClipboardTextFn = [](void*, const char* text) { captured = text; };
    // Without this, a frame that renders no text would return the text of the previous call.
    captured.clear();
    gui.frame([&] {
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
    });
    io.SetClipboardTextFn = previous;
    return captured;
}

bool findItem(test_support::HeadlessImGui& gui, const char* title, const char* label,
              const std::function<void()>& draw, ImVec2& at)
{
    // The window must have been drawn in an earlier frame, or the lookup finds nothing.
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    if (window == nullptr)
        return false;
    const ImGuiID id = test_support::HeadlessImGui::idIn(window, label);
    const float x = window->Pos.x + ImGui::GetStyle().WindowPadding.x + 3.0f;
    // Each step draws a whole frame, so a window 600 pixels high takes up to 300 of them. On
    // success the mouse is left on the item; on failure at is unchanged.
    for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 2.0f) {
        gui.hover(ImVec2(x, y), draw);
        if (test_support::HeadlessImGui::context().HoveredId == id) {
            at = ImVec2(x, y);
            return true;
        }
    }
    return false;
}

} // namespace reliability
