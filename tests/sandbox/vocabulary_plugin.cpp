// A plug-in that is not the camera plug-in: its own three settings fields and one key bind, so
// that the sandbox's tests can see the scenario language take its words from whichever
// plug-in is loaded. It logs every settings change and every press of its bind.

#include "zent/config_registration.hpp"
#include "zent/events.hpp"
#include "zent/export.hpp"
#include "zent/field_builders.hpp"
#include "zent/keybinds.hpp"
#include "zent/plugin.hpp"
#include "zent/type_id.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <string>

namespace {

struct Record {
    float gain;
    bool mirror;
    std::string mode;
};

zent::Logger* logger = nullptr;

class VocabularyPlugin final : public zent::Plugin {
public:
    VocabularyPlugin()
    {
        info.name = "vocabulary-test";
        info.fullName = "Vocabulary Test";
        info.version = {1, 0, 0};
    }

    std::int32_t init(zent::InitContext& context) override
    {
        logger = context.logger;
        return 0;
    }

    void initConfig(zent::ConfigRegistration& registration) override
    {
        registration.dataSize = sizeof(Record);
        registration.configTypeID = zent::TypeID<Record>();
        registration.createRecord = []() -> void* { return new Record{}; };
        registration.destroyRecord = [](void*, void* record) {
            delete static_cast<Record*>(record);
        };
        registration.onChange = [](void*, zent::ConfigCallbackData& data) {
            const auto& record = *static_cast<Record*>(data.data);
            logger->log(zent::Logger::Info, fmt::format("gain {} mirror {} mode {}", record.gain,
                                                        record.mirror, record.mode));
        };
        registration.userData = this;
        add(registration, zent::NumericFieldBuilder<float>()
                              .setID("gain")
                              .setLabel("Gain")
                              .setDescription("How much | more")
                              .setOffset(offsetof(Record, gain))
                              .setDefault(1.0f)
                              .useSlider(0.0f, 2.0f, "%.1f")
                              .build());
        add(registration, zent::BoolFieldBuilder()
                              .setID("mirror")
                              .setLabel("Mirror")
                              .setOffset(offsetof(Record, mirror))
                              .build());
        add(registration, zent::SelectionFieldBuilder()
                              .setID("mode")
                              .setLabel("Mode")
                              .addOptions("Calm", "Wild")
                              .setDefault("Calm")
                              .setOffset(offsetof(Record, mode))
                              .build());
    }

    void initKeyBinds(zent::KeyBinds& keyBinds) override
    {
        auto bind = std::make_unique<zent::KeyBind>();
        bind->id = "nudge";
        bind->label = "Nudge";
        bind->key = bind->defaultKey = zent::GetBindableKey(zent::Keyboard::Numpad4);
        bind->pressAction = {[](void*) { logger->log(zent::Logger::Info, "nudged"); }, this};
        bind->releaseAction = {[](void*) {}, this};
        keyBinds.add(std::move(bind));
    }

    void initEvents(zent::EventRegistry&) override {}

    const zent::PluginInfo* getInfo() override { return &info; }

    zent::PluginInfo info;

private:
    static void add(zent::ConfigRegistration& registration,
                    std::unique_ptr<zent::ConfigFieldBase> field)
    {
        field->configTypeID = registration.configTypeID;
        registration.fields.push_back(std::move(field));
    }
};

} // namespace

ZENT_PLUGIN_EXPORT zent::Plugin* CreatePlugin()
{
    return new VocabularyPlugin();
}
