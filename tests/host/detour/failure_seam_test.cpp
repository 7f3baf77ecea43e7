// zent::Detour when the system refuses it: its system calls made to fail through the host's
// fault seam while it creates, enables, disables and removes a detour of generated code.

#include "zent/detour.hpp"

#include "host/detour/detour_log.hpp"
#include "host/detour/fault_seam.hpp"
#include "host/detour/trampoline_memory.hpp"
#include "host/logging/log_book.hpp"

#include "detour_errors.hpp"
#include "generated_code.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

using detour_test::detourErrors;
using detour_test::Function;
using detour_test::GeneratedCode;
using detour_test::gTrampoline;
using detour_test::hexAddress;
using detour_test::mappedPermissions;
using detour_test::plainPrologue;
using detour_test::snapshot;
using detour_test::tenfold;
using zent::Detour;
using zent::Status;

namespace {

std::atomic<int> gFailing{-1};
std::atomic<int> gHoldAsks{0};

bool failSelected(zent::host::os::Call call)
{
    if (call == zent::host::os::Call::HoldThreads)
        gHoldAsks.fetch_add(1);
    return static_cast<int>(call) == gFailing.load();
}

class DetourFaults : public testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        zent::host::os::setFaultFilter(&failSelected);
    }
    void TearDown() override
    {
        fail(std::nullopt);
        zent::host::os::setFaultFilter(nullptr);
        zent::host::logBook().resetSink();
    }
    static void fail(std::optional<zent::host::os::Call> call)
    {
        gFailing.store(call ? static_cast<int>(*call) : -1);
    }

    GeneratedCode code_{plainPrologue()};
    Function target_ = code_.function();
    std::vector<std::uint8_t> original_ = snapshot(code_.bytes());
};

TEST_F(DetourFaults, AllocationRefusedLeavesNothingCreated)
{
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    fail(zent::host::os::Call::Allocate);
    EXPECT_EQ(detour.create(), Status::AllocationFailed);
    EXPECT_EQ(detour.trampoline, nullptr);
    fail(std::nullopt);
    EXPECT_EQ(detour.create(), Status::Ok) << "a later attempt may succeed";
}

TEST_F(DetourFaults, ProtectionRefusedAtEachStep)
{
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        fail(zent::host::os::Call::Protect);
        EXPECT_EQ(detour.create(), Status::ProtectionFailed) << "sealing the trampoline";
        fail(std::nullopt);
    }
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);
    gTrampoline = reinterpret_cast<Function>(detour.trampoline);

    fail(zent::host::os::Call::Protect);
    EXPECT_EQ(detour.enable(), Status::ProtectionFailed);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code_.bytes()), original_);
    EXPECT_EQ(target_(1), 2);

    fail(std::nullopt);
    ASSERT_EQ(detour.enable(), Status::Ok);
    fail(zent::host::os::Call::Protect);
    EXPECT_EQ(detour.disable(), Status::ProtectionFailed);
    EXPECT_TRUE(detour.enabled()) << "the jump is still in place";
    EXPECT_EQ(target_(1), 27);
    fail(std::nullopt);
    EXPECT_EQ(detour.disable(), Status::Ok);
    EXPECT_EQ(snapshot(code_.bytes()), original_);
}

struct RemovalFault {
    const char* name;
    zent::host::os::Call call;
    Status status;
};

void PrintTo(const RemovalFault& fault, std::ostream* out)
{
    *out << fault.name;
}

const RemovalFault removalFaults[] = {
    {"ProtectionRefused", zent::host::os::Call::Protect, Status::ProtectionFailed},
    {"ThreadsNotHeld", zent::host::os::Call::HoldThreads, Status::ThreadsNotStopped},
};

class DetourRemovalFault : public DetourFaults, public testing::WithParamInterface<RemovalFault> {};

// The bytes cannot be put back: the jump stays, but from then on it leads to the target's own
// code, never to a detour whose code may be about to go (a plug-in's, as its library unloads).
TEST_P(DetourRemovalFault, TargetRunsItsOwnCodeThroughTheTrampolineThatStays)
{
    void* trampoline = nullptr;
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        trampoline = detour.trampoline;
        ASSERT_EQ(target_(1), 27);
        gHoldAsks.store(0);
        fail(GetParam().call);
    }
    fail(std::nullopt);
    EXPECT_LE(gHoldAsks.load(), 1) << "one attempt, not several that each hold the threads";
    EXPECT_EQ(code_.bytes()[0], 0xE9);
    EXPECT_NE(mappedPermissions(trampoline), "unmapped");
    EXPECT_EQ(target_(1), 2);
    EXPECT_EQ(target_(11), 12);
    const std::vector<std::string> told = detourErrors();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Detour of " + hexAddress(code_.bytes()) + ": cannot remove (" +
                                    std::string(zent::host::statusName(GetParam().status)) + "): "))
        << told[0];
}

INSTANTIATE_TEST_SUITE_P(Seam, DetourRemovalFault, testing::ValuesIn(removalFaults),
                         [](const auto& param) { return std::string(param.param.name); });

// Nothing was ever diverted, so no thread can be inside the trampoline: nobody is held, and
// its memory goes at once (the block too, when nothing else lives in it).
TEST_F(DetourFaults, NeverEnabledDetourHoldsNoThreadsAndFreesItsTrampoline)
{
    const zent::host::TrampolineMemory before = zent::host::trampolineMemory();
    gHoldAsks.store(0);
    fail(zent::host::os::Call::HoldThreads);
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        EXPECT_GT(zent::host::trampolineMemory().slots, before.slots);
    }
    EXPECT_EQ(gHoldAsks.load(), 0);
    const zent::host::TrampolineMemory after = zent::host::trampolineMemory();
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.parked, before.parked);
    EXPECT_TRUE(detourErrors().empty());
}

TEST_F(DetourFaults, ThreadsNotHeld)
{
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);
    fail(zent::host::os::Call::HoldThreads);
    EXPECT_EQ(detour.enable(), Status::ThreadsNotStopped);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code_.bytes()), original_);
}

} // namespace
