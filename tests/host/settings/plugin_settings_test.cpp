// The settings store against real files: round trips, bad files, failed saves, the change
// callback and fields that throw.

#include "settings_fixture.hpp"

#include "host/settings/atomic_file.hpp"

#include "zent/field_builders.hpp"

#include <cstddef>
#include <stdexcept>

namespace hs {
namespace {

using zent::Logger;

constexpr std::int64_t countAt = offsetof(Record, count);
constexpr std::int64_t otherAt = offsetof(Record, other);

using SettingsStore = SettingsFixture;

// A member that loads without an error but that its field does not keep as it stands is
// written back as stored, so an apply of other fields loses nothing; once the field itself is
// changed, the stored member is copied aside before it is replaced. Values a field keeps as
// they stand are saved as the field has them.
TEST_F(SettingsStore, AValueAFieldDidNotKeepIsSavedAsStoredUntilTheFieldChanges)
{
    struct Case {
        const char* contents;
        const char* field; ///< the field that did not keep its member, or nullptr
    };
    const Case cases[] = {
        {R"({"count": 5, "style": "Smooth", "speed": 0.25})", "style"},  // no such option
        {R"({"count": 5, "style": "EaseOut", "speed": 1e39})", "speed"}, // beyond the float range
        {R"({"count": 5, "style": "EaseOut", "speed": 0.1})", nullptr},  // 0.1 as a float
        {R"({"count": 5, "style": "EaseOut", "speed": 1, "extra": [1]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        writeText(dir / "plugin.json", c.contents);
        auto settings = makeSettings();
        auto& count = addInt(*settings, "count", 7, countAt);
        settings->registration().fields.push_back(zent::SelectionFieldBuilder()
                                                      .setID("style")
                                                      .addOptions("Linear", "EaseInOut", "EaseOut")
                                                      .setDefault("Linear")
                                                      .build());
        settings->registration().fields.push_back(
            zent::NumericFieldBuilder<float>().setID("speed").setDefault(0.5f).build());
        settings->load();
        EXPECT_EQ(readText(dir / "plugin.json"), c.contents) << "loading alone never writes";
        count.editValue = 6;
        ASSERT_TRUE(settings->apply());
        EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json.bad"));
        auto expected = nlohmann::json::parse(c.contents);
        expected["count"] = 6;
        if (c.field == nullptr) {
            // A kept number is saved as the float the field holds, with every digit.
            expected["speed"] = static_cast<double>(expected["speed"].get<float>());
            EXPECT_EQ(readJson(dir / "plugin.json"), expected);
            continue;
        }
        EXPECT_EQ(readJson(dir / "plugin.json"), expected);
        EXPECT_EQ(logged(Logger::Error, {std::string("\"") + c.field + "\"", "cannot hold"}).size(),
                  1u);

        // Changed to something else than what it holds now, the field's value is saved.
        for (auto& field : settings->registration().fields) {
            if (field->id != c.field)
                continue;
            if (auto* style = dynamic_cast<zent::SelectionField*>(field.get()))
                style->editValue = "EaseInOut";
            else
                field->resetToDefault();
            ASSERT_TRUE(field->isDirty());
        }
        ASSERT_TRUE(settings->apply());
        EXPECT_EQ(readJson(dir / "plugin.json.bad"), expected);
        EXPECT_NE(readJson(dir / "plugin.json").at(c.field), expected.at(c.field));
    }
}

// A field may take a value without ever being dirty: the sandbox's `set` hands it to fromJson
// and then applies. Such a value replaces the stored one the field could not hold just as an
// edit does, and a field not set keeps its stored value.
TEST_F(SettingsStore, AValueGivenThroughFromJsonReplacesAStoredValueTheFieldCouldNotHold)
{
    writeText(dir / "plugin.json", R"({"rotation_style": "Bounce", "animation_speed": 1e39})");
    const auto declare = [&] {
        auto settings = makeSettings();
        settings->registration().fields.push_back(zent::SelectionFieldBuilder()
                                                      .setID("rotation_style")
                                                      .addOptions("Linear", "EaseInOut", "EaseOut")
                                                      .setDefault("EaseInOut")
                                                      .build());
        settings->registration().fields.push_back(
            zent::NumericFieldBuilder<float>().setID("animation_speed").setDefault(0.5f).build());
        return settings;
    };
    auto settings = declare();
    settings->load();
    const auto set = [&](const std::string& id, const nlohmann::json& value) {
        for (auto& field : settings->registration().fields)
            if (field->id == id)
                field->fromJson(nlohmann::json{{id, value}});
        ASSERT_FALSE(settings->dirty());
        ASSERT_TRUE(settings->apply()) << settings->saveError();
    };
    set("rotation_style", "Linear");
    EXPECT_EQ(readJson(dir / "plugin.json"),
              nlohmann::json::parse(R"({"rotation_style": "Linear", "animation_speed": 1e39})"));
    set("animation_speed", 0.25);
    EXPECT_EQ(readJson(dir / "plugin.json"),
              nlohmann::json::parse(R"({"rotation_style": "Linear", "animation_speed": 0.25})"));
    EXPECT_EQ(readJson(dir / "plugin.json.bad"),
              nlohmann::json::parse(R"({"rotation_style": "Bounce", "animation_speed": 1e39})"));

    // The next run starts from the values set, and finds nothing it cannot hold.
    zent::host::logBook().clear();
    auto again = declare();
    again->load();
    nlohmann::json loaded = nlohmann::json::object();
    for (auto& field : again->registration().fields)
        field->toJson(loaded);
    EXPECT_EQ(loaded,
              nlohmann::json::parse(R"({"rotation_style": "Linear", "animation_speed": 0.25})"));
    EXPECT_EQ(logged(Logger::Error, {}), std::vector<std::string>{});
}

TEST_F(SettingsStore, SavedValuesLoadBackThroughTheFile)
{
    {
        auto settings = makeSettings();
        auto& count = addInt(*settings, "count", 7, countAt);
        addInt(*settings, "other", 3, otherAt);
        settings->load();
        count.editValue = 8;
        ASSERT_TRUE(settings->apply());
    }
    const auto file = dir / "plugin.json";
    EXPECT_EQ(readText(file), "{\n    \"count\": 8,\n    \"other\": 3\n}\n");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"plugin.json"}); // no .tmp left

    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    auto& other = addInt(*settings, "other", 3, otherAt);
    settings->load();
    EXPECT_EQ(count.value, 8);
    EXPECT_EQ(count.editValue, 8);
    EXPECT_EQ(other.value, 3);
    EXPECT_FALSE(settings->dirty());
    EXPECT_TRUE(zent::host::logBook().entries().empty());
}

TEST_F(SettingsStore, SavingKeepsMembersOfUnknownFields)
{
    writeText(dir / "plugin.json",
              R"({"count": 1, "retired": [1, 2, {"x": null}], "zz_later": "kept"})");
    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    settings->load();
    ASSERT_EQ(count.value, 1);
    count.editValue = 2;
    ASSERT_TRUE(settings->apply());
    EXPECT_EQ(readJson(dir / "plugin.json"),
              nlohmann::json::parse(
                  R"({"count": 2, "retired": [1, 2, {"x": null}], "zz_later": "kept"})"));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"plugin.json"});
}

TEST_F(SettingsStore, SavingCreatesTheDirectory)
{
    auto settings = makeSettings("nested/deeper/plugin.json");
    addInt(*settings, "count", 7, countAt);
    settings->load();
    ASSERT_TRUE(settings->apply());
    EXPECT_EQ(readJson(dir / "nested/deeper/plugin.json"), nlohmann::json({{"count", 7}}));
}

struct BadFile {
    const char* name;
    const char* contents;          ///< nullptr: no file
    std::vector<std::string> says; ///< parts of the one level-2 line
    std::int32_t count;            ///< what the fields hold after loading
    std::int32_t other;
    const char* saved; ///< the file after the next save
};

// Names each case by its file in test listings, instead of a dump of the struct's bytes.
void PrintTo(const BadFile& file, std::ostream* out)
{
    *out << file.name;
}

class BadSettingsFile : public SettingsFixture, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFile, IsReportedAndLosesNothing)
{
    const BadFile& bad = GetParam();
    const auto file = dir / "plugin.json";
    if (bad.contents != nullptr)
        writeText(file, bad.contents);

    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    auto& other = addInt(*settings, "other", 3, otherAt);
    settings->load();

    EXPECT_EQ(count.value, bad.count);
    EXPECT_EQ(other.value, bad.other);
    ASSERT_EQ(pluginSide().changes.size(), 1u);
    EXPECT_EQ(pluginSide().changes[0].count, bad.count);
    EXPECT_EQ(pluginSide().changes[0].other, bad.other);
    const auto errors = logged(Logger::Error, {});
    if (bad.says.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(logged(Logger::Error, bad.says), errors) << errors.front();
    }
    if (bad.contents != nullptr) { // loading alone never writes
        EXPECT_EQ(readText(file), bad.contents);
    }

    ASSERT_TRUE(settings->apply());
    EXPECT_EQ(readJson(file), nlohmann::json::parse(bad.saved));
    if (bad.contents != nullptr && !bad.says.empty()) {
        EXPECT_EQ(readText(dir / "plugin.json.bad"), bad.contents);
        EXPECT_EQ(logged(Logger::Warning, {"plugin.json.bad"}).size(), 1u);
    } else {
        EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json.bad"));
    }

    // The copy is made once: the next save writes over a file this host wrote itself.
    ASSERT_TRUE(settings->apply());
    EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json.bad-1"));
}

// Every row but the missing file holds count 7 and other 3 as its defaults.
constexpr const char* defaultsSaved = R"({"count": 7, "other": 3})";

INSTANTIATE_TEST_SUITE_P(
    Table, BadSettingsFile,
    ::testing::Values(BadFile{"Missing", nullptr, {}, 7, 3, defaultsSaved},
                      BadFile{"Empty",
                              "",
                              {"plugin.json", "not valid JSON", "parse error at line 1, column 1"},
                              7,
                              3,
                              defaultsSaved},
                      BadFile{"NotJson",
                              "{\"count\": 5,\n \"other\" 4}",
                              {"plugin.json", "not valid JSON", "parse error at line 2, column 10"},
                              7,
                              3,
                              defaultsSaved},
                      BadFile{"NotAnObject",
                              "[5, 4]",
                              {"plugin.json", "array", "not an object"},
                              7,
                              3,
                              defaultsSaved},
                      BadFile{"MemberOfWrongType",
                              R"({"count": "five", "other": 9})",
                              {"plugin.json", "\"count\"", "type must be number, but is string"},
                              7,
                              9,
                              R"({"count": 7, "other": 9})"},
                      BadFile{"UnknownMembersOnly",
                              R"({"colour": "red"})",
                              {},
                              7,
                              3,
                              R"({"colour": "red", "count": 7, "other": 3})"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SettingsStore, BackupNeverReplacesAnEarlierOne)
{
    writeText(dir / "plugin.json", "not json");
    writeText(dir / "plugin.json.bad", "older backup");
    auto settings = makeSettings();
    addInt(*settings, "count", 7, countAt);
    settings->load();
    ASSERT_TRUE(settings->apply());
    EXPECT_EQ(readText(dir / "plugin.json.bad"), "older backup");
    EXPECT_EQ(readText(dir / "plugin.json.bad-1"), "not json");
}

TEST_F(SettingsStore, FailedSaveKeepsAppliedValuesAndTheOldFile)
{
    writeText(dir / "plugin.json", R"({"count": 1})");
    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    settings->load();
    count.editValue = 5;

    const auto previous =
        zent::host::setSettingsWriter([](const std::filesystem::path&, std::string_view) {
            return zent::host::WriteResult::failure("disk full");
        });
    const bool saved = settings->apply();
    zent::host::setSettingsWriter(previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(count.value, 5);
    EXPECT_FALSE(settings->dirty());
    EXPECT_EQ(settings->saveError(), "disk full");
    EXPECT_EQ(logged(Logger::Error, {"test-plugin", "not saved", "disk full"}).size(), 1u);
    EXPECT_EQ(readText(dir / "plugin.json"), R"({"count": 1})");
    ASSERT_EQ(pluginSide().changes.size(), 2u); // the load's and the apply's
    EXPECT_EQ(pluginSide().changes[1].count, 5);

    ASSERT_TRUE(settings->apply());
    EXPECT_EQ(settings->saveError(), "");
    EXPECT_EQ(readJson(dir / "plugin.json"), nlohmann::json({{"count", 5}}));
}

zent::host::FileStep failingStep = zent::host::FileStep::Create;

std::error_code refuseTemporaries(zent::host::FileStep step, const std::filesystem::path& path)
{
    if (step == failingStep && path.filename().string().find(".tmp-") != std::string::npos)
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

// Whichever step of writing the temporary fails, the save fails naming it, the temporary is
// gone and the file keeps its old contents.
TEST_F(SettingsStore, AFailedTemporaryFailsTheSaveAndLeavesTheFile)
{
    using zent::host::FileStep;
    for (const FileStep step : {FileStep::Create, FileStep::Write, FileStep::Flush}) {
        writeText(dir / "plugin.json", R"({"count": 1})");
        auto settings = makeSettings();
        auto& count = addInt(*settings, "count", 7, countAt);
        settings->load();
        count.editValue = 5;
        failingStep = step;
        const auto previous = zent::host::setFileStepHook(&refuseTemporaries);
        const bool saved = settings->apply();
        zent::host::setFileStepHook(previous);
        EXPECT_FALSE(saved);
        EXPECT_NE(settings->saveError().find("plugin.json.tmp-"), std::string::npos)
            << settings->saveError();
        EXPECT_NE(settings->saveError().find("Permission denied"), std::string::npos)
            << settings->saveError();
        EXPECT_EQ(readText(dir / "plugin.json"), R"({"count": 1})");
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"plugin.json"});
    }
}

TEST_F(SettingsStore, FailedRenameRemovesTheTemporary)
{
    std::filesystem::create_directories(dir / "taken" / "inside");
    const auto error = zent::host::writeFileAtomically(dir / "taken", "{}\n").error();
    EXPECT_NE(error.find("rename"), std::string::npos) << error;
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
}

TEST_F(SettingsStore, ReadableFileThatIsNotAFileIsNeitherLoadedNorWrittenOver)
{
    std::filesystem::create_directories(dir / "plugin.json" / "inside");
    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    settings->load();
    EXPECT_EQ(count.value, 7);
    EXPECT_EQ(logged(Logger::Error, {"plugin.json", "not a regular file"}).size(), 1u);
    EXPECT_FALSE(settings->apply());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "plugin.json" / "inside"));
}

TEST_F(SettingsStore, EveryLoadAndApplyHandsOneFilledRecordToOnChange)
{
    writeText(dir / "plugin.json", R"({"count": 11, "other": 12})");
    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    addInt(*settings, "other", 3, otherAt);
    addInt(*settings, "unbound", 99, -1);
    settings->load();
    ASSERT_EQ(pluginSide().changes.size(), 1u);
    EXPECT_EQ(pluginSide().changes[0].count, 11);
    EXPECT_EQ(pluginSide().changes[0].other, 12);

    count.editValue = 20;
    ASSERT_TRUE(settings->apply());
    ASSERT_EQ(pluginSide().changes.size(), 2u);
    EXPECT_EQ(pluginSide().changes[1].count, 20);
    EXPECT_EQ(pluginSide().changes[1].other, 12);
    EXPECT_EQ(pluginSide().created, 2);
    EXPECT_EQ(pluginSide().destroyed, 2);
    EXPECT_EQ(pluginSide().lastDestroyHost, settings.get());

    // Edits and resets reach the plug-in only when applied.
    count.editValue = 30;
    settings->cancel();
    EXPECT_EQ(count.editValue, 20);
    settings->resetToDefaults();
    EXPECT_EQ(count.editValue, 7);
    EXPECT_EQ(count.value, 20);
    EXPECT_TRUE(settings->dirty());
    EXPECT_EQ(pluginSide().changes.size(), 2u);
}

TEST_F(SettingsStore, IncompleteRegistrationIsReportedOnceAndSkipped)
{
    auto settings = makeSettings();
    addInt(*settings, "count", 7, countAt);
    settings->registration().onChange = nullptr;
    settings->load();
    EXPECT_TRUE(settings->apply());
    EXPECT_EQ(pluginSide().created, 0);
    EXPECT_EQ(logged(Logger::Error, {"test-plugin", "change callback"}).size(), 1u);
}

/// A field whose every operation throws, as a faulty plug-in field might.
class ThrowingField : public IntField {
public:
    ThrowingField() : IntField("faulty", 0, otherAt) {}
    void applyChanges() override { throw std::runtime_error("apply broke"); }
    void toJson(nlohmann::json&) override { throw std::runtime_error("save broke"); }
    void fromJson(const nlohmann::json&) override { throw std::runtime_error("load broke"); }
    void setupCallbackData(zent::ConfigCallbackData&) override
    {
        throw std::runtime_error("record broke");
    }
};

TEST_F(SettingsStore, ExceptionsOfAFieldStayInsideAndOtherFieldsCarryOn)
{
    writeText(dir / "plugin.json", R"({"count": 2, "faulty": "old"})");
    auto settings = makeSettings();
    auto& count = addInt(*settings, "count", 7, countAt);
    settings->registration().fields.insert(settings->registration().fields.begin(),
                                           std::make_unique<ThrowingField>());
    EXPECT_NO_THROW(settings->load());
    EXPECT_EQ(count.value, 2);
    count.editValue = 4;
    bool saved = false;
    EXPECT_NO_THROW(saved = settings->apply());
    EXPECT_TRUE(saved);
    EXPECT_EQ(readJson(dir / "plugin.json"), nlohmann::json({{"count", 4}, {"faulty", "old"}}));
    ASSERT_EQ(pluginSide().changes.size(), 2u);
    EXPECT_EQ(pluginSide().changes[1].count, 4);
    for (const char* what : {"load broke", "apply broke", "save broke", "record broke"})
        EXPECT_FALSE(logged(Logger::Error, {"\"faulty\"", what}).empty()) << what;
}

} // namespace
} // namespace hs
