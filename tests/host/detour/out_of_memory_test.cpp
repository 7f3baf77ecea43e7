// Removals that meet a full heap: whatever allocation fails, the process goes on, the game's
// bytes and the registry agree, and nothing is left behind for good.

#include "zent/detour.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/detour/trampoline_memory.hpp"

#include "code_page.hpp"
#include "tests/support/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using detour_test::CodePage;
using zent::Detour;
using zent::Status;
using zent::host::trampolineMemory;
using zent::host::os::Call;

namespace {

using Function = int(GENERATED_CALL*)(int);

std::atomic<Function> gTrampoline{nullptr};

int GENERATED_CALL plusOne(int x)
{
    return gTrampoline.load()(x) + 1;
}

int GENERATED_CALL triple(int x)
{
    return 3 * x;
}

constexpr std::size_t plainOffset = 0x100;
constexpr std::size_t callingOffset = 0x200;
constexpr std::size_t helperOffset = 0x400;

/// `plain` (x + 1), and `calling` (3x), whose replaced bytes hold a call.
class DetourOutOfMemory : public testing::Test {
protected:
    DetourOutOfMemory()
    {
        page_.put(plainOffset, {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3});
        page_.putCallingFunction(callingOffset, helperOffset,
                                 reinterpret_cast<const void*>(&triple));
        page_.protect(PROT_READ | PROT_EXEC);
    }
    void TearDown() override
    {
        failOperatorNewAt(-1);
        zent::host::os::setFaultFilter(nullptr);
    }

    [[nodiscard]] Function function(std::size_t offset) const
    {
        return reinterpret_cast<Function>(page_.at(offset));
    }
    /// One hold, which frees every parked trampoline that no thread is inside.
    void hold() const
    {
        Detour scratch(page_.at(plainOffset), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(scratch.create(), Status::Ok);
        ASSERT_EQ(scratch.enable(), Status::Ok);
    }

    CodePage page_;
};

// The removal of an enabled detour whose replaced bytes hold a call reads the memory map to
// look at the threads' stacks: with no memory for it, the trampoline waits for a later hold.
TEST_F(DetourOutOfMemory, DestroyingWhenEveryAllocationFromSomePointOnFailsPutsTheBytesBack)
{
    hold();
    const zent::host::TrampolineMemory before = trampolineMemory();
    for (long long failing = 0; failing < 12; ++failing) {
        auto detour =
            std::make_unique<Detour>(page_.at(callingOffset), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(detour->create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour->trampoline);
        // Not called through here: a return address into the trampoline left on this
        // thread's stack would keep it, rightly, from being freed.
        ASSERT_EQ(detour->enable(), Status::Ok);
        failOperatorNewAt(failing);
        detour.reset();
        failOperatorNewAt(-1);
        EXPECT_EQ(function(callingOffset)(5), 15) << "failing allocation " << failing;
    }
    hold();
    const zent::host::TrampolineMemory after = trampolineMemory();
    EXPECT_EQ(after.parked, before.parked);
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.blocks, before.blocks);
}

std::atomic<int> gProtects{0};

bool refuseSecondProtect(Call call)
{
    return call == Call::Protect && gProtects.fetch_add(1) == 1;
}

// The game's bytes went back, but the page's protection did not, and there is no memory to say
// why: the detour is disabled all the same, and can be enabled and disabled again.
TEST_F(DetourOutOfMemory, ADisableThatWroteTheBytesCountsAsDoneWhateverFailedAfter)
{
    Detour detour(page_.at(plainOffset), reinterpret_cast<void*>(&plusOne));
    ASSERT_EQ(detour.create(), Status::Ok);
    gTrampoline = reinterpret_cast<Function>(detour.trampoline);
    ASSERT_EQ(detour.enable(), Status::Ok);
    ASSERT_EQ(function(plainOffset)(5), 7);
    gProtects = 0;
    zent::host::os::setFaultFilter(&refuseSecondProtect);
    failOperatorNewAt(0);
    EXPECT_NE(detour.disable(), Status::Ok);
    failOperatorNewAt(-1);
    zent::host::os::setFaultFilter(nullptr);
    EXPECT_EQ(function(plainOffset)(5), 6);
    EXPECT_FALSE(detour.enabled());
    ASSERT_EQ(detour.enable(), Status::Ok);
    EXPECT_EQ(function(plainOffset)(5), 7);
    EXPECT_EQ(detour.disable(), Status::Ok);
    EXPECT_EQ(function(plainOffset)(5), 6);
}

} // namespace
