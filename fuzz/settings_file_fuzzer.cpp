// Fuzzes the settings file: any bytes as the plug-in's settings file, loaded by the host's
// settings store with the plug-in's twelve fields declared for real.
//
// Load, save and load again in a fresh store must agree: every field's committed value and
// the record handed to the change callback, floats compared bit for bit. JSON text cannot
// hold NaN, so a NaN never appears; a number too large for a float loads as an infinity,
// which JSON cannot write either: the library saves it as null, and the next load keeps that
// field's default and says so. That one difference is expected and checked as such.

#include "fuzz/fuzz_fields.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"
#include "settings/declarations.hpp"
#include "settings/settings_changed.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvida;

using fuzzing::require;

namespace {

std::filesystem::path workDirectory()
{
    // tmpfs when there is one: every save flushes the file to disk.
    std::filesystem::path base = "/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(base, error))
        base = std::filesystem::temp_directory_path();
    auto dir = base / ("zent-settings-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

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

std::size_t errorLines()
{
    std::size_t count = 0;
    for (const auto& entry : zent::host::logBook().entries())
        count += entry.level == zent::Logger::Error ? 1 : 0;
    return count;
}

float asFloat(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::quietLog();
    static const std::filesystem::path dir = workDirectory();
    zent::host::logBook().clear();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
    const auto file = dir / "zent-orvida.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "writing the input");
    }

    try {
        std::vector<fuzzing::FieldState> first;
        fuzzing::RecordState firstRecord;
        {
            Store store(file);
            store.settings.load();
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
        // Each byte read gives at most two indented lines in the text written: a file whose
        // depth made the text grow with its square is not written back as it stands.
        require(saved.size() <= 1100 * (size + 1) + 65536, "the saved text stays in proportion");
        const auto root = nlohmann::json::parse(saved, nullptr, false);
        require(root.is_object(), "the saved file is a JSON object");
        std::size_t infinities = 0;
        for (const auto& field : first) {
            const auto member = root.find(field.id);
            require(member != root.end(), "every field is saved");
            if (field.kind == fuzzing::FieldKind::Numeric && std::isinf(asFloat(field.value))) {
                require(member->is_null(), "an infinity is saved as null");
                ++infinities;
            }
        }

        zent::host::logBook().clear();
        Store again(file);
        again.settings.load();
        require(again.records.size() == 1, "one change callback per load");
        const auto second = fuzzing::statesOf(again.settings.registration());
        require(second.size() == first.size(), "same fields");
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (first[i].kind == fuzzing::FieldKind::Numeric && std::isinf(asFloat(first[i].value)))
                require(second[i].value == second[i].defaultValue,
                        "a saved infinity reloads as the default");
            else
                require(second[i] == first[i], "a field reloads as it was saved");
        }
        if (infinities == 0)
            require(again.records.back() == firstRecord, "the reloaded record is the same");
        // One line for each member the file could not give back, nothing else.
        require(errorLines() == infinities, "reloading a saved file reports no error");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "settings_file_fuzzer: exception escaped: %s\n", error.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "settings_file_fuzzer: unknown exception escaped\n");
        std::abort();
    }
    return 0;
}
