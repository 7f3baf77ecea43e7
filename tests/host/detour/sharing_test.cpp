// Several detours of one target: created, enabled, disabled and destroyed in any order, from
// the test itself and from two libraries that are unloaded in either order, and under calling
// threads; and the target's bytes changed by someone else.

#include "zent/detour.hpp"

#include "host/detour/bypass.hpp"
#include "host/logging/log_book.hpp"

#include "code_page.hpp"
#include "detour_errors.hpp"
#include "tests/support/loaded_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using detour_test::CodePage;
using detour_test::detourErrors;
using zent::Detour;
using zent::Status;

namespace {

using Function = int(GENERATED_CALL*)(int);

// push rbp; mov rbp, rsp; lea eax, [rdi+1]; pop rbp; ret: the game's code, 1 for 0.
constexpr std::uint8_t gameCode[] = {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3};

// Read by the calling threads while the test replaces a detour.
std::array<std::atomic<Function>, 4> gTrampolines = {};

// Detour `id` calls on through its trampoline and appends its digit: the result spells the
// path of the call, the game's 1 first, then each detour from the innermost out.
template <int id> int GENERATED_CALL chained(int x)
{
    return gTrampolines[id].load(std::memory_order_relaxed)(x) * 10 + id;
}

void* chainedDetour(int id)
{
    static void* const functions[] = {nullptr, reinterpret_cast<void*>(&chained<1>),
                                      reinterpret_cast<void*>(&chained<2>),
                                      reinterpret_cast<void*>(&chained<3>)};
    return functions[id];
}

/// The result a call of the target gives with `chain` enabled, newest first.
int through(const std::vector<int>& chain)
{
    int value = 1;
    for (auto id = chain.rbegin(); id != chain.rend(); ++id)
        value = value * 10 + *id;
    return value;
}

std::string spelled(const std::vector<int>& order)
{
    std::string text;
    for (int id : order)
        text += std::to_string(id);
    return text;
}

class GameFunction {
public:
    GameFunction()
    {
        std::memcpy(page_.at(0x100), gameCode, sizeof gameCode);
        page_.protect(PROT_READ | PROT_EXEC);
    }
    [[nodiscard]] Function function() const { return reinterpret_cast<Function>(page_.at(0x100)); }
    [[nodiscard]] void* target() const { return page_.at(0x100); }
    [[nodiscard]] std::vector<std::uint8_t> bytes() const
    {
        return {page_.at(0x100), page_.at(0x100) + 16};
    }
    /// Someone else's patch: `mov eax, 99; ret` over the first bytes.
    void patchElsewhere() const
    {
        page_.protect(PROT_READ | PROT_WRITE | PROT_EXEC);
        page_.put(0x100, {0xB8, 99, 0, 0, 0, 0xC3});
        page_.protect(PROT_READ | PROT_EXEC);
    }
    void restore() const
    {
        page_.protect(PROT_READ | PROT_WRITE | PROT_EXEC);
        std::memcpy(page_.at(0x100), gameCode, sizeof gameCode);
        page_.protect(PROT_READ | PROT_EXEC);
    }

private:
    CodePage page_;
};

struct SharingCase {
    const char* name;
    int detours;
    bool disableFirst; ///< each removal disables, checks, then destroys
};

void PrintTo(const SharingCase& row, std::ostream* out)
{
    *out << row.name;
}

class DetourSharing : public testing::TestWithParam<SharingCase> {};

// Every order of creation (each enabled as it is created) against every order of removal:
// each call passes every enabled detour once, newest first, and the game's code once.
TEST_P(DetourSharing, EveryCallPassesEachEnabledDetourOnceNewestFirst)
{
    const SharingCase& row = GetParam();
    std::vector<int> creation(static_cast<std::size_t>(row.detours));
    std::iota(creation.begin(), creation.end(), 1);
    do {
        std::vector<int> removal = creation;
        std::sort(removal.begin(), removal.end());
        do {
            SCOPED_TRACE("created " + spelled(creation) + ", removed " + spelled(removal));
            GameFunction game;
            const std::vector<std::uint8_t> original = game.bytes();
            std::array<std::unique_ptr<Detour>, 4> detours;
            std::vector<int> chain;
            for (int id : creation) {
                detours[id] = std::make_unique<Detour>(game.target(), chainedDetour(id));
                ASSERT_EQ(detours[id]->create(), Status::Ok);
                gTrampolines[id] = reinterpret_cast<Function>(detours[id]->trampoline);
                ASSERT_EQ(detours[id]->enable(), Status::Ok);
                chain.insert(chain.begin(), id);
                ASSERT_EQ(game.function()(0), through(chain));
            }
            for (int id : removal) {
                const auto at = std::find(chain.begin(), chain.end(), id);
                const std::vector<int> older(at + 1, chain.end());
                chain.erase(at);
                if (row.disableFirst) {
                    ASSERT_EQ(detours[id]->disable(), Status::Ok);
                    ASSERT_EQ(game.function()(0), through(chain)) << "after disabling " << id;
                    // A call still inside it goes on to the older ones, then the game's code.
                    ASSERT_EQ(gTrampolines[id].load()(0), through(older)) << "its trampoline";
                }
                detours[id].reset();
                ASSERT_EQ(game.function()(0), through(chain)) << "after destroying " << id;
            }
            EXPECT_EQ(game.bytes(), original);
        } while (std::next_permutation(removal.begin(), removal.end()));
    } while (std::next_permutation(creation.begin(), creation.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetourSharing,
    testing::Values(SharingCase{"One", 1, false}, SharingCase{"OneDisabledFirst", 1, true},
                    SharingCase{"Two", 2, false}, SharingCase{"TwoDisabledFirst", 2, true},
                    SharingCase{"Three", 3, false}, SharingCase{"ThreeDisabledFirst", 3, true}),
    [](const auto& test) { return std::string(test.param.name); });

// The order of enabling decides, not that of creation; enabled again, a detour is newest.
TEST(DetourSharing, EnablingOrderDecidesAndAReEnabledDetourComesFirst)
{
    GameFunction game;
    std::array<std::unique_ptr<Detour>, 4> detours;
    for (int id = 1; id <= 3; ++id) {
        detours[id] = std::make_unique<Detour>(game.target(), chainedDetour(id));
        ASSERT_EQ(detours[id]->create(), Status::Ok);
        gTrampolines[id] = reinterpret_cast<Function>(detours[id]->trampoline);
    }
    EXPECT_EQ(game.function()(0), 1) << "created, not enabled";
    for (int id : {2, 3, 1})
        ASSERT_EQ(detours[id]->enable(), Status::Ok);
    EXPECT_EQ(game.function()(0), through({1, 3, 2}));
    ASSERT_EQ(detours[3]->disable(), Status::Ok);
    EXPECT_EQ(game.function()(0), through({1, 2}));
    ASSERT_EQ(detours[3]->enable(), Status::Ok);
    EXPECT_EQ(game.function()(0), through({3, 1, 2}));
    ASSERT_EQ(detours[2]->disable(), Status::Ok);
    ASSERT_EQ(detours[2]->enable(), Status::Ok);
    EXPECT_EQ(game.function()(0), through({2, 3, 1}));
}

class DetourForeignBytes : public testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
    }
    void TearDown() override { zent::host::logBook().resetSink(); }

    /// One line was logged, for `operation` refused with TargetPatchedElsewhere.
    static void toldOnce(const std::string& operation)
    {
        const std::vector<std::string> told = detourErrors();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("cannot " + operation + " (TargetPatchedElsewhere): "),
                  std::string::npos)
            << told[0];
        zent::host::logBook().clear();
    }

    static constexpr int foreign = 99; ///< what the target returns under the other patch
};

// Someone else patched the target after the host did: the host writes nothing over their
// bytes, at creation, enabling, disabling or removal, and says so.
TEST_F(DetourForeignBytes, HostWritesNothingOverThemAndSaysSo)
{
    GameFunction game;
    {
        // Created, then patched by someone else before it was enabled.
        Detour first(game.target(), chainedDetour(1));
        ASSERT_EQ(first.create(), Status::Ok);
        gTrampolines[1] = reinterpret_cast<Function>(first.trampoline);
        game.patchElsewhere();
        EXPECT_EQ(first.enable(), Status::TargetPatchedElsewhere);
        toldOnce("enable");
        EXPECT_FALSE(first.enabled());
        EXPECT_EQ(game.function()(0), foreign);
        game.restore();
        ASSERT_EQ(first.enable(), Status::Ok);
        EXPECT_EQ(game.function()(0), through({1}));

        // Patched over the host's jump: a new detour of the target is refused, disabling is
        // refused, and the detour stays enabled.
        const std::vector<std::uint8_t> hooked = game.bytes();
        game.patchElsewhere();
        const std::vector<std::uint8_t> theirs = game.bytes();
        Detour second(game.target(), chainedDetour(2));
        EXPECT_EQ(second.create(), Status::TargetPatchedElsewhere);
        EXPECT_EQ(second.trampoline, nullptr);
        toldOnce("create");
        EXPECT_EQ(first.disable(), Status::TargetPatchedElsewhere);
        toldOnce("disable");
        EXPECT_TRUE(first.enabled());
        EXPECT_EQ(game.bytes(), theirs);
        EXPECT_EQ(game.function()(0), foreign);
    }
    // Removed over their bytes: they stay as they are.
    toldOnce("remove");
    EXPECT_EQ(game.function()(0), foreign);

    // Once the game's own bytes are back, the target can be hooked again.
    game.restore();
    Detour again(game.target(), chainedDetour(3));
    ASSERT_EQ(again.create(), Status::Ok);
    gTrampolines[3] = reinterpret_cast<Function>(again.trampoline);
    ASSERT_EQ(again.enable(), Status::Ok);
    EXPECT_EQ(game.function()(0), through({3}));
}

// The calls of a target stay whole while its three detours are enabled, disabled, destroyed
// and created again under four calling threads: each result is the game's 1 followed by the
// digits of detours, and the chain is exact whenever the test looks between its changes.
TEST(DetourSharing, CallsStayWholeWhileDetoursAreToggledUnderCallingThreads)
{
    GameFunction game;
    std::array<std::unique_ptr<Detour>, 4> detours;
    std::vector<int> chain;
    auto enable = [&](int id) {
        ASSERT_EQ(detours[id]->enable(), Status::Ok);
        chain.insert(chain.begin(), id);
    };
    auto make = [&](int id) {
        detours[id] = std::make_unique<Detour>(game.target(), chainedDetour(id));
        ASSERT_EQ(detours[id]->create(), Status::Ok);
        gTrampolines[id] = reinterpret_cast<Function>(detours[id]->trampoline);
        enable(id);
    };
    for (int id = 1; id <= 3; ++id)
        make(id);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                const std::string path = std::to_string(game.function()(0));
                const bool whole = path[0] == '1' && path.size() <= 7 &&
                                   std::all_of(path.begin() + 1, path.end(), [](char digit) {
                                       return digit >= '1' && digit <= '3';
                                   });
                if (!whole)
                    ++wrong;
                ++calls;
            }
        });
    }
    auto waitForCalls = [&] {
        const long until = calls + 16;
        while (calls < until)
            std::this_thread::yield();
    };
    // Counted rounds, not time: each hold waits for every caller to be scheduled.
    for (int round = 0; round < 90; ++round) {
        const int id = 1 + round % 3;
        const bool enabled = detours[id]->enabled();
        if (enabled)
            chain.erase(std::find(chain.begin(), chain.end(), id));
        if (round % 7 == 6) {
            detours[id].reset();
            waitForCalls();
            make(id);
        } else if (enabled) {
            ASSERT_EQ(detours[id]->disable(), Status::Ok);
        } else {
            enable(id);
        }
        waitForCalls();
        ASSERT_EQ(game.function()(0), through(chain)) << "round " << round;
    }
    stop = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- detours from two libraries ------------------------------------------------------------

const char* const hookLibraries[] = {ZENT_HOOK_LIBRARY_1, ZENT_HOOK_LIBRARY_2};

bool libraryLoaded(const char* path)
{
    void* handle = test_support::holdIfLoaded(path);
    if (handle != nullptr)
        test_support::letGo(handle);
    return handle != nullptr;
}

// As the host's loader unloads a plug-in: the detours into the library are bypassed, then the
// library goes, and its detour's owner with it.
void unload(void* handle)
{
    zent::host::bypassDetoursInto(test_support::functionOf(handle, "hookInstall"));
    ASSERT_TRUE(test_support::letGo(handle));
}

class DetourLibraries : public testing::TestWithParam<int> {};

TEST_P(DetourLibraries, EachUnloadsInEitherOrderAndTheOtherKeepsWorking)
{
    const int first = GetParam();
    const int second = 1 - first;
    GameFunction game;
    const std::vector<std::uint8_t> original = game.bytes();
    void* handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        handles[i] = test_support::openLibrary(hookLibraries[i]);
        ASSERT_NE(handles[i], nullptr) << "cannot load " << hookLibraries[i];
        using Install = int (*)(void*);
        const auto install =
            reinterpret_cast<Install>(test_support::functionOf(handles[i], "hookInstall"));
        ASSERT_NE(install, nullptr);
        ASSERT_EQ(install(game.target()), 0);
    }
    EXPECT_EQ(game.function()(0), through({2, 1}));

    unload(handles[first]);
    EXPECT_FALSE(libraryLoaded(hookLibraries[first]));
    EXPECT_EQ(game.function()(0), through({second + 1}));
    unload(handles[second]);
    EXPECT_FALSE(libraryLoaded(hookLibraries[second]));
    EXPECT_EQ(game.function()(0), 1);
    EXPECT_EQ(game.bytes(), original);
}

INSTANTIATE_TEST_SUITE_P(Unload, DetourLibraries, testing::Values(0, 1), [](const auto& test) {
    return test.param == 0 ? "FirstLoadedFirst" : "SecondLoadedFirst";
});

} // namespace
