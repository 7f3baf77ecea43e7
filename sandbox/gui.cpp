#include "sandbox/gui.hpp"

#include "sandbox/cab_view.hpp"
#include "sandbox/game_loop.hpp"
#include "sandbox/history_plot.hpp"
#include "sandbox/look_key_buttons.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/pause_box.hpp"
#include "sandbox/player.hpp"
#include "sandbox/save_notice.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/screenshot.hpp"
#include "sandbox/word_wrap.hpp"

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
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace sandbox {

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 760;
constexpr double historySeconds = 8.0;
constexpr float clearColour[4] = {0.10f, 0.11f, 0.13f, 1.0f};

/// Everything the window's callbacks and frames share. The game thread and the window's
/// thread touch it only while holding the plug-in's entry lock.
struct Session {
    explicit Session(zent::host::LoadedPlugin& plugin_)
        : plugin(plugin_), saves(plugin_.settings().file())
    {
    }

    zent::host::LoadedPlugin& plugin;
    SaveWatch saves; ///< the sign that Apply (or a scenario's `set`) saved the settings
    standin::Game game;
    bool paused = false;
    History history{historySeconds};
    double time = 0.0; ///< of the latest game frame, seconds since the first

    const Scenario* scenario = nullptr;
    std::unique_ptr<ScenarioPlayback> playback;
    Recording played; ///< the playback's latest frame
    std::string scenarioError;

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

/// `text` wrapped at spaces to the window's width, never inside a number or a file name.
void wrappedText(std::string_view text, const ImVec4* colour = nullptr)
{
    const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
    const auto measure = [](std::string_view piece) {
        return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    };
    if (colour != nullptr)
        ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    for (const std::string& line : wrapAtSpaces(text, width, measure))
        ImGui::TextUnformatted(line.c_str());
    if (colour != nullptr)
        ImGui::PopStyleColor();
}

/// `text` (perhaps none) wrapped as wrappedText wraps it, in room for as many lines as the
/// longest of `alternatives`, the texts that stand in the same place at other times: what
/// comes below stays put when one replaces another.
void wrappedTextInRoom(std::string_view text, const ImVec4* colour,
                       std::initializer_list<std::string_view> alternatives)
{
    const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
    const auto measure = [](std::string_view piece) {
        return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    };
    const auto lines = [&](std::string_view piece) {
        return piece.empty() ? std::size_t{0} : wrapAtSpaces(piece, width, measure).size();
    };
    std::size_t room = lines(text);
    for (const std::string_view alternative : alternatives)
        room = std::max(room, lines(alternative));
    std::size_t shown = lines(text);
    if (shown > 0)
        wrappedText(text, colour);
    for (; shown < room; ++shown)
        ImGui::Dummy({0.0f, ImGui::GetTextLineHeight()});
}

const ImVec4 warningColour{1.0f, 0.72f, 0.30f, 1.0f};
const ImVec4 errorColour{1.0f, 0.45f, 0.40f, 1.0f};
const ImVec4 savedColour{0.55f, 0.85f, 0.55f, 1.0f};

void drawScenarioStatus(const Session& session)
{
    if (session.scenario == nullptr)
        return;
    const std::string name = session.scenario->file;
    char line[160];
    if (!session.scenarioError.empty()) {
        wrappedText("Scenario " + name + " stopped: " + session.scenarioError, &errorColour);
    } else if (session.playback && !session.playback->finished()) {
        std::snprintf(line, sizeof line, "Scenario %s: %.2f s of %.2f s", name.c_str(),
                      session.time, session.scenario->end);
        wrappedText(line);
    } else {
        wrappedText("Scenario " + name + " played to its end; the game goes on by hand.");
    }
}

void drawGameWindow(Session& session)
{
    ImGui::SetNextWindowPos(ImVec2(470, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(800, 740), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Stand-in game")) {
        drawScenarioStatus(session);
        const auto experimental =
            committedSetting(session.plugin.settings(), "experimental_features");
        const bool experimentalOn =
            experimental && experimental->is_boolean() && experimental->get<bool>();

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
        static constexpr std::string_view droppedNotice =
            "\"Experimental features\" is on: the plug-in drops these requests of the game's, so "
            "the camera does not turn for them. The look keys turn it.";
        wrappedTextInRoom(experimentalOn ? droppedNotice : "", &warningColour, {droppedNotice});
        drawPauseBox(session.paused, session.playback && session.playback->scenarioBlocks() &&
                                         !session.playback->finished());

        ImGui::TextUnformatted("The plug-in's look keys (numeric keypad 7 8 9 / 4 5 6, or press "
                               "and hold a button):");
        drawLookKeyButtons(session.plugin.keyBinds());
        static constexpr std::string_view keysNotice =
            "They turn the camera only with \"Experimental features\" on.";
        wrappedTextInRoom(experimentalOn ? "" : keysNotice, nullptr, {keysNotice});

        const standin::CameraAngles camera = session.game.camera();
        ImGui::Separator();
        const float viewSize = 260.0f;
        ImGui::BeginGroup();
        drawCabView(viewSize, camera.yaw, camera.pitch,
                    configuredLookAngles(session.plugin.settings()));
        ImGui::EndGroup();
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::Text("Camera yaw   %+.4f rad (%+.1f deg, + is left)",
                    static_cast<double>(camera.yaw),
                    static_cast<double>(camera.yaw) * 180.0 / 3.14159265358979);
        ImGui::Text("Camera pitch %+.4f rad", static_cast<double>(camera.pitch));
        ImGui::Text("Snaps by the game's own code: %llu",
                    static_cast<unsigned long long>(session.game.snaps()));
        ImGui::TextUnformatted("Held look keys:");
        for (const auto& bind : session.plugin.keyBinds().binds())
            if (bind->held)
                ImGui::BulletText("%s", bind->label.c_str());
        ImGui::EndGroup();

        ImGui::Separator();
        ImGui::Text("The last %.0f seconds:", historySeconds);
        drawHistoryPlot("yaw, + is left", session.history, &HistorySample::yaw,
                        IM_COL32(90, 160, 255, 255), 90.0f);
        drawHistoryPlot("pitch", session.history, &HistorySample::pitch,
                        IM_COL32(110, 210, 110, 255), 90.0f);
    }
    ImGui::End();
}

void drawLogWindow(Session& session)
{
    ImGui::SetNextWindowPos(ImVec2(10, 420), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(450, 330), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Log")) {
        // The settings window has one line for a failed save's reason; here it is in full.
        const std::string& saveError = session.plugin.settings().saveError();
        const std::string& saved = session.saves.notice(session.time);
        if (!saveError.empty()) {
            wrappedText("Settings not saved: " + saveError, &errorColour);
            ImGui::Separator();
        } else if (!saved.empty()) {
            wrappedText(saved, &savedColour);
            ImGui::Separator();
        }
        const auto entries = zent::host::logBook().entries();
        for (const auto& entry : entries)
            wrappedText(zent::host::consoleLine(entry)); // as the console shows it
        // Follow the newest line unless the user has scrolled up.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f)
            ImGui::SetScrollHereY(1.0f);
    }
    ImGui::End();
}

/// One frame of the game and the host's frame event, the scenario's next while it plays;
/// returns how long until the next frame is due. The caller holds the entry lock.
double gameFrame(Session& session, double measured)
{
    constexpr double gamePeriod = 1.0 / 60.0;
    if (session.playback && !session.playback->finished()) {
        session.played.samples.clear();
        session.played.played.clear();
        std::string error;
        if (!session.playback->playFrame(session.played, error, session.paused)) {
            session.scenarioError = error;
            std::cerr << error << '\n';
            return gamePeriod;
        }
        const Sample& sample = session.played.samples.back();
        session.time = sample.time;
        session.history.push({sample.time, sample.yaw, sample.pitch, sample.blocked});
        return session.playback->finished() ? gamePeriod : session.playback->elapsed();
    }
    session.game.step();
    session.plugin.frame(measured, session.paused);
    session.time += measured;
    const standin::CameraAngles camera = session.game.camera();
    session.history.push({session.time, camera.yaw, camera.pitch, session.paused});
    return gamePeriod;
}

/// Lets go of the held look keys without running their release actions: the window is going
/// and the game with it, so a key let go now must not start a turn (with auto-centring, the
/// last key's release would turn the view back).
void dropHeldKeys(zent::KeyBinds& binds)
{
    for (const auto& bind : binds.binds())
        bind->held = false;
}

/// The window's contents; the caller holds the entry lock.
void drawWindows(Session& session)
{
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(450, 400), ImGuiCond_FirstUseEver);
    session.plugin.settings().drawWindow();
    drawGameWindow(session);
    drawLogWindow(session);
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

bool runGui(zent::host::LoadedPlugin& plugin, const GuiOptions& options, const Scenario* scenario)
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

    Session session(plugin);
    session.scenario = scenario;
    if (scenario != nullptr)
        session.playback = std::make_unique<ScenarioPlayback>(
            *scenario, scenario->fps.value_or(60.0), session.game, &plugin);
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
    auto gameLoop = std::make_unique<GameLoop>(
        [&session](double measured) {
            const std::scoped_lock entry(session.lock());
            return gameFrame(session, measured);
        },
        options.frames.has_value());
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
                    std::cerr << "orvida-sandbox: wrote " << shown(options.screenshot->string())
                              << '\n';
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
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    // Destroying the window takes its focus away: that must not release keys into a turn.
    glfwSetWindowFocusCallback(window, nullptr);
    glfwSetKeyCallback(window, nullptr);
    glfwDestroyWindow(window);
    {
        const std::scoped_lock entry(session.lock());
        dropHeldKeys(plugin.keyBinds());
    }
    return ok && session.scenarioError.empty();
}

} // namespace sandbox
