#include "plugin/orvida.hpp"

#include "camera/plugin_callbacks.hpp"
#include "hook/camera_hook.hpp"
#include "hook/hook_state.hpp"
#include "keybinds/look_key_binds.hpp"
#include "settings/declarations.hpp"

#include "zent/events.hpp"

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
    bool installed = false;
    try {
        installed = installCameraHook();
    } catch (...) {
        // Only an exhausted allocator gets here; the host hears of it as a failed start.
        installed = false;
    }
    return installed ? 0 : 2;
}

void Orvida::initConfig(zent::ConfigRegistration& registration)
{
    declareSettings(*this, registration);
}

void Orvida::initKeyBinds(zent::KeyBinds& keyBinds)
{
    declareLookKeyBinds(*this, keyBinds);
}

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
