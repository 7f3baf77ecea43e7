#include "sandbox/gui.hpp"

#include "sandbox/cab_view.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/screenshot.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 760;
constexpr double historySeconds = 8.0;
constexpr float clearColour[4] = {0.10f, 0.11f, 0.13f, 1.0f};

/// Everything the window's callbacks and frames share. The game thread and the window's
/// thread touch it only while holding the plug-in's entry lock.
struct Session {
    zent::host::LoadedPlugin& plugin;
    standin::Game game;
    bool paused = false;
    std::deque<float> yawHistory;
    std::deque<float> pitchHistory;
    std::size_t historyLength = 480;

    [[nodiscard]] std::recursive_mutex& lock() const { return plugin.entryLock(); }
};

Session& sessionOf(GLFWwindow* window)
{
    return *static_cast<Session*>(glfwGetWindowUserPointer(window));
}

// Installed before ImGui's backend, which chains to it from its own callbacks.
void onKey(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/)
{
    if (key < GLFW_KEY_KP_0 || key > GLFW_KEY_KP_9 || action == GLFW_REPEAT)
        return;
    const auto* bindable = zent::GetBindableKey(
        static_cast<zent::Keyboard::Key>(zent::Keyboard::Numpad0 + (key - GLFW_KEY_KP_0)));
    Session& session = sessionOf(window);
    const std::scoped_lock entry(session.lock());
    zent::KeyBinds& binds = session.plugin.keyBinds();
    if (action == GLFW_PRESS) {
        // Typing into a settings widget is not a look.
        if (!ImGui::GetIO().WantCaptureKeyboard)
            binds.keyDown(bindable);
    } else {
        // A release always goes through: only a bind that was pressed reacts to it, and a key
        // must not stay held because a widget took the keyboard in between.
        binds.keyUp(bindable);
    }
}

void onFocus(GLFWwindow* window, int focused)
{
    if (focused == GLFW_FALSE) {
        Session& session = sessionOf(window);
        const std::scoped_lock entry(session.lock());
        session.plugin.keyBinds().releaseAll();
    }
}

void onGlfwError(int code, const char* description)
{
    std::cerr << "orvida-sandbox: GLFW error " << code << ": " << description << '\n';
}

void pushSample(std::deque<float>& history, float value, std::size_t length)
{
    history.push_back(value);
    while (history.size() > length)
        history.pop_front();
}

void plot(const char* label, const std::deque<float>& history, float limit)
{
    const std::vector<float> values(history.begin(), history.end());
    const std::string overlay =
        values.empty() ? std::string() : std::string(label) + " " + std::to_string(values.back());
    ImGui::PlotLines(label, values.data(), static_cast<int>(values.size()), 0, overlay.c_str(),
                     -limit, limit, ImVec2(ImGui::GetContentRegionAvail().x - 60.0f, 100.0f));
}

void drawGameWindow(Session& session)
{
    ImGui::SetNextWindowPos(ImVec2(470, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(800, 740), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Stand-in game")) {
        ImGui::TextUnformatted("The game's look requests:");
        // Laid out as the numeric keypad's look keys: 7 8 9 over 4 5 6.
        static constexpr std::array<standin::LookDirection, 6> layout = {
            standin::LookDirection::UpLeft,  standin::LookDirection::UpMiddle,
            standin::LookDirection::UpRight, standin::LookDirection::Left,
            standin::LookDirection::Forward, standin::LookDirection::Right};
        static constexpr const char* labels[] = {"Up Left", "Up Middle", "Up Right",
                                                 "Left",    "Forward",   "Right"};
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (i % 3 != 0)
                ImGui::SameLine();
            if (ImGui::Button(labels[i], ImVec2(110, 0)))
                session.game.requestLook(layout[i]);
        }
        ImGui::Checkbox("Pause (frame events carry blocked)", &session.paused);
        ImGui::TextDisabled("Look keys: numeric keypad 7 8 9 / 4 5 6 (with Experimental features)");

        const standin::CameraAngles camera = session.game.camera();
        ImGui::Separator();
        const float viewSize = 330.0f;
        ImGui::BeginGroup();
        drawCabView(viewSize, camera.yaw, camera.pitch,
                    configuredLookAngles(session.plugin.settings()));
        ImGui::EndGroup();
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::Text("Camera yaw   %+.4f rad (%+.1f deg)", static_cast<double>(camera.yaw),
                    static_cast<double>(camera.yaw) * 180.0 / 3.14159265358979);
        ImGui::Text("Camera pitch %+.4f rad", static_cast<double>(camera.pitch));
        ImGui::Text("Snaps by the game's own code: %llu",
                    static_cast<unsigned long long>(session.game.snaps()));
        ImGui::TextUnformatted("Held look keys:");
        for (const auto& bind : session.plugin.keyBinds().binds()) {
            if (bind->held)
                ImGui::BulletText("%s", bind->label.c_str());
        }
        ImGui::EndGroup();

        ImGui::Separator();
        ImGui::Text("The last %.0f seconds:", historySeconds);
        plot("yaw", session.yawHistory, 3.0f);
        plot("pitch", session.pitchHistory, 1.0f);
    }
    ImGui::End();
}

void drawLogWindow()
{
    ImGui::SetNextWindowPos(ImVec2(10, 420), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(450, 330), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Log")) {
        const auto entries = zent::host::logBook().entries();
        for (const auto& entry : entries) {
            ImGui::TextWrapped("[%s] [%s] %s",
                               std::string(zent::host::levelName(entry.level)).c_str(),
                               entry.source.c_str(), entry.text.c_str());
        }
        // Follow the newest line unless the user has scrolled up.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f)
            ImGui::SetScrollHereY(1.0f);
    }
    ImGui::End();
}

/// One frame of the game and the host's frame event; the caller holds the entry lock.
void gameFrame(Session& session, double elapsed)
{
    session.game.step();
    session.plugin.frame(elapsed, session.paused);
    const standin::CameraAngles camera = session.game.camera();
    session.historyLength = static_cast<std::size_t>(historySeconds / std::max(elapsed, 1e-3));
    pushSample(session.yawHistory, camera.yaw, session.historyLength);
    pushSample(session.pitchHistory, camera.pitch, session.historyLength);
}

/// The game's frames on a thread of their own, as a game runs them beside the window's
/// rendering, each under the plug-in's entry lock. Free-running at the game's rate; or, for a
/// counted run, one game frame of a fixed step per window frame, so that a screenshot shows
/// the same every time.
class GameLoop {
public:
    GameLoop(Session& session, bool lockstep)
        : session_(session), lockstep_(lockstep), thread_([this] { run(); })
    {
    }
    ~GameLoop()
    {
        {
            const std::scoped_lock state(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    GameLoop(const GameLoop&) = delete;
    GameLoop& operator=(const GameLoop&) = delete;

    /// Lockstep only: has the game thread run one frame of `elapsed` and waits for it.
    void stepOnce(double elapsed)
    {
        std::unique_lock state(mutex_);
        elapsed_ = elapsed;
        ++wanted_;
        wake_.notify_all();
        wake_.wait(state, [&] { return done_ == wanted_; });
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto period = std::chrono::microseconds(16'667); // the game's 60 frames a second
        auto last = Clock::now();
        auto next = last + period;
        std::unique_lock state(mutex_);
        while (!stop_) {
            if (lockstep_) {
                wake_.wait(state, [&] { return stop_ || done_ < wanted_; });
                if (stop_)
                    break;
                {
                    const std::scoped_lock entry(session_.lock());
                    gameFrame(session_, elapsed_);
                }
                ++done_;
                wake_.notify_all();
                continue;
            }
            if (wake_.wait_until(state, next, [&] { return stop_; }))
                break;
            const auto now = Clock::now();
            const double elapsed =
                std::clamp(std::chrono::duration<double>(now - last).count(), 1e-4, 0.1);
            last = now;
            next = std::max(next + period, now);
            const std::scoped_lock entry(session_.lock());
            gameFrame(session_, elapsed);
        }
    }

    Session& session_;
    const bool lockstep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::uint64_t wanted_ = 0;
    std::uint64_t done_ = 0;
    double elapsed_ = 0.0;
    std::thread thread_;
};

/// The window's contents; the caller holds the entry lock.
void drawWindows(Session& session)
{
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(450, 400), ImGuiCond_FirstUseEver);
    session.plugin.settings().drawWindow();
    drawGameWindow(session);
    drawLogWindow();
}

struct GlfwLibrary {
    bool ok = glfwInit() == GLFW_TRUE;
    ~GlfwLibrary()
    {
        if (ok)
            glfwTerminate();
    }
};

} // namespace

bool runGui(zent::host::LoadedPlugin& plugin, const GuiOptions& options)
{
    glfwSetErrorCallback(onGlfwError);
    GlfwLibrary glfw;
    if (!glfw.ok) {
        std::cerr << "orvida-sandbox: cannot start GLFW (is there a display? try xvfb-run -a)\n";
        return false;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window =
        glfwCreateWindow(windowWidth, windowHeight, "orvida-sandbox", nullptr, nullptr);
    if (window == nullptr) {
        std::cerr << "orvida-sandbox: cannot open an OpenGL 3.3 window\n";
        return false;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(options.frames ? 0 : 1);

    Session session{plugin, {}, false, {}, {}, 480};
    glfwSetWindowUserPointer(window, &session);
    glfwSetKeyCallback(window, onKey);
    glfwSetWindowFocusCallback(window, onFocus);

    // The one ImGui context of the process: the host's library holds Dear ImGui.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    bool ok = true;
    std::size_t frames = 0;
    auto gameLoop = std::make_unique<GameLoop>(session, options.frames.has_value());
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        if (options.frames)
            gameLoop->stepOnce(1.0 / 60.0);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        if (options.frames) {
            // A counted run is for pictures: the pointer, wherever the display left it, hovers
            // nothing, so no tooltip lands in the screenshot.
            ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        }
        {
            // The settings window's edits and previews, the game's look buttons and the views
            // of its camera reach the plug-in and the game: not while a game frame runs.
            const std::scoped_lock entry(session.lock());
            ImGui::NewFrame();
            drawWindows(session);
            ImGui::Render();
        }

        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        ++frames;
        if (options.frames && frames >= *options.frames) {
            if (options.screenshot) {
                std::string error;
                if (saveScreenshot(*options.screenshot, width, height, error)) {
                    std::cout << "orvida-sandbox: wrote " << options.screenshot->string() << '\n';
                } else {
                    std::cerr << "orvida-sandbox: " << error << '\n';
                    ok = false;
                }
            }
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        glfwSwapBuffers(window);
    }

    gameLoop.reset();
    plugin.keyBinds().releaseAll();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    return ok;
}

} // namespace sandbox
