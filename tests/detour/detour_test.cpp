// zent::Detour on machine code written at run time: prologues that need relocating, the
// refusals, the failure seams and other threads calling the target while it is patched.

#include "zent/detour.hpp"

#include "host/detour/os.hpp"

#include "code_page.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

using detour_test::CodePage;
using detour_test::mappedPermissions;
using detour_test::pageSize;
using zent::Detour;
using zent::Status;

namespace {

using Function = int (*)(int);

constexpr std::size_t kDataOffset = 0x800;   // an int the RIP-relative cases read
constexpr std::size_t kHelperOffset = 0xC00; // a function the call case calls
constexpr std::int32_t kNearData = 1000;
constexpr std::int32_t kFarData = 7000;

Function gTrampoline = nullptr;

// The detour: the original's result, recognisably changed.
int tenfold(int x)
{
    return gTrampoline(x) * 10 + 7;
}

struct Prologue {
    const char* name;
    std::vector<std::uint8_t> code;
    int (*expected)(int);
    int ripAt = -1;  // where a disp32 aimed at the data word sits
    int callAt = -1; // where a rel32 aimed at the helper sits
    bool farData = false;
    bool acrossPages = false; // the patched bytes straddle two pages of different protection
};

void PrintTo(const Prologue& prologue, std::ostream* out)
{
    *out << prologue.name;
}

const Prologue kPrologues[] = {
    // push rbp; mov rbp, rsp; lea eax, [rdi+1]; pop rbp; ret
    {"plain", {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3}, [](int x) { return x + 1; }},
    {"plain_across_pages",
     {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3},
     [](int x) { return x + 1; },
     -1,
     -1,
     false,
     true},
    // lea rax, [rip+data]; mov eax, [rax]; add eax, edi; ret
    {"rip_relative_lea",
     {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x8B, 0x00, 0x01, 0xF8, 0xC3},
     [](int x) { return kNearData + x; },
     3},
    // mov eax, [rip+data]; add eax, edi; ret
    {"rip_relative_mov",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return kNearData + x; },
     2},
    {"rip_relative_mov_far_data",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return kFarData + x; },
     2,
     -1,
     true},
    // cmp edi, 3; je +5; lea eax, [rdi+1]; ret; int3; mov eax, 42; ret
    {"short_jcc",
     {0x83, 0xFF, 0x03, 0x74, 0x05, 0x8D, 0x47, 0x01, 0xC3, 0xCC, 0xB8, 0x2A, 0, 0, 0, 0xC3},
     [](int x) { return x == 3 ? 42 : x + 1; }},
    // lea eax, [rdi+3]; jmp +3; int3 x3; add eax, 2; ret
    {"jmp_rel8",
     {0x8D, 0x47, 0x03, 0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0x83, 0xC0, 0x02, 0xC3},
     [](int x) { return x + 5; }},
    // mov edi, edi; call helper (2x); add eax, 1; ret
    {"call_rel32",
     {0x89, 0xFF, 0xE8, 0, 0, 0, 0, 0x83, 0xC0, 0x01, 0xC3},
     [](int x) { return 2 * x + 1; },
     -1,
     3},
    // mov eax, edi; loop: dec edi; jnz loop; add eax, eax; ret  (the loop lies in the patch)
    {"loop_inside_patch",
     {0x89, 0xF8, 0xFF, 0xCF, 0x75, 0xFC, 0x01, 0xC0, 0xC3},
     [](int x) { return 2 * x; }},
};

const int kInputs[] = {1, 3, 11};

// The generated function, its data word and helper in one page; far data in another mapping.
class GeneratedCode {
public:
    explicit GeneratedCode(const Prologue& prologue)
    {
        const std::size_t page = pageSize();
        offset_ = prologue.acrossPages ? page - 2 : 0x100;
        std::memcpy(page_.at(offset_), prologue.code.data(), prologue.code.size());
        const std::int32_t data = kNearData;
        std::memcpy(page_.at(kDataOffset), &data, sizeof data);
        page_.put(kHelperOffset, {0x8D, 0x04, 0x3F, 0xC3}); // lea eax, [rdi+rdi]; ret
        if (prologue.farData) {
            // About a gigabyte away: the trampoline must still reach it.
            far_.emplace(pageSize(), page_.at(0) + (std::uintptr_t{1} << 30));
            const std::int32_t value = kFarData;
            std::memcpy(far_->at(0x10), &value, sizeof value);
            const auto distance = reinterpret_cast<std::intptr_t>(far_->at(0)) -
                                  reinterpret_cast<std::intptr_t>(page_.at(0));
            farInReach_ = distance > -0x70000000LL && distance < 0x70000000LL;
        }
        if (prologue.ripAt >= 0) {
            page_.putRel32(offset_ + static_cast<std::size_t>(prologue.ripAt),
                           prologue.farData ? far_->at(0x10) : page_.at(kDataOffset));
        }
        if (prologue.callAt >= 0) {
            page_.putRel32(offset_ + static_cast<std::size_t>(prologue.callAt),
                           page_.at(kHelperOffset));
        }
        page_.protect(PROT_READ | PROT_EXEC);
        if (prologue.acrossPages) {
            page_.protect(PROT_READ | PROT_WRITE | PROT_EXEC, page);
        }
    }

    [[nodiscard]] Function function() const
    {
        return reinterpret_cast<Function>(page_.at(offset_));
    }
    [[nodiscard]] std::uint8_t* bytes() const { return page_.at(offset_); }
    [[nodiscard]] bool farInReach() const { return farInReach_; }

private:
    CodePage page_;
    std::optional<CodePage> far_;
    std::size_t offset_ = 0;
    bool farInReach_ = true;
};

std::vector<std::uint8_t> snapshot(const std::uint8_t* at, std::size_t length = 24)
{
    return {at, at + length};
}

class DetourPrologue : public testing::TestWithParam<Prologue> {};

TEST_P(DetourPrologue, HooksRunsOriginalThroughTrampolineAndRestoresExactly)
{
    const Prologue& prologue = GetParam();
    GeneratedCode code(prologue);
    if (!code.farInReach()) {
        GTEST_SKIP() << "could not map the far data within reach";
    }
    const Function target = code.function();
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    const std::string firstPage = mappedPermissions(code.bytes());
    const std::string lastPage = mappedPermissions(code.bytes() + 8);
    for (int x : kInputs) {
        ASSERT_EQ(target(x), prologue.expected(x)) << "the generated code itself is wrong";
    }
    {
        Detour detour(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_NE(detour.trampoline, nullptr);
        EXPECT_EQ(snapshot(code.bytes()), original) << "create must not touch the target";
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        for (int x : kInputs) {
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline, x = " << x;
        }

        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_TRUE(detour.enabled());
        EXPECT_EQ(code.bytes()[0], 0xE9);
        for (int x : kInputs) {
            EXPECT_EQ(target(x), prologue.expected(x) * 10 + 7) << "hooked, x = " << x;
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline while hooked";
        }
        EXPECT_EQ(mappedPermissions(code.bytes()), firstPage);
        EXPECT_EQ(mappedPermissions(code.bytes() + 8), lastPage);

        ASSERT_EQ(detour.disable(), Status::Ok);
        EXPECT_FALSE(detour.enabled());
        EXPECT_EQ(snapshot(code.bytes()), original);
        for (int x : kInputs) {
            EXPECT_EQ(target(x), prologue.expected(x)) << "after disable";
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline after disable";
        }
        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_EQ(target(1), prologue.expected(1) * 10 + 7);
    }
    EXPECT_EQ(snapshot(code.bytes()), original) << "destruction restores the bytes";
    EXPECT_EQ(mappedPermissions(code.bytes()), firstPage);
    EXPECT_EQ(mappedPermissions(code.bytes() + 8), lastPage);
    for (int x : kInputs) {
        EXPECT_EQ(target(x), prologue.expected(x)) << "after destruction";
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, DetourPrologue, testing::ValuesIn(kPrologues),
                         [](const auto& param) { return std::string(param.param.name); });

struct Refusal {
    const char* name;
    std::vector<std::uint8_t> code;
    Status status;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

const Refusal kRefusals[] = {
    // mov ecx, edi; loop $; nop; ret
    {"loop", {0x89, 0xF9, 0xE2, 0xFE, 0x90, 0xC3}, Status::UnsupportedInstruction},
    // test rax, rax; jrcxz +2; nop; nop; ret
    {"jrcxz", {0x48, 0x85, 0xC0, 0xE3, 0x02, 0x90, 0x90, 0xC3}, Status::UnsupportedInstruction},
    // xor eax, eax; ret
    {"ret_before_patch_fits", {0x31, 0xC0, 0xC3}, Status::FunctionTooShort},
    // mov eax, edi; then int3 padding
    {"int3_before_patch_fits", {0x89, 0xF8, 0xCC}, Status::FunctionTooShort},
    // jmp rel8: a two-byte thunk
    {"short_jump_thunk", {0xEB, 0x10}, Status::FunctionTooShort},
    // xor eax, eax; inc eax; dec edi; jnz back to the inc (inside the replaced bytes)
    {"loop_back_into_patch",
     {0x31, 0xC0, 0xFF, 0xC0, 0xFF, 0xCF, 0x75, 0xFA, 0xC3},
     Status::JumpIntoPatch},
    // nop; je into the middle of the following mov; mov rax, rax; ret
    {"branch_into_instruction", {0x90, 0x74, 0x01, 0x48, 0x89, 0xC0, 0xC3}, Status::JumpIntoPatch},
    // mov eax, edi; then 0x06 (push es, invalid in 64-bit code)
    {"undecodable", {0x89, 0xF8, 0x06, 0x90, 0x90, 0x90, 0xC3}, Status::DecodeFailed},
};

class DetourRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(DetourRefusal, RefusesWithoutTouchingTheTarget)
{
    const Refusal& refusal = GetParam();
    CodePage page;
    std::memcpy(page.at(0x100), refusal.code.data(), refusal.code.size());
    page.protect(PROT_READ | PROT_EXEC);
    const std::vector<std::uint8_t> original = snapshot(page.at(0x100));

    Detour detour(page.at(0x100), reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.create(), refusal.status);
    EXPECT_EQ(detour.trampoline, nullptr);
    EXPECT_EQ(detour.enable(), Status::NotCreated);
    EXPECT_EQ(snapshot(page.at(0x100)), original);
}

INSTANTIATE_TEST_SUITE_P(Generated, DetourRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DetourLifecycle, OrderOfOperationsAndArguments)
{
    GeneratedCode code(kPrologues[0]);
    void* target = reinterpret_cast<void*>(code.function());
    Detour detour(target, reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.enable(), Status::NotCreated);
    EXPECT_EQ(detour.disable(), Status::NotCreated);
    EXPECT_FALSE(detour.enabled());
    ASSERT_EQ(detour.create(), Status::Ok);
    EXPECT_EQ(detour.create(), Status::AlreadyCreated);
    EXPECT_EQ(detour.disable(), Status::Ok) << "disabling a disabled hook changes nothing";
    ASSERT_EQ(detour.enable(), Status::Ok);
    EXPECT_EQ(detour.enable(), Status::Ok);
    EXPECT_TRUE(detour.enabled());

    Detour noTarget(nullptr, reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(noTarget.create(), Status::InvalidArgument);
    Detour noDetour(target, nullptr);
    EXPECT_EQ(noDetour.create(), Status::InvalidArgument);
}

TEST(DetourLifecycle, UnreadableTargetIsRefusedNotRead)
{
    CodePage page;
    page.protect(PROT_NONE);
    Detour detour(page.at(0x100), reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.create(), Status::DecodeFailed);
}

// ---- failure seams -------------------------------------------------------------------------

std::atomic<int> gFailing{-1};

bool failSelected(zent::host::os::Call call)
{
    return static_cast<int>(call) == gFailing.load();
}

class DetourFaults : public testing::Test {
protected:
    void SetUp() override { zent::host::os::setFaultFilter(&failSelected); }
    void TearDown() override
    {
        fail(std::nullopt);
        zent::host::os::setFaultFilter(nullptr);
    }
    static void fail(std::optional<zent::host::os::Call> call)
    {
        gFailing.store(call ? static_cast<int>(*call) : -1);
    }

    GeneratedCode code_{kPrologues[0]};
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

TEST_F(DetourFaults, FailedRemovalKeepsTheTrampolineAlive)
{
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        fail(zent::host::os::Call::Protect);
    }
    fail(std::nullopt);
    // The bytes could not be put back; the jump must still lead somewhere valid.
    EXPECT_EQ(code_.bytes()[0], 0xE9);
    EXPECT_EQ(target_(1), 27);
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

// ---- other threads -------------------------------------------------------------------------

// A thread that never takes the hold signal makes patching time out instead of hang; the
// threads that were held are let go, and the late signal does no harm.
TEST(DetourThreads, ThreadThatBlocksSignalsTimesOut)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a thread that blocks every signal is taken for the "
                    "sanitizer's own, which the hold does not wait for";
#endif
    GeneratedCode code(kPrologues[0]);
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);

    std::atomic<bool> stop{false};
    std::atomic<bool> blocking{false};
    std::atomic<long> beats{0};
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocking = true;
        while (!stop) {
            std::this_thread::yield();
        }
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr); // the pending hold signal arrives now
    });
    std::thread willing([&] {
        while (!stop) {
            ++beats;
            std::this_thread::yield();
        }
    });
    while (!blocking) {
        std::this_thread::yield();
    }

    zent::host::os::setHoldTimeout(200);
    EXPECT_EQ(detour.enable(), Status::ThreadsNotStopped);
    zent::host::os::setHoldTimeout(2000);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code.bytes()), original);
    const long before = beats.load();
    while (beats.load() == before) {
        std::this_thread::yield(); // hangs here if the willing thread was not released
    }
    stop = true;
    deaf.join();
    willing.join();
    EXPECT_EQ(detour.enable(), Status::Ok);
}

// Spins in a loop that lies inside the patched bytes: mov eax, edi; dec edi; jnz; add eax, eax.
const Prologue& spinner()
{
    return kPrologues[std::size(kPrologues) - 1];
}

int spinDetour(int n)
{
    return gTrampoline(n) + 1;
}

int spinReplacement(int n)
{
    return 2 * n + 1;
}

struct Callers {
    explicit Callers(Function target, int count = 4)
    {
        for (int t = 0; t < count; ++t) {
            threads.emplace_back([this, target, t] {
                for (int i = 0; !stop; ++i) {
                    const int n = 1 + (i * 7 + t * 131) % 2000;
                    const int result = target(n);
                    if (result == 2 * n) {
                        ++original;
                    } else if (result == 2 * n + 1) {
                        ++hooked;
                    } else {
                        ++wrong;
                    }
                }
            });
        }
    }
    ~Callers() { join(); }
    void join()
    {
        stop = true;
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<long> original{0};
    std::atomic<long> hooked{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
};

TEST(DetourThreads, CallersSeeOriginalOrDetourWhileToggled)
{
    GeneratedCode code(spinner());
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    const std::uint64_t movedBefore = zent::host::os::movedThreadCount();
    Callers callers(code.function());
    {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinDetour));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        for (int round = 0; round < 300; ++round) {
            ASSERT_EQ(detour.enable(), Status::Ok);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ASSERT_EQ(detour.disable(), Status::Ok);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    for (int round = 0; round < 100; ++round) {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinReplacement));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    callers.join();
    EXPECT_EQ(callers.wrong.load(), 0);
    EXPECT_GT(callers.original.load(), 0);
    EXPECT_GT(callers.hooked.load(), 0);
    // The callers spend nearly all their time inside the patched loop: some were moved.
    EXPECT_GT(zent::host::os::movedThreadCount(), movedBefore);
    EXPECT_EQ(snapshot(code.bytes()), original);
}

} // namespace
