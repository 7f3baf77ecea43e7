// One settings file written by more than this store: a second process, another store object,
// a person with a text editor. A save keeps what the other writer changed in every field this
// store did not change, says which fields it took, and keeps the other writer's file aside
// when both changed the same field.

#include "settings_fixture.hpp"

#include "host/settings/file_system.hpp"

#include "zent/field_builders.hpp"

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace hs {
namespace {

using zent::Logger;

class SettingsSharing : public SettingsFixture {
protected:
    struct Store {
        std::unique_ptr<zent::host::PluginSettings> settings;
        IntField* count = nullptr;
        IntField* other = nullptr;
    };

    /// A store over "<dir>/plugin.json" with the integers "count" and "other" and a float
    /// "speed" that no row changes.
    Store store()
    {
        Store s{makeSettings()};
        s.count = &addInt(*s.settings, "count", 7, offsetof(Record, count));
        s.other = &addInt(*s.settings, "other", 3, offsetof(Record, other));
        s.settings->registration().fields.push_back(
            zent::NumericFieldBuilder<float>().setID("speed").setDefault(0.5f).build());
        s.settings->load();
        return s;
    }

    /// Names of the backups beside the settings file.
    std::vector<std::string> backups()
    {
        std::vector<std::string> names;
        for (const auto& name : directoryEntries())
            if (name.find(".bad") != std::string::npos)
                names.push_back(name);
        return names;
    }
};

#if defined(__linux__)
// Played with fork, which Windows lacks.
// Two processes save 300 times each, each changing its own field every time, either taking
// turns or both at once: the file ends with each one's last value, and no backup is made, as
// no field was changed by both.
class TwoProcesses : public SettingsSharing, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoProcesses, SavingOneFileKeepEachOnesLastValue)
{
    const bool takingTurns = GetParam();
    constexpr int rounds = 300;
    writeText(dir / "plugin.json", R"({"count": 1, "other": 2})");
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const auto waitFor = [](int fd) {
        char token = 0;
        return ::read(fd, &token, 1) == 1;
    };
    const auto pass = [](int fd) {
        const char token = 't';
        return ::write(fd, &token, 1) == 1;
    };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second process: loads before the first saves, then changes "other" each round.
        Store mine = store();
        int status = pass(toParent[1]) ? 0 : 1;
        for (int round = 0; round < rounds && status == 0; ++round) {
            if (takingTurns && !waitFor(toChild[0]))
                status = 2;
            mine.other->editValue = 1000 + round;
            if (status == 0 && !mine.settings->apply())
                status = 3;
            if (takingTurns && !pass(toParent[1]))
                status = 4;
        }
        ::_exit(status);
    }

    Store mine = store();
    ASSERT_TRUE(waitFor(toParent[0]));
    for (int round = 0; round < rounds; ++round) {
        mine.count->editValue = round + 1;
        ASSERT_TRUE(mine.settings->apply()) << mine.settings->saveError();
        if (takingTurns) {
            ASSERT_TRUE(pass(toChild[1]));
            ASSERT_TRUE(waitFor(toParent[0]));
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto saved = readJson(dir / "plugin.json");
    EXPECT_EQ(saved.at("count"), rounds);
    EXPECT_EQ(saved.at("other"), 1000 + rounds - 1);
    EXPECT_EQ(backups().size(), 0u);
    EXPECT_EQ(logged(Logger::Warning, {"plugin.json", "replaced"}).size(), 0u);
    if (takingTurns) {
        // This process took the other's value each time, into its field as well.
        EXPECT_EQ(mine.other->value, 1000 + rounds - 2);
        EXPECT_EQ(logged(Logger::Warning, {"plugin.json", "\"other\"", "taken"}).size(),
                  static_cast<std::size_t>(rounds - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoProcesses, ::testing::Values(true, false), [](const auto& test) {
    return std::string(test.param ? "TakingTurns" : "AtOnce");
});
#endif // __linux__

// A save whose folder another save holds for too long (a process stopped mid-save) goes on
// without the lock and says so, instead of waiting for ever.
TEST_F(SettingsSharing, ASaveWaitsForAnotherOnlySoLong)
{
    Store mine = store();
    const zent::host::files::FolderLock other(dir);
    ASSERT_EQ(other.state(), zent::host::files::FolderLock::State::Held);
    mine.count->editValue = 5;
    ASSERT_TRUE(mine.settings->apply()) << mine.settings->saveError();
    EXPECT_EQ(readJson(dir / "plugin.json").at("count"), 5);
    EXPECT_EQ(logged(Logger::Warning, {"plugin.json", "another save", "without waiting"}).size(),
              1u);
}

struct SharingCase {
    const char* name;
    // What the other writer does after this store has loaded: another store's edits (0: none),
    // or the text a person writes with an editor.
    int theirCount;
    int theirOther;
    const char* handEdit;
    int count; ///< this store's edit of "count"; 0: none
    const char* saved;
    std::vector<std::string> taken;      ///< fields named as taken from the file
    std::vector<std::string> overridden; ///< fields both changed: this store's value won
};

class SharingTable : public SettingsSharing, public ::testing::WithParamInterface<SharingCase> {};

void PrintTo(const SharingCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(SharingTable, KeepsTheOtherWritersFieldsAndSaysWhich)
{
    const SharingCase& c = GetParam();
    const std::string original = R"({"count": 1, "other": 2, "speed": 0.5, "extra": "x"})";
    writeText(dir / "plugin.json", original);
    Store mine = store();
    if (c.handEdit != nullptr) {
        writeText(dir / "plugin.json", c.handEdit);
    } else if (c.theirCount != 0 || c.theirOther != 0) {
        Store theirs = store();
        if (c.theirCount != 0)
            theirs.count->editValue = c.theirCount;
        if (c.theirOther != 0)
            theirs.other->editValue = c.theirOther;
        ASSERT_TRUE(theirs.settings->apply());
    }
    const std::string theirs = readText(dir / "plugin.json");
    zent::host::logBook().clear();
    pluginSide().changes.clear();

    if (c.count != 0)
        mine.count->editValue = c.count;
    ASSERT_TRUE(mine.settings->apply()) << mine.settings->saveError();

    EXPECT_EQ(readJson(dir / "plugin.json"), nlohmann::json::parse(c.saved));
    const auto saved = nlohmann::json::parse(c.saved);
    // What was taken from the file is what the fields hold and what the plug-in was handed.
    // A member the field cannot take stays in the file as it is, and the field as it was.
    const int other = saved.at("other").is_number() ? saved.at("other").get<int>() : 2;
    EXPECT_EQ(mine.count->value, saved.at("count"));
    EXPECT_EQ(mine.other->value, other);
    ASSERT_EQ(pluginSide().changes.size(), 1u);
    EXPECT_EQ(pluginSide().changes[0].other, other);
    EXPECT_EQ(logged(Logger::Error, {"\"other\"", "keeps its value"}).size(),
              saved.at("other").is_number() ? 0u : 1u);
    EXPECT_FALSE(mine.settings->dirty());

    for (const auto& id : c.taken)
        EXPECT_EQ(logged(Logger::Warning, {"plugin.json", "taken", "\"" + id + "\""}).size(), 1u)
            << id;
    for (const auto& id : c.overridden)
        EXPECT_EQ(logged(Logger::Warning, {"plugin.json", "replaced", "\"" + id + "\""}).size(), 1u)
            << id;
    if (c.overridden.empty()) {
        EXPECT_EQ(backups(), std::vector<std::string>{});
    } else {
        EXPECT_EQ(backups(), std::vector<std::string>{"plugin.json.bad"});
        EXPECT_EQ(readText(dir / "plugin.json.bad"), theirs);
    }
    if (c.taken.empty() && c.overridden.empty()) {
        EXPECT_EQ(logged(Logger::Warning, {}), std::vector<std::string>{});
    }

    // The next save starts from this one: nothing is taken or kept aside again.
    zent::host::logBook().clear();
    ASSERT_TRUE(mine.settings->apply());
    EXPECT_EQ(readJson(dir / "plugin.json"), saved);
    EXPECT_EQ(logged(Logger::Warning, {}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharingTable,
    ::testing::Values(SharingCase{"NobodyElseWrote",
                                  0,
                                  0,
                                  nullptr,
                                  5,
                                  R"({"count": 5, "other": 2, "speed": 0.5, "extra": "x"})",
                                  {},
                                  {}},
                      SharingCase{"AnotherStoreChangedAFieldThisOneDidNot",
                                  0,
                                  20,
                                  nullptr,
                                  5,
                                  R"({"count": 5, "other": 20, "speed": 0.5, "extra": "x"})",
                                  {"other"},
                                  {}},
                      SharingCase{"AnotherStoreChangedBothFieldsThisOneOne",
                                  10,
                                  20,
                                  nullptr,
                                  5,
                                  R"({"count": 5, "other": 20, "speed": 0.5, "extra": "x"})",
                                  {"other"},
                                  {"count"}},
                      SharingCase{"AnotherStoreSavedTheSameValue",
                                  5,
                                  0,
                                  nullptr,
                                  5,
                                  R"({"count": 5, "other": 2, "speed": 0.5, "extra": "x"})",
                                  {},
                                  {}},
                      SharingCase{"AHandEditOfFieldsAndOtherMembers",
                                  0,
                                  0,
                                  R"({"other": 30, "count": 9, "speed": 0.5, "added": [1]})",
                                  0,
                                  R"({"count": 9, "other": 30, "speed": 0.5, "added": [1]})",
                                  {"count", "other"},
                                  {}},
                      SharingCase{"AHandEditOfAValueTheFieldCannotTake",
                                  0,
                                  0,
                                  R"({"count": 1, "other": "many", "speed": 0.5, "extra": "x"})",
                                  5,
                                  R"({"count": 5, "other": "many", "speed": 0.5, "extra": "x"})",
                                  {"other"},
                                  {}},
                      SharingCase{"AHandEditAfterThisStoreChangedTheSameField",
                                  0,
                                  0,
                                  R"({"count": 9, "other": 2, "speed": 0.5, "extra": "x"})",
                                  5,
                                  R"({"count": 5, "other": 2, "speed": 0.5, "extra": "x"})",
                                  {},
                                  {"count"}}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace hs
