#pragma once
// The plug-in interface: the object CreatePlugin returns, and what the framework calls on it.
// Each plug-in implements it (here src/plugin); the framework (here host/loader) drives it.

#include "zent/init_context.hpp"
#include "zent/plugin_info.hpp"
#include "zent/version.hpp"

#include <cstdint>

namespace zent {

struct ConfigRegistration;
class KeyBinds;
struct EventRegistry;

/// Base of every plug-in object. The host gets one from the plug-in's CreatePlugin, calls
/// init first, then initConfig, initKeyBinds and initEvents, and destroys it through the
/// virtual destructor so the plug-in's own allocator frees it. The slot order is the ABI.
class Plugin {
public:
    Plugin() : apiVersion{1, 0, 7} {}
    virtual ~Plugin() = default;

    /// Returns 0 when the plug-in is ready, 2 when it failed (the reason already logged).
    virtual std::int32_t init(InitContext& context) = 0;
    virtual void initConfig(ConfigRegistration& registration) = 0;
    virtual void initKeyBinds(KeyBinds& keyBinds) = 0;
    virtual void initEvents(EventRegistry& events) = 0;
    /// The same address on every call, valid as long as the object lives.
    virtual const PluginInfo* getInfo() = 0;

    /// The host interface version the plug-in was built against; only this constructor sets it.
    Version apiVersion;
};

/// The one function a plug-in library exports, under this plain name.
using CreatePluginFunction = Plugin* (*)();
inline constexpr const char* createPluginSymbol = "CreatePlugin";

} // namespace zent
