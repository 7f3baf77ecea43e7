#include "host/loader/plugin_host.hpp"

#include "host/events/frame_dispatcher.hpp"
#include "host/loader/library.hpp"
#include "host/loader/loaded_modules.hpp"
#include "host/settings/settings_name.hpp"
#include "host/utf8_path.hpp"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

namespace zent::host {

namespace {

/// Destroyed right before the library is unloaded: from then on no detour leads into the
/// library's code or into any module that its unloading may take with it (a library it
/// depends on, one it opened), even a detour that the plug-in's unloading cannot remove or
/// never removes, so the game cannot reach code that is about to be unmapped.
struct DetoursLeadAway {
    explicit DetoursLeadAway(ModulesOfALoad& ofTheLoad) : modules(ofTheLoad) {}
    ModulesOfALoad& modules;
    const void* libraryCode = nullptr;
    DetoursLeadAway(const DetoursLeadAway&) = delete;
    DetoursLeadAway& operator=(const DetoursLeadAway&) = delete;
    ~DetoursLeadAway() { modules.leadDetoursAway(libraryCode); }
};

} // namespace

struct LoadedPlugin::State {
    explicit State(const std::filesystem::path& file) : library(file), detoursLeadAway(modules) {}

    void start(const Options& options);
    void reportInitStatus(const std::string& name) const;

    // Members go in the reverse of this order. The plug-in object goes first, through its
    // virtual destructor so the library's allocator frees it; then the key binds and settings
    // fields it handed over, whose destructors are code of the library; then the logger it
    // may have logged through to the last; then every detour into the library is led away from
    // it; the library is unloaded; then the detours into modules that stayed loaded lead to
    // them again. The modules loaded before the library are noted before it is opened.
    ModulesOfALoad modules;
    SharedLibrary library;
    DetoursLeadAway detoursLeadAway;
    std::optional<NamedLogger> logger;
    std::optional<PluginSettings> settings;
    KeyBinds keyBinds;
    FrameDispatcher frames;
    std::unique_ptr<Plugin> plugin;
    std::int32_t initStatus = 0;
};

void LoadedPlugin::State::start(const Options& options)
{
    const std::string file = printableText(utf8Text(library.file()));

    std::string reason;
    void* entry = library.symbol(createPluginSymbol, reason);
    if (entry == nullptr)
        throw std::runtime_error(fmt::format("Plug-in library {} has no entry point {}: {}", file,
                                             createPluginSymbol, printableText(reason)));
    const auto create = reinterpret_cast<CreatePluginFunction>(entry);
    detoursLeadAway.libraryCode = entry;

    plugin.reset(create());
    if (!plugin)
        throw std::runtime_error(
            fmt::format("{} of {} returned no plug-in", createPluginSymbol, file));

    // The name is only known from the information record, which may be asked for at any time;
    // the logger handed to init carries it.
    const PluginInfo* info = plugin->getInfo();
    if (info == nullptr)
        throw std::runtime_error(fmt::format("Plug-in in {} returned no information", file));
    const std::string name = info->name;
    // The name becomes the settings file's name; it must stay a plain file inside the folder.
    if (const auto problem = settingsNameProblem(name); problem != SettingsNameProblem::None)
        throw std::runtime_error(
            fmt::format("Plug-in in {} is named \"{}\", which cannot name its settings file: {}",
                        file, printableText(name), describe(problem)));

    logger.emplace(name);
    InitContext context;
    context.logger = &*logger;
    initStatus = plugin->init(context);
    reportInitStatus(name);

    // A failed init is reported, not fatal: the plug-in's other operations still work.
    settings.emplace(name, info->fullName, options.settingsDirectory / utf8Path(name + ".json"));
    plugin->initConfig(settings->registration());
    settings->load();
    plugin->initKeyBinds(keyBinds);
    plugin->initEvents(frames.registry());

    coreLogger().log(Logger::Info,
                     fmt::format("Plug-in {} {}.{}.{} loaded from {}", printableText(name),
                                 static_cast<unsigned>(info->version.major), info->version.minor,
                                 info->version.patch, file));
}

void LoadedPlugin::State::reportInitStatus(const std::string& pluginName) const
{
    const std::string name = printableText(pluginName);
    if (initStatus == 0)
        return;
    if (initStatus == 2) {
        coreLogger().log(Logger::Error,
                         fmt::format("Plug-in {} failed to initialise (status 2); it runs "
                                     "without its hook",
                                     name));
        return;
    }
    coreLogger().log(Logger::Error,
                     fmt::format("Plug-in {} returned the unknown status {} from init; it is "
                                 "treated as a failure",
                                 name, initStatus));
}

LoadedPlugin::LoadedPlugin(const std::filesystem::path& library, Options options)
    : ownEntryLock_(options.entryLock == nullptr ? std::make_unique<std::recursive_mutex>()
                                                 : nullptr),
      entryLock_(options.entryLock != nullptr ? options.entryLock : ownEntryLock_.get())
{
    // Opening the library runs its initialisers; a failed start tears the plug-in down and
    // unloads it again, still under the lock.
    const std::scoped_lock entry(*entryLock_);
    auto state = std::make_unique<State>(library);
    state->start(options);
    state_ = std::move(state);
}

LoadedPlugin::~LoadedPlugin()
{
    // No game frame may run the diverted function while the library that holds its
    // replacement is being unloaded.
    const std::scoped_lock entry(*entryLock_);
    state_.reset();
}

std::int32_t LoadedPlugin::initStatus() const
{
    return state_->initStatus;
}

Plugin& LoadedPlugin::plugin()
{
    return *state_->plugin;
}

const PluginInfo& LoadedPlugin::info()
{
    return *state_->plugin->getInfo();
}

PluginSettings& LoadedPlugin::settings()
{
    return *state_->settings;
}

KeyBinds& LoadedPlugin::keyBinds()
{
    return state_->keyBinds;
}

NamedLogger& LoadedPlugin::logger()
{
    return *state_->logger;
}

void LoadedPlugin::frame(double elapsed, bool blocked)
{
    const std::scoped_lock entry(*entryLock_);
    FrameEvent event;
    event.elapsed = elapsed;
    event.blocked = blocked;
    state_->frames.dispatch(event);
}

} // namespace zent::host
