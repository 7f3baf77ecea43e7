// How often each operation holds the other threads or reads the memory map, counted through
// the detour's own seam, and what outlives a destroyed detour: its trampoline, parked until a
// hold shows that no thread is inside it or can return into it.

#include "zent/detour.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/detour/trampoline_memory.hpp"

#include "code_page.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using detour_test::CodePage;
using zent::Detour;
using zent::Status;
using zent::host::TrampolineMemory;
using zent::host::trampolineMemory;
using zent::host::os::Call;

namespace {

using Function = int(GENERATED_CALL*)(int);

std::atomic<int> gHolds{0};
std::atomic<int> gMapReads{0};

bool countCalls(Call call)
{
    if (call == Call::HoldThreads)
        gHolds.fetch_add(1);
    if (call == Call::ReadMaps)
        gMapReads.fetch_add(1);
    return false;
}

std::atomic<Function> gTrampoline{nullptr};

int GENERATED_CALL plusOne(int x)
{
    return gTrampoline.load()(x) + 1;
}

// A helper that a caller can be kept inside.
std::atomic<bool> gInside{false};
std::atomic<bool> gLetGo{true};

int GENERATED_CALL slowTriple(int x)
{
    gInside = true;
    while (!gLetGo)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    gInside = false;
    return 3 * x;
}

constexpr std::size_t targetOffset = 0x100;
constexpr std::size_t helperOffset = 0x400;

/// Two functions in one page: `plain` (x + 1) and `calling`, whose first bytes, the ones a
/// patch replaces, hold a call: sub rsp, 0x28; call helper (3x, through slowTriple); add rsp,
/// 0x28; ret.
class GameCode {
public:
    GameCode()
    {
        page_.put(targetOffset, {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3});
        page_.putCallingFunction(callingOffset, helperOffset,
                                 reinterpret_cast<const void*>(&slowTriple));
        page_.protect(PROT_READ | PROT_EXEC);
    }
    [[nodiscard]] void* plain() const { return page_.at(targetOffset); }
    [[nodiscard]] void* calling() const { return page_.at(callingOffset); }
    [[nodiscard]] Function callingFunction() const
    {
        return reinterpret_cast<Function>(page_.at(callingOffset));
    }

private:
    static constexpr std::size_t callingOffset = 0x200;
    CodePage page_;
};

class DetourLifetime : public testing::Test {
protected:
    void SetUp() override
    {
        flushParked();
        zent::host::os::setFaultFilter(&countCalls);
    }
    void TearDown() override { zent::host::os::setFaultFilter(nullptr); }

    /// One hold, so that trampolines parked by earlier tests go first.
    void flushParked() const
    {
        Detour scratch(code_.plain(), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(scratch.create(), Status::Ok);
        ASSERT_EQ(scratch.enable(), Status::Ok);
    }

    GameCode code_;
};

struct Step {
    const char* what;
    int holds;
    int mapReads;
};

// At most one hold per enable and per disable, none at creation or destruction; the memory map
// read once by the creation that first meets a target, and never where its answer is known.
TEST_F(DetourLifetime, EachOperationHoldsAtMostOnceAndReadsTheMapOnlyWhenItMustKnow)
{
    std::unique_ptr<Detour> first =
        std::make_unique<Detour>(code_.plain(), reinterpret_cast<void*>(&plusOne));
    std::unique_ptr<Detour> second =
        std::make_unique<Detour>(code_.plain(), reinterpret_cast<void*>(&plusOne));
    const std::vector<std::pair<Step, std::function<Status()>>> steps = {
        {{"create the first", 0, 1}, [&] { return first->create(); }},
        {{"enable the first: the jump is written", 1, 0}, [&] { return first->enable(); }},
        {{"create a second of the same target", 0, 0}, [&] { return second->create(); }},
        {{"enable the second: linked in", 0, 0}, [&] { return second->enable(); }},
        {{"disable the first: linked out", 0, 0}, [&] { return first->disable(); }},
        {{"disable the second: the bytes go back", 1, 0}, [&] { return second->disable(); }},
        {{"destroy the first, disabled", 0, 0},
         [&] {
             first.reset();
             return Status::Ok;
         }},
        {{"enable the second again", 1, 0}, [&] { return second->enable(); }},
        {{"destroy the second, enabled", 1, 0}, [&] {
             second.reset();
             return Status::Ok;
         }}};
    for (const auto& [step, run] : steps) {
        gHolds = 0;
        gMapReads = 0;
        ASSERT_EQ(run(), Status::Ok) << step.what;
        EXPECT_EQ(gHolds.load(), step.holds) << step.what;
        EXPECT_EQ(gMapReads.load(), step.mapReads) << step.what;
    }
}

// A caller is inside the function that the trampoline's copied call called when its detour
// is destroyed: the trampoline stays, through holds, until the caller has returned through it;
// the next hold frees it.
TEST_F(DetourLifetime, TrampolineACallerCanReturnIntoIsFreedByTheFirstHoldAfterItLeft)
{
    const TrampolineMemory before = trampolineMemory();
    gLetGo = false;
    std::atomic<int> result{0};
    std::thread caller;
    {
        Detour detour(code_.calling(), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        caller = std::thread([&] { result = code_.callingFunction()(5); });
        while (!gInside)
            std::this_thread::yield();
    }
    EXPECT_EQ(trampolineMemory().parked, before.parked + 1);
    {
        // A hold while the caller is still inside.
        Detour other(code_.plain(), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(other.create(), Status::Ok);
        ASSERT_EQ(other.enable(), Status::Ok);
        ASSERT_EQ(other.disable(), Status::Ok);
        EXPECT_EQ(trampolineMemory().parked, before.parked + 1);
    }
    gLetGo = true;
    caller.join();
    EXPECT_EQ(result.load(), 16);
    EXPECT_EQ(code_.callingFunction()(5), 15);
    flushParked();
    const TrampolineMemory after = trampolineMemory();
    EXPECT_EQ(after.parked, before.parked);
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.blocks, before.blocks);
}

// Create, enable, disable and destroy, again and again, with a call in the replaced bytes:
// what outlives each detour is freed by the next cycle's hold, so nothing grows.
TEST_F(DetourLifetime, CyclesLeaveNothingBehindThatGrows)
{
    auto cycle = [&] {
        Detour detour(code_.calling(), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        ASSERT_EQ(code_.callingFunction()(5), 16);
        ASSERT_EQ(detour.disable(), Status::Ok);
    };
    cycle();
    const TrampolineMemory first = trampolineMemory();
    const std::size_t mappings = detour_test::executableMappingCount();
    EXPECT_LE(first.parked, 1u) << "at most the last cycle's, until the next hold";
    for (int i = 0; i < 300; ++i)
        cycle();
    EXPECT_EQ(detour_test::executableMappingCount(), mappings);
    const TrampolineMemory last = trampolineMemory();
    EXPECT_EQ(last.parked, first.parked);
    EXPECT_EQ(last.slots, first.slots);
    EXPECT_EQ(last.blocks, first.blocks);
}

} // namespace
