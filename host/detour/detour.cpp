// Stands in for the framework's function detour: an x86-64 inline hook whose trampoline runs
// the relocated first instructions of the target. Leaves out: moving return addresses on other
// threads' stacks (a thread inside a callee of a copied `call` returns into the trampoline).

#include "zent/detour.hpp"

#include "host/detour/os.hpp"
#include "host/detour/relocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zent {

namespace {

// One patch at a time in the whole process: holding threads is a process-wide act.
std::mutex& patchMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Enough for the replaced instructions and the look-ahead past them.
constexpr std::size_t kReadAhead = 128;
constexpr std::uint8_t kInt3 = 0xCC;
constexpr std::size_t kRelaySize = 14; // jmp [rip+0] and the 8-byte address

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
        if (!region || (region->protection & host::os::ProtectRead) == 0) {
            break;
        }
        end = region->end;
    }
    return std::min<std::size_t>(end - at, wanted);
}

} // namespace

struct Detour::State {
    host::Relocation plan;
    std::uint8_t* block = nullptr;
    std::size_t blockSize = 0;
    std::uintptr_t relay = 0;
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> patch;
    std::atomic<bool> enabled{false};
};

enum class Detour::Change : int {
    Enable,
    Disable,
    Remove,   ///< the original back for good: the block is released next
    Evacuate, ///< nothing to write; only move threads out of the block before it goes
};

namespace {

enum class Move { IntoBlock, OutOfBlock, OutOfBlockForGood };

struct PatchWork {
    std::uintptr_t target = 0;
    std::uintptr_t detour = 0;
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
    for (; opened < work.pageCount; ++opened) {
        if (!protect(work.pages[opened], 1, ProtectRead | ProtectWrite | ProtectExecute)) {
            break;
        }
    }
    if (opened == work.pageCount) {
        std::memcpy(reinterpret_cast<void*>(work.target), work.bytes, work.length);
        work.wrote = true;
    }
    work.restored = true;
    for (std::size_t i = 0; i < opened; ++i) {
        work.restored = protect(work.pages[i], 1, work.protections[i]) && work.restored;
    }
    return work.wrote;
}

// Where a held thread goes on so that it runs the same instructions after the change.
std::uintptr_t moveWhileHeld(std::uintptr_t ip, void* context)
{
    const auto& work = *static_cast<PatchWork*>(context);
    if (!work.wrote) {
        return ip;
    }
    const std::uintptr_t block = work.block;
    const std::vector<host::OffsetPair>& boundaries = *work.boundaries;
    if (work.move == Move::IntoBlock) {
        // At the first instruction the thread simply takes the new jump.
        if (ip <= work.target || ip >= work.target + work.copiedLength) {
            return ip;
        }
        for (const host::OffsetPair& pair : boundaries) {
            if (work.target + pair.original == ip) {
                return block + pair.relocated;
            }
        }
        return ip;
    }
    if (work.move == Move::OutOfBlockForGood && ip == work.relay) {
        return work.detour;
    }
    if (ip < block || ip > block + boundaries.back().relocated) {
        return ip;
    }
    for (const host::OffsetPair& pair : boundaries) {
        if (block + pair.relocated == ip) {
            return work.target + pair.original;
        }
    }
    return ip;
}

} // namespace

Detour::Detour(void* targetFunction, void* detourFunction, void* trampolineFunction)
    : target(targetFunction), detour(detourFunction), trampoline(trampolineFunction)
{
}

Detour::~Detour()
{
    if (state_ == nullptr) {
        return;
    }
    bool releaseBlock = true;
    {
        std::lock_guard lock(patchMutex());
        // Not a single thread may be left inside the block when it goes.
        Status status = Status::ThreadsNotStopped;
        for (int attempt = 0; attempt < 3 && status == Status::ThreadsNotStopped; ++attempt) {
            status = apply(state_->enabled ? Change::Remove : Change::Evacuate);
        }
        // While the jump is still in place, or a thread may still be in the block, the block
        // must stay: leaking a page is better than a jump into unmapped memory.
        releaseBlock = !state_->enabled && status != Status::ThreadsNotStopped;
    }
    if (releaseBlock) {
        host::os::release(state_->block, state_->blockSize);
    }
    delete state_;
}

Status Detour::create()
{
    if (state_ != nullptr) {
        return Status::AlreadyCreated;
    }
    if (target == nullptr || detour == nullptr) {
        return Status::InvalidArgument;
    }
    std::lock_guard lock(patchMutex());
    try {
        const std::uintptr_t at = address(target);
        const std::size_t available = readableBytes(at, kReadAhead);
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(target),
                                        static_cast<const std::uint8_t*>(target) + available);
        auto state = std::make_unique<State>();
        if (Status status = host::planRelocation(bytes.data(), bytes.size(), at, state->plan);
            status != Status::Ok) {
            return status;
        }
        state->blockSize = host::os::pageSize();
        void* block =
            host::os::allocateNear(state->plan.reachLow, state->plan.reachHigh, state->blockSize);
        if (block == nullptr) {
            return Status::AllocationFailed;
        }
        state->block = static_cast<std::uint8_t*>(block);
        auto fail = [&](Status status) {
            host::os::release(state->block, state->blockSize);
            return status;
        };
        if (Status status = host::relocateTo(state->plan, address(block)); status != Status::Ok) {
            return fail(status);
        }

        // The target's jump cannot reach an arbitrary detour: it goes to this relay, which can.
        const std::vector<std::uint8_t>& code = state->plan.code;
        const std::size_t relayOffset = (code.size() + 7) & ~std::size_t{7};
        state->relay = address(block) + relayOffset;
        std::memcpy(state->block, code.data(), code.size());
        static constexpr std::uint8_t relayJump[] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(state->block + relayOffset, relayJump, sizeof relayJump);
        const std::uint64_t detourAddress = address(detour);
        std::memcpy(state->block + relayOffset + sizeof relayJump, &detourAddress, 8);
        static_assert(sizeof relayJump + 8 == kRelaySize);

        const std::int64_t toRelay = static_cast<std::int64_t>(state->relay - (at + 5));
        if (toRelay < INT32_MIN || toRelay > INT32_MAX) {
            return fail(Status::DisplacementOutOfRange);
        }
        if (!host::os::protect(address(block), state->blockSize,
                               host::os::ProtectRead | host::os::ProtectExecute)) {
            return fail(Status::ProtectionFailed);
        }

        const std::size_t length = state->plan.copiedLength;
        state->original.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        state->patch.assign(length, kInt3);
        state->patch[0] = 0xE9;
        const auto rel = static_cast<std::int32_t>(toRelay);
        std::memcpy(state->patch.data() + 1, &rel, sizeof rel);

        state_ = state.release();
        trampoline = block;
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        return Status::AllocationFailed;
    }
}

Status Detour::enable()
{
    if (state_ == nullptr) {
        return Status::NotCreated;
    }
    std::lock_guard lock(patchMutex());
    return state_->enabled ? Status::Ok : apply(Change::Enable);
}

Status Detour::disable()
{
    if (state_ == nullptr) {
        return Status::NotCreated;
    }
    std::lock_guard lock(patchMutex());
    return state_->enabled ? apply(Change::Disable) : Status::Ok;
}

bool Detour::enabled() const
{
    return state_ != nullptr && state_->enabled;
}

// The patch mutex is held.
Status Detour::apply(Change change)
{
    // Reading the maps allocates; no exception may leave the detour.
    try {
        PatchWork work;
        work.target = address(target);
        work.detour = address(detour);
        work.block = address(state_->block);
        work.relay = state_->relay;
        work.copiedLength = state_->plan.copiedLength;
        work.boundaries = &state_->plan.boundaries;
        work.move = change == Change::Enable    ? Move::IntoBlock
                    : change == Change::Disable ? Move::OutOfBlock
                                                : Move::OutOfBlockForGood;
        work.length = state_->plan.copiedLength;
        switch (change) {
        case Change::Enable: work.bytes = state_->patch.data(); break;
        case Change::Evacuate: work.bytes = nullptr; break;
        default: work.bytes = state_->original.data(); break;
        }

        if (work.bytes != nullptr) {
            // Read before holding anyone: reading the maps allocates.
            const std::uintptr_t page = host::os::pageSize();
            const std::uintptr_t first = work.target & ~(page - 1);
            const std::uintptr_t last = (work.target + work.length - 1) & ~(page - 1);
            for (std::uintptr_t at = first; at <= last; at += page) {
                const std::optional<host::os::Region> region = host::os::findRegion(at);
                if (!region) {
                    return Status::ProtectionFailed;
                }
                work.pages[work.pageCount] = at;
                work.protections[work.pageCount] = region->protection;
                ++work.pageCount;
            }
        }

        const host::os::HeldWork held{writeWhileHeld, moveWhileHeld, &work};
        if (!host::os::withOtherThreadsHeld(held)) {
            return Status::ThreadsNotStopped;
        }
        if (!work.wrote) {
            return Status::ProtectionFailed;
        }
        if (work.bytes != nullptr) {
            state_->enabled = change == Change::Enable;
        }
        return work.restored ? Status::Ok : Status::ProtectionFailed;
    } catch (const std::bad_alloc&) {
        return Status::AllocationFailed;
    }
}

} // namespace zent
