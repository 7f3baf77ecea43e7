// The settings file on disk in the cases that lose, misplace or invent data when handled
// carelessly: each row prepares real files in a fresh folder, loads and applies through the
// store, and checks the files and the log afterwards. The file steps are watched (and a full
// disk made) through the host's file-step seam.

#include "settings_fixture.hpp"

#include "host/settings/atomic_file.hpp"

#include "zent/field_builders.hpp"

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <functional>

namespace hs {
namespace {

using zent::Logger;
using zent::host::FileStep;

struct StepSeen {
    FileStep step;
    std::filesystem::path path;
};

/// Every file step of the case, in order, and the steps to fail as a full disk does.
std::vector<StepSeen>& stepsSeen()
{
    // The hook is handed a step and a path and nothing of the running test, so what it shares with
    // the rows lives in function-local statics. These outlast a test, which is why SetUp empties
    // them before each row.
    static std::vector<StepSeen> steps;
    return steps;
}
std::function<bool(FileStep, const std::filesystem::path&)>& diskFullAt()
{
    // Empty means that no step fails. A row sets it in its prepare half and may clear it halfway
    // through its check, as a user would who frees some space and saves again.
    static std::function<bool(FileStep, const std::filesystem::path&)> when;
    return when;
}

/// Something to do on the disk just before a step, as another program might.
std::function<void(FileStep, const std::filesystem::path&)>& beforeStep()
{
    static std::function<void(FileStep, const std::filesystem::path&)> action;
    return action;
}

// Records the step first, then lets the row act on the disk, then decides whether the step fails.
// A step that is made to fail therefore still shows in stepsSeen(), and an empty error code lets
// the step go ahead.
std::error_code watchStep(FileStep step, const std::filesystem::path& path)
{
    stepsSeen().push_back({step, path});
    // Tested before the call because an empty std::function throws when it is called, and most
    // rows leave it unset.
    if (beforeStep())
        beforeStep()(step, path);
    if (diskFullAt() && diskFullAt()(step, path))
        return std::make_error_code(std::errc::no_space_on_device);
    return {};
}

bool isBackup(const std::filesystem::path& path)
{
    // Looks at the file name alone and anywhere in it, so "plugin.json.bad" and the numbered
    // "plugin.json.bad-2" both count, while "plugin.json" and its temporaries do not.
    return path.filename().string().find(".bad") != std::string::npos;
}

/// Index of the first step `step` on `path`, or -1.
int stepIndex(FileStep step, const std::filesystem::path& path)
{
    const auto& steps = stepsSeen();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].step == step && steps[i].path == path)
            return static_cast<int>(i);
    // Lower than any real index, so in a chain of comparisons that starts with "written >= 0", a
    // step that did not happen fails its own "greater than" check.
    return -1;
}

// Puts the watched file steps on top of the plain fixture. The lambdas of the table are not
// members, so the helpers they call are made public here, and the folder is passed to them as an
// argument.
class SettingsFiles : public SettingsFixture {
public:
    // The rows of the table drive the fixture from outside.
    using SettingsFixture::directoryEntries;
    using SettingsFixture::logged;
    using SettingsFixture::readJson;
    using SettingsFixture::readText;
    using SettingsFixture::writeText;

protected:
    void SetUp() override
    {
        // The base goes first because it makes the fresh folder. The statics are emptied before
        // the hook goes in, so a row starts with no steps, no failures and no action left over
        // from the row before.
        SettingsFixture::SetUp();
        stepsSeen().clear();
        diskFullAt() = nullptr;
        beforeStep() = nullptr;
        // The earlier hook is kept and put back in TearDown, so tests outside this class run
        // without the watcher.
        previousHook = zent::host::setFileStepHook(&watchStep);
    }
    void TearDown() override
    {
        zent::host::setFileStepHook(previousHook);
        diskFullAt() = nullptr;
        SettingsFixture::TearDown();
    }

public:
    /// A store over "<dir>/plugin.json" with an integer "count" and a float "speed".
    std::unique_ptr<zent::host::PluginSettings> store()
    {
        // "count" is bound to its place in Record and starts at 7; "speed" starts at 0.5 and is
        // pushed last, which the row on the float range relies on when it takes fields.back().
        auto settings = makeSettings();
        // Points into a field that the store's registration owns. It is good while that store
        // lives, and the next call of store() points it at the new store's field.
        count = &addInt(*settings, "count", 7, offsetof(Record, count));
        settings->registration().fields.push_back(
            zent::NumericFieldBuilder<float>().setID("speed").setDefault(0.5f).build());
        return settings;
    }

    /// Loads a store, changes "count" to 5 and applies: the save every row makes.
    void loadChangeAndApply()
    {
        // The store goes away when this returns, and the field behind `count` with it, so callers
        // look at the disk afterwards and not at `count`.
        auto settings = store();
        settings->load();
        // The edit goes to editValue, as a widget would put it there; apply() is what carries it
        // over to value and to the file.
        count->editValue = 5;
        // A failed ASSERT leaves this function but not the row that called it, so the row still
        // runs its own checks and may report further failures.
        ASSERT_TRUE(settings->apply()) << settings->saveError();
    }

    IntField* count = nullptr;

private:
    zent::host::FileStepHook previousHook = nullptr;
};

// One row of the table. The two halves share the folder and the original bytes, and whatever
// prepare sets in diskFullAt() or beforeStep() is still in force when check starts.
struct FileCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    /// Writes the files of the case; returns the settings file's original bytes.
    std::function<std::string(SettingsFiles&, const std::filesystem::path& dir)> prepare;
    /// Loads, edits and applies, then checks the outcome.
    std::function<void(SettingsFiles&, const std::filesystem::path& dir, const std::string&)> check;
};

// Text nested `depth` levels deep, every level holding `width` numbers.
std::string deepMember(int depth, int width)
{
    // deepMember(2, 2) gives "[0,1,[1000,1001,0]]": each level opens a bracket and writes its
    // numbers, each with a comma after it. Up to a width of 1000 no number comes twice among the
    // levels, so a lost or moved one shows in a comparison.
    std::string text;
    for (int level = 0; level < depth; ++level) {
        text += '[';
        for (int i = 0; i < width; ++i)
            text += std::to_string(level * 1000 + i) + ",";
    }
    // The innermost level ends in a comma, and this zero gives it the value that JSON needs there.
    // The closing brackets then follow in one go.
    text += "0";
    text.append(static_cast<std::size_t>(depth), ']');
    return text;
}

std::vector<FileCase> fileCases()
{
    // GoogleTest builds the table before any fixture exists, so the lambdas must not capture a
    // test or its folder here and get both when they run.
    return
    {
        {"BackupIsFlushedWithItsFolderBeforeTheOriginalIsReplaced",
         [](SettingsFiles& t, const std::filesystem::path& dir) {
             // Starts like a settings file but does not parse, so its text would be lost for good
             // if the save replaced it without a copy.
             const std::string original = "{\"count\": 5, not json";
             t.writeText(dir / "plugin.json", original);
             return original;
         },
         [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
             auto settings = t.store();
             settings->load();
             ASSERT_TRUE(settings->apply()) << settings->saveError();
             const auto backup = dir / "plugin.json.bad";
             EXPECT_EQ(t.readText(backup), original);
             // The order matters for a power cut: the copy's bytes, then its entry in the folder,
             // have to be on the disk before the rename takes the original away. In any other
             // order a crash could leave neither the old text nor a copy of it.
             const int written = stepIndex(FileStep::Write, backup);
             const int flushed = stepIndex(FileStep::Flush, backup);
             const int folder = stepIndex(FileStep::FlushFolder, dir);
             // The rename is looked up by the name it ends at, the settings file itself, and not
             // by the temporary's name.
             const int replaced = stepIndex(FileStep::Rename, dir / "plugin.json");
             EXPECT_GE(written, 0);
             EXPECT_GT(flushed, written);
             EXPECT_GT(folder, flushed);
             EXPECT_GT(replaced, folder);
         }},
            {"AFailedBackupIsRemovedAndReportedAndTheFileIsKept",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = "not json";
                 t.writeText(dir / "plugin.json", original);
                 // Fails just the copy's write. The original was written by the fixture through a
                 // plain stream, which does not pass through the hook.
                 diskFullAt() = [](FileStep step, const std::filesystem::path& path) {
                     return step == FileStep::Write && isBackup(path);
                 };
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 auto settings = t.store();
                 settings->load();
                 // Tried three times with one store, so a failure must not be remembered as a copy
                 // already made: each attempt has to fail, say why, and log one line of its own,
                 // which makes three.
                 for (int attempt = 0; attempt < 3; ++attempt) {
                     EXPECT_FALSE(settings->apply());
                     EXPECT_NE(settings->saveError().find("No space left on device"),
                               std::string::npos)
                         << settings->saveError();
                 }
                 EXPECT_EQ(t.logged(Logger::Error, {"not saved", "plugin.json.bad"}).size(), 3u);
                 // The half-made copy has to be gone as well, or a later run could take it for a
                 // good backup.
                 EXPECT_EQ(t.directoryEntries(), std::vector<std::string>{"plugin.json"});
                 EXPECT_EQ(t.readText(dir / "plugin.json"), original);
                 // Once the disk has room, the copy is made and the save goes through.
                 diskFullAt() = nullptr;
                 ASSERT_TRUE(settings->apply()) << settings->saveError();
                 EXPECT_EQ(t.readText(dir / "plugin.json.bad"), original);
             }},
            {"SavesThatKeepFailingKeepOneBackupOfTheSameBytes",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = "not json";
                 t.writeText(dir / "plugin.json", original);
                 // The copy goes through; the settings file itself cannot be replaced.
                 diskFullAt() = [](FileStep step, const std::filesystem::path& path) {
                     // Lets the copy's write through and fails every other one, so each attempt
                     // gets past the backup and stops at the new settings file.
                     return step == FileStep::Write && !isBackup(path);
                 };
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 auto settings = t.store();
                 settings->load();
                 for (int attempt = 0; attempt < 3; ++attempt)
                     EXPECT_FALSE(settings->apply());
                 // A fresh copy per attempt would show up as further names in the folder. The
                 // names are compared in sorted order, as directoryEntries() returns them.
                 EXPECT_EQ(t.directoryEntries(),
                           (std::vector<std::string>{"plugin.json", "plugin.json.bad"}));
                 EXPECT_EQ(t.readText(dir / "plugin.json.bad"), original);
                 EXPECT_EQ(t.readText(dir / "plugin.json"), original);
                 diskFullAt() = nullptr;
                 ASSERT_TRUE(settings->apply()) << settings->saveError();
                 // The save that succeeds after three failures must also make do with the copy
                 // from the first attempt.
                 EXPECT_EQ(t.directoryEntries(),
                           (std::vector<std::string>{"plugin.json", "plugin.json.bad"}));
             }},
            {"RunsThatEachFailToSaveKeepOneBackupOfTheSameBytes",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = "not json";
                 t.writeText(dir / "plugin.json", original);
                 // An older copy of other bytes, and a gap in the numbers before a copy of these.
                 t.writeText(dir / "plugin.json.bad", "older");
                 // Looking at the first backup alone finds other bytes, and stopping at the first
                 // free number misses this one. Either way a run would add a copy that is not
                 // needed.
                 t.writeText(dir / "plugin.json.bad-2", original);
                 diskFullAt() = [](FileStep step, const std::filesystem::path& path) {
                     return step == FileStep::Write && !isBackup(path);
                 };
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 const std::vector<std::string> before{"plugin.json", "plugin.json.bad",
                                                       "plugin.json.bad-2"};
                 for (int run = 0; run < 3; ++run) {
                     // A new store each time stands for a new run of the program: nothing in
                     // memory says that a copy exists, so it has to be found on the disk.
                     auto settings = t.store();
                     settings->load();
                     EXPECT_FALSE(settings->apply());
                     EXPECT_EQ(t.directoryEntries(), before) << "run " << run;
                 }
                 EXPECT_EQ(t.readText(dir / "plugin.json.bad"), "older");
                 EXPECT_EQ(t.readText(dir / "plugin.json.bad-2"), original);
                 diskFullAt() = nullptr;
                 auto settings = t.store();
                 settings->load();
                 ASSERT_TRUE(settings->apply()) << settings->saveError();
                 EXPECT_EQ(t.directoryEntries(), before);
                 // The bad file gave no values and the row edits nothing, so what is saved are the
                 // defaults, 7 and 0.5.
                 EXPECT_EQ(t.readJson(dir / "plugin.json"),
                           nlohmann::json::parse(R"({"count": 7, "speed": 0.5})"));
             }},
            {"AFileBeyondTheSizeLimitIsRefusedAndNeverWrittenOver",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 // Valid JSON that the fields could take, one byte past the limit.
                 std::string original = R"({"count": 5, "pad": ")";
                 // The opening text is 21 bytes, so the padding brings the string to one byte
                 // under the limit and the two closing characters to one byte over it: 1048575 + 2
                 // = 1048577, the size the log line must name.
                 original.append(zent::host::maxSettingsFileSize - original.size() - 1, 'x');
                 original += "\"}";
                 t.writeText(dir / "plugin.json", original);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 auto settings = t.store();
                 settings->load();
                 // The file says 5, so a 7 shows that nothing was taken from it and the default
                 // stands.
                 EXPECT_EQ(t.count->value, 7);
                 EXPECT_EQ(
                     t.logged(Logger::Error, {"plugin.json", "1048577 bytes", "1 MiB", "defaults"})
                         .size(),
                     1u);
                 t.count->editValue = 6;
                 // Twice, so that the first refusal does not open the way for the second. No
                 // backup is expected either, since the file stays where it is.
                 for (int attempt = 0; attempt < 2; ++attempt) {
                     EXPECT_FALSE(settings->apply());
                     EXPECT_NE(settings->saveError().find("larger than 1 MiB"), std::string::npos)
                         << settings->saveError();
                 }
                 EXPECT_EQ(t.count->value, 6) << "the edit still applies";
                 // Compared whole, not printed: a mebibyte of text would bury the report.
                 EXPECT_TRUE(t.readText(dir / "plugin.json") == original);
                 EXPECT_EQ(t.directoryEntries(), std::vector<std::string>{"plugin.json"});

                 // At the limit, the file loads. Written back with a member more, it would pass the
                 // limit, so it is not: the host writes no file it would refuse to read.
                 std::string atLimit = original;
                 // Takes out the last padding character, the one before the closing quote and
                 // brace. The text stays valid JSON and is now exactly 1048576 bytes.
                 atLimit.erase(atLimit.size() - 3, 1);
                 t.writeText(dir / "plugin.json", atLimit);
                 // The refusal of the larger file is still in the log and would otherwise fail the
                 // check below that no error was logged.
                 zent::host::logBook().clear();
                 auto again = t.store();
                 again->load();
                 EXPECT_EQ(t.count->value, 5);
                 EXPECT_EQ(t.logged(Logger::Error, {}), std::vector<std::string>{});
                 // Saving adds "speed" with its default. Even if the three spaces of the original
                 // were dropped, the shortest form of the new member, a comma and "speed":0.5,
                 // takes 12 bytes and so passes the limit by 9.
                 EXPECT_FALSE(again->apply());
                 EXPECT_NE(again->saveError().find("would be larger than 1 MiB"), std::string::npos)
                     << again->saveError();
                 EXPECT_TRUE(t.readText(dir / "plugin.json") == atLimit);
                 EXPECT_EQ(t.directoryEntries(), std::vector<std::string>{"plugin.json"});
             }},
            {"ASymbolicLinkIsKeptAndItsTargetReplacedInItsOwnFolder",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = R"({"count": 1, "kept": true})";
                 std::filesystem::create_directory(dir / "elsewhere");
                 t.writeText(dir / "elsewhere" / "real.json", original);
                 // The link is relative, so it is resolved from the folder that holds it. A store
                 // that replaced the link by name would leave a plain file here and the old data
                 // in "elsewhere".
                 std::filesystem::create_symlink("elsewhere/real.json", dir / "plugin.json");
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string&) {
                 t.loadChangeAndApply();
                 EXPECT_TRUE(std::filesystem::is_symlink(dir / "plugin.json"));
                 EXPECT_EQ(std::filesystem::read_symlink(dir / "plugin.json"),
                           "elsewhere/real.json");
                 // "kept" belongs to no field and must survive the save, while "speed" was absent
                 // and arrives with its default.
                 EXPECT_EQ(t.readJson(dir / "elsewhere" / "real.json"),
                           nlohmann::json::parse(R"({"count": 5, "kept": true, "speed": 0.5})"));
                 EXPECT_EQ(t.directoryEntries(),
                           (std::vector<std::string>{"elsewhere", "plugin.json"}));
                 // directoryEntries() does not look into subfolders, so this one is counted by
                 // itself: one entry means that neither a temporary nor a backup stayed beside the
                 // target.
                 EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "elsewhere"),
                                         std::filesystem::directory_iterator()),
                           1);
             }},
#if defined(_WIN32)
            // Windows keeps a file's protection in its attributes and its access list.
            {"TheFilesAttributesAndAccessListAreKept",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = R"({"count": 1})";
                 t.writeText(dir / "plugin.json", original);
                 EXPECT_NE(SetFileAttributesW((dir / "plugin.json").c_str(), FILE_ATTRIBUTE_HIDDEN),
                           0);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string&) {
                 t.loadChangeAndApply();
                 const DWORD attributes = GetFileAttributesW((dir / "plugin.json").c_str());
                 // The error value has every bit set, so without this check a failed call would
                 // pass the test for the hidden bit.
                 ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
                 EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
                 EXPECT_EQ(t.readJson(dir / "plugin.json").at("count"), 5);
             }},
#else
            {"TheFilesModeIsKept",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = R"({"count": 1})";
                 t.writeText(dir / "plugin.json", original);
                 // Neither what a new file gets (0644 under the usual umask) nor the 0600 that
                 // the store gives a temporary that stands in for an existing file.
                 ::chmod((dir / "plugin.json").c_str(), 0640);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string&) {
                 t.loadChangeAndApply();
                 struct stat saved {};
                 ASSERT_EQ(::stat((dir / "plugin.json").c_str(), &saved), 0);
                 // The mask drops the file type bits that st_mode also carries and keeps the
                 // permissions with the set-id and sticky bits.
                 EXPECT_EQ(saved.st_mode & 07777, 0640u);
                 EXPECT_EQ(t.readJson(dir / "plugin.json").at("count"), 5);
             }},
#endif
            {"AHardLinkPlantedAtTheTemporarysNameIsNotWrittenThrough",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original = R"({"count": 1})";
                 t.writeText(dir / "plugin.json", original);
                 t.writeText(dir / "other-file", "someone else's bytes");
                 // Planted at the very name the store is about to create, the moment before.
                 beforeStep() = [dir, planted = false](FileStep step,
                                                       const std::filesystem::path& path) mutable {
                     // Acts once, on the first file created directly in the folder. Planting at
                     // every name would leave the store no free name to move on to.
                     if (planted || step != FileStep::Create || path.parent_path() != dir)
                         return;
                     // A hard link is a second name for the same bytes, so opening it for writing
                     // would change "other-file", and the check on that file's text would show it.
                     std::filesystem::create_hard_link(dir / "other-file", path);
                     planted = true;
                 };
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string&) {
                 t.loadChangeAndApply();
                 EXPECT_EQ(t.readText(dir / "other-file"), "someone else's bytes");
                 EXPECT_EQ(t.readJson(dir / "plugin.json").at("count"), 5);
                 const auto entries = t.directoryEntries();
                 // The store's own temporary has become "plugin.json" by the rename. The planted
                 // link is not the store's to remove, so it stays as the third entry.
                 ASSERT_EQ(entries.size(), 3u);
                 EXPECT_EQ(entries[0], "other-file");
                 EXPECT_EQ(entries[1], "plugin.json");
                 EXPECT_EQ(entries[2].rfind("plugin.json.tmp", 0), 0u) << entries[2]; // the link
             }},
            {"ANumberBeyondTheFloatRangeIsReportedAndSavedAsStored",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 // The largest float is about 3.4e38, so 1e39 fits the double that the JSON
                 // library reads but not the field.
                 const std::string original = R"({"count": 1, "speed": 1e39})";
                 t.writeText(dir / "plugin.json", original);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string&) {
                 auto settings = t.store();
                 settings->load();
                 EXPECT_EQ(t.logged(Logger::Error, {"plugin.json", "\"speed\"", "1e+39"}).size(),
                           1u);
                 t.count->editValue = 5;
                 ASSERT_TRUE(settings->apply()) << settings->saveError();
                 // Only "count" was edited. The stored number has to go back as it was, neither
                 // clamped nor replaced by the field's default of 0.5.
                 EXPECT_EQ(t.readJson(dir / "plugin.json"),
                           nlohmann::json::parse(R"({"count": 5, "speed": 1e39})"));
                 EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json.bad"));

                 // The host's own file is not taken for a bad one the next time.
                 zent::host::logBook().clear();
                 auto again = t.store();
                 again->load();
                 EXPECT_EQ(t.count->value, 5);
                 EXPECT_EQ(t.logged(Logger::Error, {"\"speed\"", "1e+39"}).size(), 1u);
                 ASSERT_TRUE(again->apply());
                 EXPECT_EQ(t.directoryEntries(), std::vector<std::string>{"plugin.json"});

                 // Once the field is changed, its new value replaces the stored one, which is kept
                 // aside first.
                 auto& speed = *again->registration().fields.back();
                 // From here on the field has a value of its own to save, so the number in the
                 // file would be lost; that is why a backup appears now and not at the earlier
                 // saves.
                 speed.resetToDefault();
                 ASSERT_TRUE(again->apply());
                 EXPECT_EQ(t.readJson(dir / "plugin.json").at("speed"), 0.5);
                 EXPECT_EQ(t.readJson(dir / "plugin.json.bad").at("speed"), 1e39);
             }},
            {"DuplicatedMembersAreReportedAndTheFileBackedUp",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 // Repeats one member that a field reads and one inside an unknown object, so both
                 // have to be noticed, not just the names the fields know.
                 const std::string original =
                     R"({"speed": 0.25, "count": 2, "speed": 3, "extra": {"a": 1, "a": 2}})";
                 t.writeText(dir / "plugin.json", original);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 auto settings = t.store();
                 settings->load();
                 EXPECT_EQ(
                     t.logged(Logger::Error, {"plugin.json", "\"speed\"", "more than once"}).size(),
                     1u);
                 EXPECT_EQ(
                     t.logged(Logger::Error, {"plugin.json", "\"a\"", "more than once"}).size(),
                     1u);
                 ASSERT_TRUE(settings->apply()) << settings->saveError();
                 EXPECT_EQ(t.readText(dir / "plugin.json.bad"), original);
                 // The last of each pair is the one that counts: 3 over 0.25, and 2 over 1. The
                 // earlier ones survive in the backup alone.
                 EXPECT_EQ(t.readJson(dir / "plugin.json"),
                           nlohmann::json::parse(R"({"speed": 3, "count": 2, "extra": {"a": 2}})"));
             }},
            {"UnknownMembersAreWrittenBackCompactly",
             [](SettingsFiles& t, const std::filesystem::path& dir) {
                 const std::string original =
                     "{\"count\": 1, \"deep\": " + deepMember(127, 300) + "}";
                 t.writeText(dir / "plugin.json", original);
                 return original;
             },
             [](SettingsFiles& t, const std::filesystem::path& dir, const std::string& original) {
                 t.loadChangeAndApply();
                 const std::string saved = t.readText(dir / "plugin.json");
                 // Leaves room for the added "speed" and for modest changes in spacing, but not
                 // for indentation that grows with the depth.
                 EXPECT_LE(saved.size(), 2 * original.size() + 100)
                     << original.size() << " bytes read";
                 EXPECT_EQ(nlohmann::json::parse(saved).at("deep"),
                           nlohmann::json::parse(original).at("deep"));
                 EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json.bad"));
             }},
    };
}

// GoogleTest finds this by the argument's namespace and uses it to print the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const FileCase& fileCase, std::ostream* out)
{
    *out << fileCase.name;
}

class SettingsFileCase : public SettingsFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileCase, LosesNothingAndInventsNothing)
{
    // SetUp has run by now, so the folder exists and the steps are being watched before the row
    // prepares its files.
    const std::string original = GetParam().prepare(*this, dir);
    GetParam().check(*this, dir, original);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsFileCase, ::testing::ValuesIn(fileCases()),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace hs
