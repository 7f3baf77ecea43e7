// Fuzzes the settings file: any bytes as the plug-in's settings file, loaded by the host's
// settings store with the plug-in's twelve fields declared for real.
//
// Load, save and load again in a fresh store must agree: every field's committed value and
// the record handed to the change callback, floats compared bit for bit. JSON text cannot
// hold NaN, so a NaN never appears. A stored value a field cannot hold as it stands (a number
// too large for a float loads as an infinity, which JSON cannot write) is saved back as it was
// stored, so the reload reports the same values again and nothing else.

#include "fuzz/fuzz_fields.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"
#include "settings/declarations.hpp"
#include "settings/settings_changed.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvida;

using fuzzing::require;

namespace {

constexpr std::string_view folderPrefix = "zent-settings-fuzz-";

/// Removes the folders of runs whose process is gone (a crash leaves its folder behind).
void removeStaleFolders(const std::filesystem::path& base)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(folderPrefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + folderPrefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

/// This run's folder, removed when the run ends. libFuzzer may end a run without running
/// destructors, so each input's files are removed after it too: what is left behind is an
/// empty folder, which the next run removes.
class WorkFolder {
public:
    WorkFolder()
    {
        // tmpfs when there is one: every save flushes the file to disk.
        std::filesystem::path base = "/dev/shm";
        std::error_code error;
        if (!std::filesystem::is_directory(base, error))
            base = std::filesystem::temp_directory_path();
        removeStaleFolders(base);
        path_ = base / (std::string(folderPrefix) + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~WorkFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// Removes every file of the folder.
    void clear() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(entry.path());
    }

private:
    std::filesystem::path path_;
};

/// One store with the plug-in's fields, whose change callback records every record it gets
/// and passes it on to the plug-in's own callback.
struct Store {
    Orvida plugin;
    zent::host::PluginSettings settings;
    std::vector<fuzzing::RecordState> records;

    explicit Store(const std::filesystem::path& file) : settings("zent-orvida", "Orvida", file)
    {
        declareSettings(plugin, settings.registration());
        require(settings.registration().fields.size() == 12, "twelve fields declared");
        settings.registration().userData = this;
        settings.registration().onChange = [](void* self, zent::ConfigCallbackData& data) {
            auto& store = *static_cast<Store*>(self);
            require(data.size == sizeof(InternalConfigData), "record size");
            store.records.push_back(fuzzing::stateOf(*static_cast<InternalConfigData*>(data.data)));
            onSettingsChanged(&store.plugin, data);
        };
    }
};

/// Error lines, and among them the lines of stored values a field cannot hold.
struct ErrorCount {
    std::size_t all = 0;
    std::size_t notHeld = 0;
};

/// Counts the error lines of loading `file` into `fields`. A line of a value a field cannot
/// hold is told by its whole beginning, since the text of a bad file may quote anything.
ErrorCount errorLines(const std::filesystem::path& file, const zent::ConfigRegistration& fields)
{
    std::vector<std::string> notHeldStarts;
    for (const auto& field : fields.fields)
        notHeldStarts.push_back("Settings file \"" + zent::host::printableText(file.string()) +
                                "\": field \"" + field->id + "\" cannot hold the stored value ");
    ErrorCount count;
    for (const auto& entry : zent::host::logBook().entries()) {
        if (entry.level != zent::Logger::Error)
            continue;
        ++count.all;
        for (const auto& start : notHeldStarts)
            if (entry.text.rfind(start, 0) == 0)
                ++count.notHeld;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::quietLog();
    static const WorkFolder folder;
    const std::filesystem::path& dir = folder.path();
    zent::host::logBook().clear();
    folder.clear();
    const auto file = dir / "zent-orvida.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "writing the input");
    }

    try {
        std::vector<fuzzing::FieldState> first;
        fuzzing::RecordState firstRecord;
        ErrorCount firstErrors;
        {
            Store store(file);
            store.settings.load();
            firstErrors = errorLines(file, store.settings.registration());
            require(store.records.size() == 1, "one change callback per load");
            require(!store.settings.dirty(), "a loaded store is not dirty");
            first = fuzzing::statesOf(store.settings.registration());
            firstRecord = store.records.back();
            require(firstRecord == fuzzing::recordFrom(store.settings.registration()),
                    "the record handed over holds the committed values");
            for (const auto& field : first)
                require(field.value == field.editValue && field.text == field.editText,
                        "a loaded field holds what it loaded in both values");
            require(store.settings.apply(), "saving beside the input succeeds");
            require(store.records.size() == 2 && store.records.back() == firstRecord,
                    "applying a loaded store hands over the same record");
        }

        // The saved file is an object holding every field under its id.
        std::string saved;
        {
            std::ifstream in(file, std::ios::binary);
            saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Members are written compactly: the text stays about the size of what was read, plus
        // the fields' own members.
        require(saved.size() <= 2 * size + 4096, "the saved text stays in proportion");
        const auto root = nlohmann::json::parse(saved, nullptr, false);
        require(root.is_object(), "the saved file is a JSON object");
        for (const auto& field : first) {
            const auto member = root.find(field.id);
            require(member != root.end(), "every field is saved");
            require(!member->is_null(), "no field is saved as null");
        }

        zent::host::logBook().clear();
        Store again(file);
        again.settings.load();
        require(again.records.size() == 1, "one change callback per load");
        const auto second = fuzzing::statesOf(again.settings.registration());
        require(second == first, "every field reloads as it was saved");
        require(again.records.back() == firstRecord, "the reloaded record is the same");
        const ErrorCount secondErrors = errorLines(file, again.settings.registration());
        require(secondErrors.notHeld == firstErrors.notHeld,
                "the values a field cannot hold are kept and reported again");
        require(secondErrors.all == secondErrors.notHeld, "reloading reports nothing else");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "settings_file_fuzzer: exception escaped: %s\n", error.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "settings_file_fuzzer: unknown exception escaped\n");
        std::abort();
    }
    folder.clear();
    return 0;
}
