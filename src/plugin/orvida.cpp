#include "plugin/orvida.hpp"

#include "hook/camera_hook.hpp"
#include "hook/hook_state.hpp"
#include "hook/log_line.hpp"
#include "plugin/plugin_callbacks.hpp"

#include "zent/events.hpp"

#include <fmt/format.h>

#include <exception>
#include <new>

namespace orvida {

namespace {

// Markdown for the host to show. The 36 blanks at its end are part of the text.
constexpr const char* description =
    "\n"
    "## About\n"
    "zent-orvida improves interior camera by adding smooth rotation animation.\n"
    "## Changelog\n"
    "  * 2.0\n"
    "    * Added UI\n"
    "    * Added centering vertically\n"
    "    * Added auto-centering\n"
    "    * (Probably) fixed stuttering bug with FPS other than 60\n"
    "    * Dropped x86 (again :(), but you can still use the old version)\n"
    "                                    ";

// The line is formatted on the stack: the failure being reported may be an exhausted heap.
void logStartupFailure(const char* reason) noexcept
{
    char text[256];
    const auto written = fmt::format_to_n(text, sizeof text, "Start-up failed: {}", reason);
    logLine(zent::Logger::Error, {text, static_cast<std::size_t>(written.out - text)});
}

} // namespace

Orvida::Orvida() : rotator(&blocked)
{
    info.name = "zent-orvida";
    info.fullName = "Orvida";
    info.author = {"zent-orvida developers", "zent-orvida@example.invalid"};
    info.website = "https://example.invalid/zent-orvida";
    info.version = {2, 0, 6};
    info.description = description;
}

std::int32_t Orvida::init(zent::InitContext& context)
{
    logger = context.logger;
    try {
        return installCameraHook() ? 0 : 2;
    } catch (const std::bad_alloc&) {
        logStartupFailure("out of memory");
    } catch (const std::exception& failure) {
        logStartupFailure(failure.what());
    } catch (...) {
        logStartupFailure("an unknown exception");
    }
    return 2;
}

// initConfig and initKeyBinds are defined with what they declare, in settings/ and keybinds/,
// which build on the plug-in object.

void Orvida::initEvents(zent::EventRegistry& events)
{
    const zent::EventCallback frameCallback{&onFrame, this};
    if (events.frameCallbacks != nullptr)
        events.frameCallbacks->push_back(frameCallback);
    events.legacyFrameCallbacks.push_back(frameCallback);
}

const zent::PluginInfo* Orvida::getInfo()
{
    return &info;
}

} // namespace orvida
