// A plug-in that hooks the stand-in game's camera function with a detour function of the
// library it depends on (leaky_detour.cpp), and never destroys its detour: the jump stays in
// the game's code after the plug-in is gone. Built with LEAKY_NO_HOOK it only depends on that
// library, as a second plug-in sharing it would.

#include "game/standin_game.hpp"
#include "zent/config_registration.hpp"
#include "zent/detour.hpp"
#include "zent/events.hpp"
#include "zent/export.hpp"
#include "zent/keybinds.hpp"
#include "zent/plugin.hpp"
#include "zent/type_id.hpp"

#include <cstdint>

// On Windows the address of a function that another DLL exports is that DLL's only through
// the import table: without dllimport it would be a jump stub in this plug-in's own code.
#if defined(_WIN32) && !defined(LEAKY_OWN_DETOUR)
#define LEAKY_IMPORT extern "C" __declspec(dllimport)
#else
#define LEAKY_IMPORT extern "C"
#endif

LEAKY_IMPORT std::uint64_t STANDIN_GAME_CALL leakyCameraDetour(standin::GameObject* object);
LEAKY_IMPORT void leakySetOriginal(void* trampoline);
LEAKY_IMPORT std::uint64_t leakyDetourCalls();

namespace {

#if defined(LEAKY_NO_HOOK)
constexpr bool hooks = false;
#else
constexpr bool hooks = true;
#endif

struct Record {
    int unused;
};

class LeakyPlugin final : public zent::Plugin {
public:
    LeakyPlugin()
    {
        info.name = hooks ? "leaky-test" : "leaky-test-sharer";
        info.fullName = "Leaky Test";
        info.version = {1, 0, 0};
    }

    std::int32_t init(zent::InitContext&) override
    {
        if (!hooks)
            return leakyDetourCalls() < UINT64_MAX ? 0 : 2; // uses the library, so it is needed
        auto* detour = new zent::Detour(reinterpret_cast<void*>(standin::cameraFunction()),
                                        reinterpret_cast<void*>(&leakyCameraDetour));
        if (detour->create() != zent::Status::Ok)
            return 2;
        leakySetOriginal(detour->trampoline);
        return detour->enable() == zent::Status::Ok ? 0 : 2;
    }

    void initConfig(zent::ConfigRegistration& registration) override
    {
        registration.dataSize = sizeof(Record);
        registration.configTypeID = zent::TypeID<Record>();
        registration.createRecord = []() -> void* { return new Record{}; };
        registration.destroyRecord = [](void*, void* record) {
            delete static_cast<Record*>(record);
        };
        registration.onChange = [](void*, zent::ConfigCallbackData&) {};
        registration.userData = this;
    }

    void initKeyBinds(zent::KeyBinds&) override {}
    void initEvents(zent::EventRegistry&) override {}
    const zent::PluginInfo* getInfo() override { return &info; }

    zent::PluginInfo info;
};

} // namespace

ZENT_PLUGIN_EXPORT zent::Plugin* CreatePlugin()
{
    return new LeakyPlugin();
}
