// A small plug-in for the loader's tests. It writes every call the host makes into the file
// named by ZENT_TEST_JOURNAL, one line each, including the destruction of everything it
// handed over and the unloading of its library. ZENT_TEST_INIT_STATUS sets init's result,
// ZENT_TEST_PLUGIN_NAME its name.

#include "zent/config_registration.hpp"
#include "zent/events.hpp"
#include "zent/export.hpp"
#include "zent/keybinds.hpp"
#include "zent/plugin.hpp"
#include "zent/type_id.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void journal(const std::string& line)
{
    const char* path = std::getenv("ZENT_TEST_JOURNAL");
    if (path == nullptr)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

struct LibraryLifetime {
    LibraryLifetime() { journal("load"); }
    ~LibraryLifetime() { journal("unload"); }
} lifetime;

struct TestRecord {
    std::int32_t value;
};

class TestField final : public zent::ConfigFieldBase {
public:
    ~TestField() override { journal("~field"); }
    void applyChanges() override {}
    void cancelChanges() override {}
    void resetToDefault() override { value = 1; }
    bool canResetToDefault() override { return value != 1; }
    bool isDirty() const override { return false; }
    void imguiRender() override {}
    void toJson(nlohmann::json& json) override { json[id] = value; }
    void fromJson(const nlohmann::json& json) override
    {
        if (auto found = json.find(id); found != json.end())
            value = found->get<std::int32_t>();
    }
    void setupCallbackData(zent::ConfigCallbackData& data) override
    {
        if (offset >= 0 && static_cast<std::uint64_t>(offset) + sizeof value <= data.size)
            std::memcpy(static_cast<char*>(data.data) + offset, &value, sizeof value);
    }

    std::int32_t value = 1;
};

class TestBind final : public zent::KeyBind {
public:
    ~TestBind() override { journal("~bind"); }
};

class TestPlugin final : public zent::Plugin {
public:
    TestPlugin()
    {
        const char* name = std::getenv("ZENT_TEST_PLUGIN_NAME");
        info.name = name != nullptr ? name : "test-plugin";
        info.fullName = "Test Plug-in";
        info.version = {3, 1, 4};
        journal("create");
    }
    ~TestPlugin() override { journal("~plugin"); }

    std::int32_t init(zent::InitContext& context) override
    {
        journal("init");
        context.logger->log(zent::Logger::Info, "hello from init");
        const char* status = std::getenv("ZENT_TEST_INIT_STATUS");
        return status != nullptr ? std::atoi(status) : 0;
    }

    void initConfig(zent::ConfigRegistration& registration) override
    {
        journal("initConfig");
        registration.dataSize = sizeof(TestRecord);
        registration.configTypeID = zent::TypeID<TestRecord>();
        registration.createRecord = []() -> void* { return new TestRecord{}; };
        registration.destroyRecord = [](void*, void* record) {
            delete static_cast<TestRecord*>(record);
        };
        registration.onChange = [](void*, zent::ConfigCallbackData& data) {
            journal("onChange " + std::to_string(static_cast<TestRecord*>(data.data)->value));
        };
        registration.userData = this;
        auto field = std::make_unique<TestField>();
        field->configTypeID = registration.configTypeID;
        field->id = "value";
        field->label = "Value";
        field->offset = offsetof(TestRecord, value);
        registration.fields.push_back(std::move(field));
    }

    void initKeyBinds(zent::KeyBinds& keyBinds) override
    {
        journal("initKeyBinds");
        auto bind = std::make_unique<TestBind>();
        bind->id = "test_bind";
        bind->key = bind->defaultKey = zent::GetBindableKey(zent::Keyboard::Numpad4);
        bind->pressAction = {[](void*) { journal("press"); }, this};
        bind->releaseAction = {[](void*) { journal("release"); }, this};
        keyBinds.add(std::move(bind));
    }

    void initEvents(zent::EventRegistry& events) override
    {
        journal("initEvents");
        // Like plug-ins written for older hosts: the same entry in both lists.
        const zent::EventCallback entry{&onFrame, this};
        events.frameCallbacks->push_back(entry);
        events.legacyFrameCallbacks.push_back(entry);
    }

    const zent::PluginInfo* getInfo() override { return &info; }

    static void onFrame(void*, const zent::FrameEvent& event)
    {
        journal("frame " + std::to_string(event.elapsed) + (event.blocked ? " blocked" : ""));
    }

    zent::PluginInfo info;
};

} // namespace

#if !defined(ZENT_TEST_NO_ENTRY)
ZENT_PLUGIN_EXPORT zent::Plugin* CreatePlugin()
{
    return new TestPlugin();
}
#endif
