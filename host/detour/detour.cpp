// Stands in for the framework's function detour: an x86-64 inline hook whose trampoline runs
// the relocated first instructions of the target. Leaves out: moving return addresses on other
// threads' stacks; a trampoline whose copied code holds a call therefore stays mapped after
// its detour is gone, for a thread inside the callee returns into it.

#include "zent/detour.hpp"

#include "host/detour/bypass.hpp"
#include "host/detour/detour_log.hpp"
#include "host/detour/memory.hpp"
#include "host/detour/relocator.hpp"
#include "host/detour/thread_hold.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zent {

// The block behind a trampoline is two pages. The first holds the relocated code and the
// relay, and is made executable; the second holds the relay's destination and stays writable,
// so that one aligned store turns the relay from the detour to the trampoline without
// changing a protection or holding a thread: the way out when the target's bytes cannot be
// put back, and before the library that holds the detour is unloaded.
struct Detour::State {
    host::Relocation plan;
    std::uint8_t* block = nullptr;
    std::size_t blockSize = 0;
    std::uintptr_t relay = 0;
    std::atomic<std::uintptr_t>* relayDestination = nullptr;
    std::uintptr_t detourModule = 0;   ///< the module that holds the detour function
    std::uintptr_t detourFunction = 0; ///< where the relay leads unless led away
    bool everEnabled = false;          ///< some call may have been diverted
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> patch;
    std::atomic<bool> enabled{false};
    /// Why the last apply failed, for the log.
    std::string failure;
};

enum class Detour::Change : int {
    Enable,
    Disable,
    Remove,   ///< the original back for good: the block is released next
    Evacuate, ///< nothing to write; only move threads out of the block before it goes
};

namespace {

// One patch at a time in the whole process: holding threads is a process-wide act. It also
// guards the list of live detours.
std::mutex& patchMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Detour::State*>& liveStates()
{
    static std::vector<Detour::State*> states;
    return states;
}

// Enough for the replaced instructions and the look-ahead past them.
constexpr std::size_t readAhead = 128;
constexpr std::uint8_t int3 = 0xCC;
// jmp [rip+disp32], its destination in the block's second page.
constexpr std::uint8_t relayJump[] = {0xFF, 0x25};
constexpr std::size_t relaySize = sizeof relayJump + 4;

std::uintptr_t address(const void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// How many bytes from `at` are readable, up to `wanted`, across adjacent mappings.
std::size_t readableBytes(std::uintptr_t at, std::size_t wanted)
{
    std::uintptr_t end = at;
    while (end - at < wanted) {
        const std::optional<host::os::Region> region = host::os::findRegion(end);
        if (!region || (region->protection & host::os::ProtectRead) == 0)
            break;
        end = region->end;
    }
    return std::min<std::size_t>(end - at, wanted);
}

// How many bytes right before `at` are readable, up to `wanted`.
std::size_t readableBytesBefore(std::uintptr_t at, std::size_t wanted)
{
    wanted = std::min<std::size_t>(wanted, at);
    std::uintptr_t begin = at;
    while (at - begin < wanted) {
        const std::optional<host::os::Region> region = host::os::findRegion(begin - 1);
        if (!region || (region->protection & host::os::ProtectRead) == 0)
            break;
        begin = region->begin;
    }
    return std::min<std::size_t>(at - begin, wanted);
}

// Why planning or relocating refused the target, for the log.
std::string refusalReason(Status status, const host::Relocation& plan)
{
    const std::string code = host::describeCode(plan.refusedAt, plan.refusedBytes);
    switch (status) {
    case Status::DecodeFailed:
        return plan.refusedBytes.empty()
                   ? fmt::format("the code at {:#x} cannot be read", plan.refusedAt)
                   : fmt::format("the bytes at {} are not a whole valid instruction", code);
    case Status::UnsupportedInstruction:
        return fmt::format("the instruction at {} cannot be moved", code);
    case Status::FunctionTooShort:
        return fmt::format("the instruction at {} ends the function before the patch's {} bytes",
                           code, host::patchSize);
    case Status::JumpIntoPatch:
        return fmt::format("the instruction at {} jumps into the bytes the patch replaces", code);
    case Status::DisplacementOutOfRange:
        return "no trampoline address reaches every address the first instructions refer to";
    default: return "the first instructions cannot be relocated";
    }
}

std::string holdFailureReason(host::os::HoldFailure failure)
{
    using host::os::HoldFailure;
    switch (failure) {
    case HoldFailure::Injected: return "holding the other threads was refused";
    case HoldFailure::NoSignal:
        return "no real-time signal is free for holding threads: each has an action of its "
               "own, or a thread of the process blocks or waits for it";
    case HoldFailure::ListingFailed: return "the process's threads could not be listed and held";
    case HoldFailure::TimedOut:
        return fmt::format("a thread of the process did not stop within {} ms",
                           host::os::holdTimeoutMilliseconds());
    case HoldFailure::None: break;
    }
    return "the other threads could not be held";
}

enum class Move { IntoBlock, OutOfBlock, OutOfBlockForGood };

struct PatchWork {
    std::uintptr_t target = 0;
    std::uintptr_t block = 0;
    std::uintptr_t relay = 0;
    std::size_t copiedLength = 0;
    const std::vector<host::OffsetPair>* boundaries = nullptr;
    Move move = Move::IntoBlock;
    const std::uint8_t* bytes = nullptr; ///< null: nothing to write, only move threads
    std::size_t length = 0;
    std::uintptr_t pages[2] = {};
    unsigned protections[2] = {};
    std::size_t pageCount = 0;
    bool wrote = false;
    bool restored = false;
};

bool writeWhileHeld(void* context)
{
    auto& work = *static_cast<PatchWork*>(context);
    if (work.bytes == nullptr) {
        work.wrote = true;
        work.restored = true;
        return true;
    }
    using namespace host::os;
    std::size_t opened = 0;
    for (; opened < work.pageCount; ++opened)
        if (!protect(work.pages[opened], 1, ProtectRead | ProtectWrite | ProtectExecute))
            break;
    if (opened == work.pageCount) {
        std::memcpy(reinterpret_cast<void*>(work.target), work.bytes, work.length);
        work.wrote = true;
    }
    work.restored = true;
    for (std::size_t i = 0; i < opened; ++i)
        work.restored = protect(work.pages[i], 1, work.protections[i]) && work.restored;
    return work.wrote;
}

// Where a held thread goes on so that it runs the same instructions after the change.
std::uintptr_t moveWhileHeld(std::uintptr_t ip, void* context)
{
    const auto& work = *static_cast<PatchWork*>(context);
    if (!work.wrote)
        return ip;
    const std::uintptr_t block = work.block;
    const std::vector<host::OffsetPair>& boundaries = *work.boundaries;
    if (work.move == Move::IntoBlock) {
        // At the first instruction the thread simply takes the new jump.
        if (ip <= work.target || ip >= work.target + work.copiedLength)
            return ip;
        for (const host::OffsetPair& pair : boundaries)
            if (work.target + pair.original == ip)
                return block + pair.relocated;
        return ip;
    }
    // About to leave through the relay, not yet in the detour: to the target's own first
    // instruction, now back in place. The detour may belong to a library about to go.
    if (work.move == Move::OutOfBlockForGood && ip == work.relay)
        return work.target;
    if (ip < block || ip > block + boundaries.back().relocated)
        return ip;
    for (const host::OffsetPair& pair : boundaries)
        if (block + pair.relocated == ip)
            return work.target + pair.original;
    return ip;
}

} // namespace

// ---- leading detours away from a module that is being unloaded, and back if it stays ----

namespace host {

void bypassDetoursInto(const void* moduleCode)
{
    // Asked outside the patch mutex: the loader's lock, which dladdr takes, is held by a
    // library's unloading, which destroys detours under the patch mutex.
    const std::uintptr_t module = os::moduleBase(moduleCode);
    if (module != 0)
        bypassDetoursIntoModule(module);
}

void bypassDetoursIntoModule(std::uintptr_t module)
{
    std::lock_guard lock(patchMutex());
    for (Detour::State* state : liveStates())
        if (state->detourModule == module)
            state->relayDestination->store(address(state->block));
}

void restoreDetoursIntoModule(std::uintptr_t module)
{
    std::lock_guard lock(patchMutex());
    for (Detour::State* state : liveStates())
        if (state->detourModule == module)
            state->relayDestination->store(state->detourFunction);
}

void forgetDetoursIntoModule(std::uintptr_t module)
{
    std::lock_guard lock(patchMutex());
    for (Detour::State* state : liveStates())
        if (state->detourModule == module)
            state->detourModule = 0;
}

} // namespace host

// ---- end of leading detours away ----

Detour::Detour(void* targetFunction, void* detourFunction, void* trampolineFunction)
    : target(targetFunction), detour(detourFunction), trampoline(trampolineFunction)
{
}

Detour::~Detour()
{
    if (!state_)
        return;
    std::lock_guard lock(patchMutex());
    State& state = *state_;
    const std::uintptr_t at = address(target);
    // A detour that never diverted a call has no thread inside its block: nobody is held.
    bool keepBlock = false;
    if (state.enabled) {
        const Status status = apply(Change::Remove);
        if (state.enabled) {
            // The bytes could not be put back. From now on the jump leads to the target's own
            // code, never to the detour, whose code may be about to go with its library.
            state.relayDestination->store(address(state.block));
            keepBlock = true;
            host::logDetourFailure(at, "remove", status, state.failure,
                                   "the jump stays and leads to the target's own code through "
                                   "the trampoline, whose memory stays");
        } else if (status != Status::Ok) {
            host::logDetourFailure(at, "remove", status, state.failure);
        }
    } else if (state.everEnabled) {
        // Disabled before: a thread may still be on its way through the block.
        const Status status = apply(Change::Evacuate);
        if (status != Status::Ok) {
            keepBlock = true;
            host::logDetourFailure(at, "remove", status, state.failure,
                                   "the trampoline's memory stays, for a thread may still be "
                                   "inside it");
        }
    }
    // A thread inside a function that the copied call called returns into the block.
    keepBlock = keepBlock || (state.everEnabled && state.plan.holdsCall);

    std::vector<State*>& live = liveStates();
    live.erase(std::remove(live.begin(), live.end(), &state), live.end());
    if (live.empty())
        host::os::releaseHoldResources();
    if (!keepBlock)
        host::os::release(state.block, state.blockSize);
}

Status Detour::create()
{
    const std::uintptr_t at = address(target);
    if (state_) {
        host::logDetourFailure(at, "create", Status::AlreadyCreated, "it was created before");
        return Status::AlreadyCreated;
    }
    if (target == nullptr || detour == nullptr) {
        host::logDetourFailure(at, "create", Status::InvalidArgument,
                               "the target or the detour is null");
        return Status::InvalidArgument;
    }
    const std::uintptr_t detourModule = host::os::moduleBase(detour); // see bypassDetoursInto
    std::lock_guard lock(patchMutex());
    try {
        auto refuse = [&](Status status, std::string_view reason) {
            host::logDetourFailure(at, "create", status, reason);
            return status;
        };
        const std::size_t available = readableBytes(at, readAhead);
        const std::size_t behind = readableBytesBefore(at, host::lookBehind);
        const auto* code = static_cast<const std::uint8_t*>(target);
        std::vector<std::uint8_t> bytes(code - behind, code + available);
        auto state = std::make_unique<State>();
        if (Status status =
                host::planRelocation(bytes.data() + behind, available, at, state->plan, behind);
            status != Status::Ok)
            return refuse(status, refusalReason(status, state->plan));

        const std::size_t page = host::os::pageSize();
        state->blockSize = 2 * page;
        liveStates().reserve(liveStates().size() + 1);
        void* block =
            host::os::allocateNear(state->plan.reachLow, state->plan.reachHigh, state->blockSize);
        if (block == nullptr)
            return refuse(Status::AllocationFailed,
                          "no free memory for the trampoline within 2 GiB of the target");
        state->block = static_cast<std::uint8_t*>(block);
        // Released on every way out but success, an allocation failure's exception included.
        struct BlockGuard {
            void* block;
            std::size_t size;
            ~BlockGuard()
            {
                if (block != nullptr)
                    host::os::release(block, size);
            }
        } guard{block, state->blockSize};
        auto fail = [&](Status status, std::string_view reason) { return refuse(status, reason); };
        if (Status status = host::relocateTo(state->plan, address(block)); status != Status::Ok)
            return fail(status, refusalReason(status, state->plan));

        // The target's jump cannot reach an arbitrary detour: it goes to this relay, which can.
        const std::vector<std::uint8_t>& relocated = state->plan.code;
        const std::size_t relayOffset = host::os::alignUp(relocated.size(), 8);
        state->relay = address(block) + relayOffset;
        std::memcpy(state->block, relocated.data(), relocated.size());
        std::memcpy(state->block + relayOffset, relayJump, sizeof relayJump);
        const std::uintptr_t slot = address(block) + page;
        const auto toSlot = static_cast<std::int32_t>(slot - (state->relay + relaySize));
        std::memcpy(state->block + relayOffset + sizeof relayJump, &toSlot, sizeof toSlot);
        static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
        state->relayDestination =
            new (reinterpret_cast<void*>(slot)) std::atomic<std::uintptr_t>(address(detour));
        state->detourModule = detourModule;
        state->detourFunction = address(detour);

        const std::int64_t toRelay = static_cast<std::int64_t>(state->relay - (at + 5));
        if (toRelay < INT32_MIN || toRelay > INT32_MAX)
            return fail(Status::DisplacementOutOfRange,
                        "the trampoline's memory lies out of the target's reach");
        if (!host::os::protect(address(block), page,
                               host::os::ProtectRead | host::os::ProtectExecute))
            return fail(Status::ProtectionFailed,
                        "the trampoline's page could not be made executable");

        const std::size_t length = state->plan.copiedLength;
        state->original.assign(code, code + length);
        state->patch.assign(length, int3);
        state->patch[0] = 0xE9;
        const auto rel = static_cast<std::int32_t>(toRelay);
        std::memcpy(state->patch.data() + 1, &rel, sizeof rel);

        liveStates().push_back(state.get());
        state_ = std::move(state);
        trampoline = block;
        guard.block = nullptr;
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        host::logDetourFailure(at, "create", Status::AllocationFailed, "out of memory");
        return Status::AllocationFailed;
    }
}

Status Detour::enable()
{
    if (!state_) {
        host::logDetourFailure(address(target), "enable", Status::NotCreated, "it was not created");
        return Status::NotCreated;
    }
    std::lock_guard lock(patchMutex());
    if (state_->enabled)
        return Status::Ok;
    const Status status = apply(Change::Enable);
    if (status != Status::Ok)
        host::logDetourFailure(address(target), "enable", status, state_->failure);
    return status;
}

Status Detour::disable()
{
    if (!state_) {
        host::logDetourFailure(address(target), "disable", Status::NotCreated,
                               "it was not created");
        return Status::NotCreated;
    }
    std::lock_guard lock(patchMutex());
    if (!state_->enabled)
        return Status::Ok;
    const Status status = apply(Change::Disable);
    if (status != Status::Ok)
        host::logDetourFailure(address(target), "disable", status, state_->failure);
    return status;
}

bool Detour::enabled() const
{
    return state_ && state_->enabled;
}

// The patch mutex is held. On failure, state_->failure says why.
Status Detour::apply(Change change)
{
    State& state = *state_;
    // Reading the maps allocates; no exception may leave the detour.
    try {
        auto failed = [&](Status status, std::string reason) {
            state.failure = std::move(reason);
            return status;
        };
        PatchWork work;
        work.target = address(target);
        work.block = address(state.block);
        work.relay = state.relay;
        work.copiedLength = state.plan.copiedLength;
        work.boundaries = &state.plan.boundaries;
        work.move = change == Change::Enable    ? Move::IntoBlock
                    : change == Change::Disable ? Move::OutOfBlock
                                                : Move::OutOfBlockForGood;
        work.length = state.plan.copiedLength;
        switch (change) {
        case Change::Enable: work.bytes = state.patch.data(); break;
        case Change::Evacuate: work.bytes = nullptr; break;
        default: work.bytes = state.original.data(); break;
        }

        if (work.bytes != nullptr) {
            // Read before holding anyone: reading the maps allocates.
            const std::uintptr_t page = host::os::pageSize();
            const std::uintptr_t first = host::os::alignDown(work.target, page);
            const std::uintptr_t last = host::os::alignDown(work.target + work.length - 1, page);
            for (std::uintptr_t at = first; at <= last; at += page) {
                const std::optional<host::os::Region> region = host::os::findRegion(at);
                if (!region)
                    return failed(Status::ProtectionFailed,
                                  "the mappings of the target's code could not be read");
                work.pages[work.pageCount] = at;
                work.protections[work.pageCount] = region->protection;
                ++work.pageCount;
            }
        }

        const host::os::HeldWork held{writeWhileHeld, moveWhileHeld, &work};
        host::os::HoldFailure holdFailure = host::os::HoldFailure::None;
        if (!host::os::withOtherThreadsHeld(held, holdFailure))
            return failed(Status::ThreadsNotStopped, holdFailureReason(holdFailure));
        // Every other thread stood still while the jump was written: until then no call was
        // diverted.
        if (work.wrote && change == Change::Enable)
            state.everEnabled = true;
        if (!work.wrote)
            return failed(Status::ProtectionFailed,
                          "the target's code page could not be made writable");
        if (work.bytes != nullptr)
            state.enabled = change == Change::Enable;
        if (!work.restored)
            return failed(Status::ProtectionFailed,
                          "the bytes were written, but the code page's protection could not be "
                          "put back");
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        state.failure = "out of memory";
        return Status::AllocationFailed;
    }
}

} // namespace zent
