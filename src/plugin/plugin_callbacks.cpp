/*
 * Each callback casts the user pointer back to the Orvida object, so it must not be null. The
 * previews obey the blocked flag of the latest frame event and do nothing before the first one.
 */
#include "plugin/plugin_callbacks.hpp"

#include "camera/look_position.hpp"
#include "plugin/orvida.hpp"

namespace orvida {

void onFrame(void* plugin, const zent::FrameEvent& event)
{
    auto& orvida = *static_cast<Orvida*>(plugin);
    orvida.blocked = event.blocked;
    orvida.rotator.update(static_cast<float>(event.elapsed));
}

void previewLookPosition(void* plugin, float value)
{
    auto& orvida = *static_cast<Orvida*>(plugin);
    if (orvida.blocked)
        return;
    orvida.rotator.setYaw(settingToRadians(value));
}

void previewVerticalAngle(void* plugin, float value)
{
    auto& orvida = *static_cast<Orvida*>(plugin);
    if (orvida.blocked)
        return;
    orvida.rotator.setPitch(value);
}

} // namespace orvida
