#pragma once

#include "camera/camera_rotator.hpp"

#include "zent/plugin.hpp"
#include "zent/plugin_info.hpp"

namespace orvida {

/// The plug-in object. Every callback it hands the host gets it as the user pointer.
class Orvida final : public zent::Plugin {
public:
    Orvida();
    ~Orvida() override = default;

    std::int32_t init(zent::InitContext& context) override;
    void initConfig(zent::ConfigRegistration& registration) override;
    void initKeyBinds(zent::KeyBinds& keyBinds) override;
    void initEvents(zent::EventRegistry& events) override;
    const zent::PluginInfo* getInfo() override;

    zent::PluginInfo info;
    CameraRotator rotator;
    /// Copied from every frame event; while true no new turn starts.
    bool blocked = true;
};

} // namespace orvida
