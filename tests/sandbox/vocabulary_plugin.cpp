// A plug-in that is not the camera plug-in: its own three settings fields and one key bind, so
// that the sandbox's tests can see the scenario language take its words from whichever
// plug-in is loaded. It logs every settings change and every press of its bind.
// Built a second time with VOCABULARY_HOSTILE, its name, ids and log text carry terminal
// control (ESC and the 8-bit CSI), as a plug-in may that means harm or was written carelessly.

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

#ifdef VOCABULARY_HOSTILE
// "\x9b" ends its literal before "31m", which would otherwise continue the escape.
constexpr const char* control = "\x1b[2J\x9b"
                                "31m";
// The host refuses a name with a byte below 0x20, such as ESC, but not the 8-bit CSI.
constexpr const char* nameControl = "\x9b"
                                    "31m";
#else
constexpr const char* control = "";
constexpr const char* nameControl = "";
#endif

/// `word` as this build of the plug-in names it.
std::string named(const char* word, const char* added = control)
{
    return std::string(word) + added;
}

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
        info.name = named("vocabulary-test", nameControl);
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
            logger->log(zent::Logger::Info, fmt::format("gain {} mirror {} mode {}{}", record.gain,
                                                        record.mirror, record.mode, control));
        };
        registration.userData = this;
        add(registration, zent::NumericFieldBuilder<float>()
                              .setID(named("gain"))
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
        bind->id = named("nudge");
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
