// Stands in for the framework's function detour: an x86-64 inline hook whose trampoline runs
// the relocated first instructions of the target. Any number of detours may share a target,
// from any number of libraries: they form a chain that single aligned stores relink. Leaves
// out: moving return addresses on other threads' stacks; a trampoline whose copied code holds
// a call is therefore freed only once a hold shows that no thread's stack can return into it.

#include "zent/detour.hpp"

#include "host/detour/bypass.hpp"
#include "host/detour/detour_log.hpp"
#include "host/detour/fault_seam.hpp"
#include "host/detour/live_patches.hpp"
#include "host/detour/memory.hpp"
#include "host/detour/relocator.hpp"
#include "host/detour/thread_hold.hpp"
#include "host/detour/trampoline_memory.hpp"
#include "host/detour/unwind.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zent {

namespace {

// ---- shared trampoline blocks --------------------------------------------------------------
//
// A block is 64 KiB (the allocation granularity on Windows): its pages but the last hold code
// in slots of 128 bytes and are executable, the last holds one destination word per slot and
// stays writable. So the trampolines of hundreds of detours share two mappings, and a jump
// through a word turns with one aligned store, without a protection change or a held thread.

constexpr std::size_t slotSize = 128;
constexpr std::size_t blockBytes = 64 * 1024;
constexpr std::size_t maxSlots = 512;
// jmp [rip+disp32]: to the slot's destination word.
constexpr std::uint8_t jumpThroughWord[] = {0xFF, 0x25};
constexpr std::size_t jumpThroughWordSize = sizeof jumpThroughWord + 4;
// The trampoline's own jump, padded so that the relocated code after it starts aligned.
constexpr std::size_t stubSize = 8;
constexpr std::uint8_t int3 = 0xCC;

struct Block {
    std::uint8_t* base = nullptr;
    std::array<std::uint64_t, maxSlots / 64> used = {}; ///< one bit a slot
    std::size_t inUse = 0;
};

/// A run of slots of one block.
struct Slot {
    Block* block = nullptr;
    std::size_t first = 0;
    std::size_t count = 0;
};

std::uintptr_t address(const void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

std::size_t blockSize()
{
    return std::max(blockBytes, 2 * host::os::pageSize());
}

std::size_t codeBytes()
{
    return blockSize() - host::os::pageSize();
}

std::size_t slotsPerBlock()
{
    return std::min({maxSlots, codeBytes() / slotSize, host::os::pageSize() / sizeof(void*)});
}

bool slotUsed(const Block& block, std::size_t slot)
{
    return (block.used[slot / 64] >> (slot % 64) & 1) != 0;
}

void markSlots(Block& block, std::size_t first, std::size_t count, bool used)
{
    for (std::size_t slot = first; slot < first + count; ++slot) {
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        block.used[slot / 64] = used ? block.used[slot / 64] | bit : block.used[slot / 64] & ~bit;
    }
    block.inUse = used ? block.inUse + count : block.inUse - count;
}

std::uintptr_t slotCode(const Slot& slot)
{
    return address(slot.block->base) + slot.first * slotSize;
}

std::uintptr_t slotCodeEnd(const Slot& slot)
{
    return slotCode(slot) + slot.count * slotSize;
}

std::uintptr_t slotWordAddress(const Slot& slot)
{
    return address(slot.block->base) + codeBytes() + slot.first * sizeof(std::uintptr_t);
}

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

std::atomic<std::uintptr_t>* startWord(const Slot& slot, std::uintptr_t destination)
{
    return new (reinterpret_cast<void*>(slotWordAddress(slot)))
        std::atomic<std::uintptr_t>(destination);
}

// The slot's code: a jump through its word at its start, then `rest`.
std::vector<std::uint8_t> slotImage(const Slot& slot, std::size_t restAt,
                                    const std::vector<std::uint8_t>& rest)
{
    std::vector<std::uint8_t> image(restAt + rest.size(), int3);
    std::memcpy(image.data(), jumpThroughWord, sizeof jumpThroughWord);
    const auto toWord =
        static_cast<std::int32_t>(slotWordAddress(slot) - (slotCode(slot) + jumpThroughWordSize));
    std::memcpy(image.data() + sizeof jumpThroughWord, &toWord, sizeof toWord);
    std::copy(rest.begin(), rest.end(), image.begin() + static_cast<std::ptrdiff_t>(restAt));
    return image;
}

/// The lazily read snapshot of the mappings for one operation: read once, and only when some
/// answer is not known already.
class OperationMap {
public:
    const host::os::MemoryMap* get()
    {
        if (!read_) {
            read_ = true;
            ok_ = host::os::readMemoryMap(map_);
        }
        return ok_ ? &map_ : nullptr;
    }

private:
    host::os::MemoryMap map_;
    bool read_ = false;
    bool ok_ = false;
};

struct Site;

} // namespace

// The host's side of one detour: its slot holds the trampoline (a jump through the slot's
// word, `next`) and the relocated first instructions of the target.
struct Detour::State {
    host::Relocation plan;
    Site* site = nullptr; ///< null once parked
    Slot slot;
    std::uintptr_t stub = 0; ///< the trampoline: jmp [next]
    std::uintptr_t code = 0; ///< the relocated first instructions and the jump back
    std::uintptr_t codeEnd = 0;
    std::atomic<std::uintptr_t>* next = nullptr; ///< the next detour's function, or `code`
    std::uintptr_t function = 0;
    std::uintptr_t detourModule = 0; ///< the module that holds the detour function
    bool bypassed = false;           ///< its module is about to go: skipped for good
    bool everEnabled = false;        ///< some call may have passed through it
    bool busy = false;               ///< parked: the last hold saw a thread that may be inside
    std::atomic<bool> enabled{false};
    /// Why the last operation failed, for the log.
    std::string failure;
};

namespace {

/// Every detour of one target. The target's jump leads to the entry, a jump through a word
/// that holds the newest enabled detour's function; each enabled detour's trampoline leads to
/// the next older one's, the oldest's to its own relocated code.
struct Site {
    std::uintptr_t target = 0;
    std::size_t length = 0; ///< bytes the patch replaces
    std::size_t readable = 0;
    std::size_t readableBefore = 0;
    std::vector<std::uint8_t> original; ///< the game's bytes
    std::vector<std::uint8_t> patch;    ///< jmp entry, then int3
    std::uintptr_t pages[2] = {};
    unsigned protections[2] = {};
    std::size_t pageCount = 0;
    Slot entry;
    std::atomic<std::uintptr_t>* entryDestination = nullptr;
    std::vector<Detour::State*> members; ///< alive, in creation order
    std::vector<Detour::State*> chain;   ///< enabled, newest first
    bool patched = false;                ///< the target holds `patch`
    /// Relocated code that outlives its detour: a removal could not put the bytes back.
    std::uintptr_t keptCode = 0;
};

// One patch at a time in the whole process: holding threads is a process-wide act. The mutex
// also guards everything below. Never destroyed: detours of libraries unloaded at exit may
// outlive it otherwise.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<std::unique_ptr<Site>> sites;
    /// Trampolines of destroyed detours that a thread may still be inside: freed by the next
    /// hold that shows no thread there.
    std::vector<std::unique_ptr<Detour::State>> parked;
    std::size_t live = 0;
};

Registry& registry()
{
    static Registry& registry = *new Registry;
    return registry;
}

// A run of slots for `bytes` of code starting in [low, high]: in a block that has one free,
// else in a new block.
Status takeSlot(std::uintptr_t low, std::uintptr_t high, std::size_t bytes, OperationMap& map,
                Slot& slot)
{
    if (host::os::injectedFault(host::os::Call::Allocate))
        return Status::AllocationFailed;
    const std::size_t count = (bytes + slotSize - 1) / slotSize;
    const std::size_t perBlock = slotsPerBlock();
    if (count == 0 || count > perBlock)
        return Status::AllocationFailed;
    std::vector<std::unique_ptr<Block>>& blocks = registry().blocks;
    for (const std::unique_ptr<Block>& block : blocks) {
        if (block->inUse + count > perBlock)
            continue;
        std::size_t run = 0;
        for (std::size_t at = 0; at < perBlock; ++at) {
            run = slotUsed(*block, at) ? 0 : run + 1;
            const std::size_t first = at + 1 - run;
            const std::uintptr_t code = address(block->base) + first * slotSize;
            if (run == count && code >= low && code <= high) {
                markSlots(*block, first, count, true);
                slot = {block.get(), first, count};
                return Status::Ok;
            }
            if (run == count)
                --run; // slide the window on
        }
    }
    const host::os::MemoryMap* snapshot = map.get();
    if (snapshot == nullptr)
        return Status::AllocationFailed;
    blocks.reserve(blocks.size() + 1);
    auto block = std::make_unique<Block>();
    void* base = host::os::allocateNear(low, high, blockSize(), *snapshot);
    if (base == nullptr)
        return Status::AllocationFailed;
    // Made executable at once: one mapping for all its code from now on. Its pages stay
    // untouched, and cost no memory, until a slot in them is written.
    if (!host::os::protect(address(base), codeBytes(),
                           host::os::ProtectRead | host::os::ProtectExecute)) {
        host::os::release(base, blockSize());
        return Status::ProtectionFailed;
    }
    block->base = static_cast<std::uint8_t*>(base);
    markSlots(*block, 0, count, true);
    slot = {block.get(), 0, count};
    blocks.push_back(std::move(block));
    return Status::Ok;
}

void releaseSlot(const Slot& slot)
{
    if (slot.block == nullptr)
        return;
    Block* block = slot.block;
    markSlots(*block, slot.first, slot.count, false);
    if (block->inUse != 0)
        return;
    host::os::release(block->base, blockSize());
    std::vector<std::unique_ptr<Block>>& blocks = registry().blocks;
    blocks.erase(
        std::find_if(blocks.begin(), blocks.end(),
                     [&](const std::unique_ptr<Block>& held) { return held.get() == block; }));
}

/// Released on every way out of create but success.
struct SlotGuard {
    Slot slot;
    ~SlotGuard() { releaseSlot(slot); }
};

// Writes a slot's code. Other slots of its pages may be running: they stay executable while
// it is written, and the mapping is whole again afterwards.
bool writeSlot(const Slot& slot, const std::vector<std::uint8_t>& image)
{
    using namespace host::os;
    const std::uintptr_t code = slotCode(slot);
    if (!protect(code, image.size(), ProtectRead | ProtectWrite | ProtectExecute))
        return false;
    std::memcpy(reinterpret_cast<void*>(code), image.data(), image.size());
    return protect(code, image.size(), ProtectRead | ProtectExecute);
}

// ---- the chain -----------------------------------------------------------------------------

bool inChain(const Site& site, const Detour::State* state)
{
    return std::find(site.chain.begin(), site.chain.end(), state) != site.chain.end();
}

bool leadsToEnabled(const Site& site, std::uintptr_t destination)
{
    return std::any_of(site.chain.begin(), site.chain.end(), [&](const Detour::State* state) {
        return !state->bypassed && state->function == destination;
    });
}

// Where the entry leads when no detour is to be called: the target's own code.
std::uintptr_t ownCode(const Site& site)
{
    if (site.keptCode != 0)
        return site.keptCode;
    if (!site.chain.empty())
        return site.chain.back()->code;
    return site.members.empty() ? 0 : site.members.front()->code;
}

// Points every word of the site at what its chain says now. Each store is one aligned word, and
// they go from the oldest detour to the entry, so that a call under way always finds a whole
// chain: a detour becomes reachable only once what follows it is linked.
void relink(Site& site)
{
    std::uintptr_t after = 0; // the function of the next older detour that is called
    for (auto at = site.chain.rbegin(); at != site.chain.rend(); ++at) {
        Detour::State& state = **at;
        if (state.bypassed)
            continue;
        state.next->store(after != 0 ? after : state.code);
        after = state.function;
    }
    const std::uintptr_t entry = after != 0 ? after : ownCode(site);
    if (entry != 0)
        site.entryDestination->store(entry);
    // A detour out of the chain goes on, for a call still inside it, to a detour that is still
    // called, or else to the target's own code: never to one that is not, whose code may go.
    for (Detour::State* state : site.members) {
        if (inChain(site, state) && !state->bypassed)
            continue;
        const std::uintptr_t to = state->next->load();
        if (to != state->code && !leadsToEnabled(site, to))
            state->next->store(state->code);
    }
}

Site* findSite(std::uintptr_t target)
{
    for (const std::unique_ptr<Site>& site : registry().sites)
        if (site->target == target)
            return site.get();
    return nullptr;
}

const Site* overlappingSite(std::uintptr_t begin, std::size_t length)
{
    for (const std::unique_ptr<Site>& site : registry().sites)
        if (begin < site->target + site->length && site->target < begin + length)
            return site.get();
    return nullptr;
}

void removeSite(const Site* site)
{
    std::vector<std::unique_ptr<Site>>& sites = registry().sites;
    sites.erase(std::find_if(sites.begin(), sites.end(), [&](const std::unique_ptr<Site>& held) {
        return held.get() == site;
    }));
}

// ---- planning ------------------------------------------------------------------------------

// Enough for the replaced instructions and the look-ahead past them.
constexpr std::size_t readAhead = 128;

// How many bytes from `at` are readable, up to `wanted`, across adjacent mappings.
std::size_t readableBytes(const host::os::MemoryMap& map, std::uintptr_t at, std::size_t wanted)
{
    std::uintptr_t end = at;
    while (end - at < wanted) {
        const std::optional<host::os::Region> region = host::os::findRegion(map, end);
        if (!region || (region->protection & host::os::ProtectRead) == 0)
            break;
        end = region->end;
    }
    return std::min<std::size_t>(end - at, wanted);
}

// How many bytes right before `at` are readable, up to `wanted`.
std::size_t readableBytesBefore(const host::os::MemoryMap& map, std::uintptr_t at,
                                std::size_t wanted)
{
    wanted = std::min<std::size_t>(wanted, at);
    std::uintptr_t begin = at;
    while (at - begin < wanted) {
        const std::optional<host::os::Region> region = host::os::findRegion(map, begin - 1);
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

constexpr const char* foreignBytes =
    "the target's bytes are not the ones the host left there: someone else has patched them";

// ---- writing the target while the threads are held -----------------------------------------

// The bytes below a held thread's stack pointer that a function may still use (the red zone).
constexpr std::uintptr_t redZone = 128;

struct PatchWork {
    Site* site = nullptr;
    bool patching = true;              ///< the patch goes in; else the game's bytes go back
    Detour::State* entering = nullptr; ///< patching: whose relocated code takes the threads
    Detour::State* leaving = nullptr;  ///< a detour being destroyed: judged as if parked
    const std::uint8_t* bytes = nullptr;
    const std::uint8_t* expected = nullptr;
    bool wrote = false;
    bool restored = false;
    bool foreign = false;
    /// For the stacks: where the threads' stacks end. Null when no parked trampoline holds a
    /// call, or the mappings could not be read (then every such one counts as busy).
    const host::os::MemoryMap* stacks = nullptr;
    std::uintptr_t callLow = UINTPTR_MAX; ///< the span of parked code that holds a call
    std::uintptr_t callHigh = 0;
    /// The frame of the operation's entry: the patching thread's own stack is read from there
    /// up, the frames of its callers, where it may be inside a function that a copied call
    /// called. What lies below is the detour's own.
    std::uintptr_t ownFrame = 0;
};

bool writeWhileHeld(void* context)
{
    auto& work = *static_cast<PatchWork*>(context);
    const Site& site = *work.site;
    auto* at = reinterpret_cast<std::uint8_t*>(site.target);
    if (std::memcmp(at, work.expected, site.length) != 0) {
        work.foreign = true;
        return false;
    }
    using namespace host::os;
    std::size_t opened = 0;
    for (; opened < site.pageCount; ++opened)
        if (!protect(site.pages[opened], 1, ProtectRead | ProtectWrite | ProtectExecute))
            break;
    if (opened == site.pageCount) {
        std::memcpy(at, work.bytes, site.length);
        work.wrote = true;
    }
    work.restored = true;
    for (std::size_t i = 0; i < opened; ++i)
        work.restored = protect(site.pages[i], 1, site.protections[i]) && work.restored;
    return work.wrote;
}

// Where a held thread goes on so that it runs the same instructions after the change.
std::uintptr_t movedIp(const PatchWork& work, std::uintptr_t ip)
{
    const Site& site = *work.site;
    if (work.patching) {
        // At the first instruction the thread simply takes the new jump.
        if (ip <= site.target || ip >= site.target + site.length)
            return ip;
        const Detour::State& entering = *work.entering;
        for (const host::OffsetPair& pair : entering.plan.boundaries)
            if (site.target + pair.original == ip)
                return entering.code + pair.relocated;
        return ip;
    }
    // About to leave through the entry, not yet in a detour: to the target's own first
    // instruction, now back in place. The detour may belong to a library about to go.
    if (ip == slotCode(site.entry))
        return site.target;
    for (const Detour::State* state : site.members) {
        if (ip < state->code || ip > state->code + state->plan.boundaries.back().relocated)
            continue;
        for (const host::OffsetPair& pair : state->plan.boundaries)
            if (state->code + pair.relocated == ip)
                return site.target + pair.original;
    }
    return ip;
}

template <typename Visit> void forEachJudged(PatchWork& work, Visit visit)
{
    for (const std::unique_ptr<Detour::State>& state : registry().parked)
        visit(*state);
    if (work.leaving != nullptr)
        visit(*work.leaving);
}

void markCallHoldersBusy(PatchWork& work)
{
    forEachJudged(work, [](Detour::State& state) { state.busy |= state.plan.holdsCall; });
}

// Whether `word` is an address a call in the relocated code returns to: the start of a copied
// instruction after the first, or of the jump back.
bool returnsInto(const Detour::State& state, std::uintptr_t word)
{
    if (word <= state.code || word >= state.codeEnd)
        return false;
    const std::vector<host::OffsetPair>& boundaries = state.plan.boundaries;
    return std::any_of(boundaries.begin() + 1, boundaries.end(), [&](const host::OffsetPair& pair) {
        return state.code + pair.relocated == word;
    });
}

// Marks every judged trampoline that the stack from `sp` holds a return address into: a thread
// inside the function its copied call called returns there.
void scanStack(PatchWork& work, std::uintptr_t sp)
{
    if (work.callHigh == 0)
        return;
    const std::optional<host::os::Region> region =
        work.stacks == nullptr ? std::nullopt : host::os::findRegion(*work.stacks, sp);
    if (!region || (region->protection & host::os::ProtectRead) == 0) {
        markCallHoldersBusy(work); // a stack the snapshot does not know: cannot tell
        return;
    }
    // Only the patching thread scans, under the patch lock: one buffer serves.
    static std::uintptr_t words[512];
    std::uintptr_t at = host::os::alignDown(std::max(region->begin, sp - redZone), sizeof words[0]);
    while (at < region->end) {
        const std::size_t wanted = std::min<std::size_t>(sizeof words, region->end - at);
        const std::size_t got = host::os::readSafely(at, words, wanted);
        for (std::size_t i = 0; i < got / sizeof words[0]; ++i) {
            const std::uintptr_t word = words[i];
            if (word < work.callLow || word >= work.callHigh)
                continue;
            forEachJudged(work, [word](Detour::State& state) {
                if (state.plan.holdsCall && returnsInto(state, word))
                    state.busy = true;
            });
        }
        if (got < wanted) {
            markCallHoldersBusy(work); // the stack is not what the snapshot said
            return;
        }
        at += got;
    }
}

void judgeThread(PatchWork& work, std::uintptr_t ip, std::uintptr_t sp)
{
    forEachJudged(work, [ip](Detour::State& state) {
        if (ip >= slotCode(state.slot) && ip < slotCodeEnd(state.slot))
            state.busy = true;
    });
    scanStack(work, sp);
}

std::uintptr_t moveWhileHeld(std::uintptr_t ip, std::uintptr_t sp, void* context)
{
    auto& work = *static_cast<PatchWork*>(context);
    if (work.wrote)
        ip = movedIp(work, ip);
    judgeThread(work, ip, sp);
    return ip;
}

// Before a hold: every parked trampoline counts as free until a thread is seen inside it.
void prepareJudgement(PatchWork& work, OperationMap& map)
{
    forEachJudged(work, [&](Detour::State& state) {
        state.busy = false;
        if (state.plan.holdsCall) {
            work.callLow = std::min(work.callLow, state.code);
            work.callHigh = std::max(work.callHigh, state.codeEnd);
        }
    });
    if (work.callHigh == 0)
        return;
    try {
        work.stacks = map.get();
    } catch (const std::bad_alloc&) {
        // No memory for the snapshot: every trampoline that holds a call counts as busy.
    }
}

// After a hold: the patching thread's own stack too, then every parked trampoline that no
// thread can be inside goes.
void releaseIdleParked(PatchWork& work)
{
    scanStack(work, work.ownFrame);
    std::vector<std::unique_ptr<Detour::State>>& parked = registry().parked;
    auto idle = std::stable_partition(
        parked.begin(), parked.end(),
        [](const std::unique_ptr<Detour::State>& state) { return state->busy; });
    for (auto at = idle; at != parked.end(); ++at)
        releaseSlot((*at)->slot);
    parked.erase(idle, parked.end());
}

// Writes the patch (or the game's bytes) into the site's target while every other thread is
// held: the one hold of an enable or a disable. On failure `failure` says why.
Status writeHeld(PatchWork& work, OperationMap& map, std::string& failure)
{
    // Someone else's bytes already: no need to hold anyone to find that out. The check is made
    // again while the threads are held, where nobody can change them in between.
    if (std::memcmp(reinterpret_cast<const void*>(work.site->target), work.expected,
                    work.site->length) != 0) {
        failure = foreignBytes;
        if (work.leaving != nullptr)
            work.leaving->busy = true;
        return Status::TargetPatchedElsewhere;
    }
    prepareJudgement(work, map);
    const host::os::HeldWork held{writeWhileHeld, moveWhileHeld, &work};
    host::os::HoldFailure holdFailure = host::os::HoldFailure::None;
    if (!host::os::withOtherThreadsHeld(held, holdFailure)) {
        failure = holdFailureReason(holdFailure);
        if (work.leaving != nullptr)
            work.leaving->busy = true;
        return Status::ThreadsNotStopped;
    }
    releaseIdleParked(work);
    if (work.foreign) {
        failure = foreignBytes;
        return Status::TargetPatchedElsewhere;
    }
    if (!work.wrote) {
        failure = "the target's code page could not be made writable";
        return Status::ProtectionFailed;
    }
    if (!work.restored) {
        failure = "the bytes were written, but the code page's protection could not be put back";
        return Status::ProtectionFailed;
    }
    return Status::Ok;
}

// The game's bytes back into the target; the site is then unpatched if they were written.
Status restoreTarget(Detour::State& state, Detour::State* leaving, std::uintptr_t ownFrame)
{
    Site& site = *state.site;
    PatchWork work;
    work.ownFrame = ownFrame;
    work.site = &site;
    work.patching = false;
    work.leaving = leaving;
    work.bytes = site.original.data();
    work.expected = site.patch.data();
    OperationMap map;
    Status status = Status::Ok;
    try {
        status = writeHeld(work, map, state.failure);
    } catch (const std::bad_alloc&) {
        // No memory for the reason: whether the bytes went back is still known, and counts.
        state.failure = "out of memory";
        status = Status::AllocationFailed;
    }
    if (work.wrote) {
        site.patched = false;
        site.chain.clear();
        state.enabled = false;
        relink(site);
    }
    return status;
}

} // namespace

// ---- leading detours away from a module that is being unloaded, and back if it stays ----

namespace host {

void copyUnpatchedCode(std::uintptr_t from, std::size_t length, std::uint8_t* to)
{
    if (length == 0)
        return;
    std::memcpy(to, reinterpret_cast<const void*>(from), length);
    for (const std::unique_ptr<Site>& site : registry().sites) {
        if (!site->patched)
            continue;
        const std::uintptr_t begin = std::max(from, site->target);
        const std::uintptr_t end = std::min(from + length, site->target + site->length);
        if (begin < end)
            std::memcpy(to + (begin - from), site->original.data() + (begin - site->target),
                        end - begin);
    }
}

TrampolineMemory trampolineMemory()
{
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    TrampolineMemory figures;
    figures.blocks = all.blocks.size();
    for (const std::unique_ptr<Block>& block : all.blocks)
        figures.slots += block->inUse;
    figures.parked = all.parked.size();
    return figures;
}

void bypassDetoursInto(const void* moduleCode)
{
    // Asked outside the patch mutex: the loader's lock, which dladdr takes, is held by a
    // library's unloading, which destroys detours under the patch mutex.
    const std::uintptr_t module = os::moduleBase(moduleCode);
    if (module != 0)
        bypassDetoursIntoModule(module);
}

namespace {

// Every live detour whose function is in `module`, with the site it is a member of, under the
// registry's lock; each site whose chain changed is relinked.
template <typename Change> void changeDetoursIntoModule(std::uintptr_t module, Change change)
{
    std::lock_guard lock(registry().mutex);
    for (const std::unique_ptr<Site>& site : registry().sites) {
        bool changed = false;
        for (Detour::State* state : site->members)
            if (state->detourModule == module)
                changed = change(*state) || changed;
        if (changed)
            relink(*site);
    }
}

} // namespace

void bypassDetoursIntoModule(std::uintptr_t module)
{
    changeDetoursIntoModule(module, [](Detour::State& state) {
        const bool was = state.bypassed;
        state.bypassed = true;
        return !was;
    });
}

void restoreDetoursIntoModule(std::uintptr_t module)
{
    changeDetoursIntoModule(module, [](Detour::State& state) {
        const bool was = state.bypassed;
        state.bypassed = false;
        return was;
    });
}

void forgetDetoursIntoModule(std::uintptr_t module)
{
    // Skipped for good: whatever is loaded at that address later is not their code.
    changeDetoursIntoModule(module, [](Detour::State& state) {
        state.detourModule = 0;
        return false;
    });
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
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    State& state = *state_;
    Site& site = *state.site;
    const std::uintptr_t at = address(target);
    bool held = false; // a hold judged whether a thread may be inside the trampoline
    bool keepSlot = false;
    if (state.enabled) {
        if (site.patched && site.chain.size() == 1) {
            const Status status = restoreTarget(state, &state, address(__builtin_frame_address(0)));
            held = status != Status::ThreadsNotStopped;
            if (site.patched) {
                // The bytes could not be put back. From now on the jump leads to the target's
                // own code, never to the detour, whose code may be about to go with its
                // library.
                site.keptCode = state.code;
                keepSlot = true;
                host::logDetourFailure(
                    at, "remove", status, state.failure,
                    status == Status::TargetPatchedElsewhere
                        ? "they are left as they are; the host's jump, wherever it went, leads to "
                          "the target's own code through the trampoline, whose memory stays"
                        : "the jump stays and leads to the target's own code through the "
                          "trampoline, whose memory stays");
            } else if (status != Status::Ok) {
                host::logDetourFailure(at, "remove", status, state.failure);
            }
        }
        site.chain.erase(std::remove(site.chain.begin(), site.chain.end(), &state),
                         site.chain.end());
        state.enabled = false;
    }
    site.members.erase(std::remove(site.members.begin(), site.members.end(), &state),
                       site.members.end());
    relink(site);
    // A call still inside the detour finds the target's own code through its trampoline.
    state.next->store(state.code);
    state.site = nullptr;
    --all.live;

    if (!keepSlot) {
        // A detour that never diverted a call has no thread inside its trampoline; one that did
        // waits, parked, for a hold that shows none (this removal's own, when it had one).
        if (!state.everEnabled || (held && !state.busy)) {
            releaseSlot(state.slot);
        } else {
            try {
                all.parked.push_back(std::move(state_));
            } catch (const std::bad_alloc&) {
                // No room to remember it: the slot stays for good, which is safe.
            }
        }
    }
    // Nobody reaches the entry of an unpatched site: the hold that put the bytes back moved
    // every thread standing on it.
    if (site.members.empty() && !site.patched) {
        releaseSlot(site.entry);
        removeSite(&site);
    }
    if (all.live == 0)
        host::os::releaseHoldResources();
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
    // Also asked before the patch mutex is taken: it takes the loader's lock.
    std::vector<host::CodeRange> functions;
    try {
        functions = host::os::functionsAround(at, at - std::min(at, host::decodedAround),
                                              at + host::decodedAround);
    } catch (const std::bad_alloc&) {
        host::logDetourFailure(at, "create", Status::AllocationFailed, "out of memory");
        return Status::AllocationFailed;
    }
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    try {
        auto refuse = [&](Status status, std::string_view reason) {
            host::logDetourFailure(at, "create", status, reason);
            return status;
        };
        // The bytes of every function decoded around the target, and the byte look's.
        std::uintptr_t wantedLow = at - std::min<std::uintptr_t>(at, host::lookBehind);
        std::uintptr_t wantedHigh = at + readAhead;
        for (const host::CodeRange& function : functions) {
            wantedLow = std::min(wantedLow, function.begin);
            wantedHigh = std::max(wantedHigh, function.end);
        }
        OperationMap map;
        Site* site = findSite(at);
        if (site != nullptr && site->members.empty() &&
            std::memcmp(target, site->patch.data(), site->length) != 0) {
            // Only a patch the host could not remove is left there, and it has gone since:
            // overwritten, or its code unmapped and the address given to other code. Its memory
            // stays, for code that copied its jump may still lead there.
            removeSite(site);
            site = nullptr;
        }
        std::size_t available = 0;
        std::size_t behind = 0;
        if (site != nullptr) {
            // The host hooked this target before: its bytes must be what the host left there.
            const std::vector<std::uint8_t>& expected =
                site->patched ? site->patch : site->original;
            if (std::memcmp(target, expected.data(), site->length) != 0)
                return refuse(Status::TargetPatchedElsewhere, foreignBytes);
            available = site->readable;
            behind = site->readableBefore;
        } else if (const host::os::MemoryMap* snapshot = map.get()) {
            available = readableBytes(*snapshot, at, wantedHigh - at);
            behind = readableBytesBefore(*snapshot, at, at - wantedLow);
        }
        std::vector<std::uint8_t> bytes(behind + available);
        host::copyUnpatchedCode(at - behind, bytes.size(), bytes.data());
        auto state = std::make_unique<State>();
        if (Status status = host::planRelocation(bytes.data() + behind, available, at, state->plan,
                                                 behind, functions);
            status != Status::Ok)
            return refuse(status, refusalReason(status, state->plan));
        const std::size_t length = state->plan.copiedLength;
        if (site != nullptr && length != site->length)
            return refuse(Status::DecodeFailed,
                          "the target's first instructions decode otherwise than when the host "
                          "first patched it");
        std::unique_ptr<Site> newSite;
        if (site == nullptr) {
            if (const Site* other = overlappingSite(at, length))
                return refuse(Status::UnsupportedInstruction,
                              fmt::format("the bytes the patch replaces overlap the host's patch "
                                          "of {:#x}",
                                          other->target));
            newSite = std::make_unique<Site>();
            newSite->target = at;
            newSite->length = length;
            newSite->readable = available;
            newSite->readableBefore = behind;
            newSite->original.assign(bytes.begin() + static_cast<std::ptrdiff_t>(behind),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(behind + length));
            const std::uintptr_t page = host::os::pageSize();
            const host::os::MemoryMap* snapshot = map.get();
            for (std::uintptr_t first = host::os::alignDown(at, page);
                 first <= host::os::alignDown(at + length - 1, page); first += page) {
                const std::optional<host::os::Region> region =
                    snapshot ? host::os::findRegion(*snapshot, first) : std::nullopt;
                if (!region)
                    return refuse(Status::ProtectionFailed,
                                  "the mappings of the target's code could not be read");
                newSite->pages[newSite->pageCount] = first;
                newSite->protections[newSite->pageCount] = region->protection;
                ++newSite->pageCount;
            }
            site = newSite.get();
        }

        // The relocated code's size does not depend on where it goes: each copied instruction
        // grows by at most a widened branch, and the jump back follows.
        const std::size_t bound = length + 6 * state->plan.boundaries.size() + 5;
        const host::Relocation& plan = state->plan;
        SlotGuard slot;
        SlotGuard entry;
        // The stub comes first in its slot, the relocated code after it. A target in the
        // lowest addresses reaches down to 0: the slot's start may not wrap around below it.
        const std::uintptr_t slotLow = plan.reachLow < stubSize ? 0 : plan.reachLow - stubSize;
        Status taken =
            takeSlot(slotLow, plan.reachHigh - stubSize, stubSize + bound, map, slot.slot);
        if (taken == Status::Ok && newSite)
            taken = takeSlot(plan.reachLow, plan.reachHigh, jumpThroughWordSize, map, entry.slot);
        if (taken != Status::Ok)
            return refuse(taken, taken == Status::ProtectionFailed
                                     ? "the trampoline's page could not be made executable"
                                     : "no free memory for the trampoline within 2 GiB of the "
                                       "target");
        const std::uintptr_t stub = slotCode(slot.slot);
        if (Status status = host::relocateTo(state->plan, stub + stubSize); status != Status::Ok)
            return refuse(status, refusalReason(status, state->plan));
        if (!writeSlot(slot.slot, slotImage(slot.slot, stubSize, state->plan.code)))
            return refuse(Status::ProtectionFailed,
                          "the trampoline's page could not be made executable");
        state->slot = slot.slot;
        state->stub = stub;
        state->code = stub + stubSize;
        state->codeEnd = state->code + state->plan.code.size();
        state->next = startWord(slot.slot, state->code);
        state->function = address(detour);
        state->detourModule = detourModule;

        if (newSite) {
            const std::uintptr_t relay = slotCode(entry.slot);
            const std::int64_t toEntry = static_cast<std::int64_t>(relay - (at + 5));
            if (toEntry < INT32_MIN || toEntry > INT32_MAX)
                return refuse(Status::DisplacementOutOfRange,
                              "the trampoline's memory lies out of the target's reach");
            if (!writeSlot(entry.slot, slotImage(entry.slot, jumpThroughWordSize, {})))
                return refuse(Status::ProtectionFailed,
                              "the trampoline's page could not be made executable");
            newSite->entry = entry.slot;
            newSite->entryDestination = startWord(entry.slot, state->code);
            newSite->patch.assign(length, int3);
            newSite->patch[0] = 0xE9;
            const auto rel = static_cast<std::int32_t>(toEntry);
            std::memcpy(newSite->patch.data() + 1, &rel, sizeof rel);
            all.sites.reserve(all.sites.size() + 1);
        }
        site->members.reserve(site->members.size() + 1);
        site->chain.reserve(site->members.size() + 1);
        all.parked.reserve(all.parked.size() + 1);

        // Nothing below allocates.
        state->site = site;
        site->members.push_back(state.get());
        if (newSite)
            all.sites.push_back(std::move(newSite));
        ++all.live;
        state_ = std::move(state);
        trampoline = reinterpret_cast<void*>(stub);
        slot.slot = {};
        entry.slot = {};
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
    std::lock_guard lock(registry().mutex);
    State& state = *state_;
    if (state.enabled)
        return Status::Ok;
    Site& site = *state.site;
    try {
        site.chain.insert(site.chain.begin(), &state);
    } catch (const std::bad_alloc&) {
        host::logDetourFailure(address(target), "enable", Status::AllocationFailed,
                               "out of memory");
        return Status::AllocationFailed;
    }
    relink(site);
    Status status = Status::Ok;
    if (!site.patched) {
        // The first detour of the target to be enabled writes the jump; any later one is only
        // linked in.
        PatchWork work;
        work.site = &site;
        work.entering = &state;
        work.bytes = site.patch.data();
        work.expected = site.original.data();
        work.ownFrame = address(__builtin_frame_address(0));
        OperationMap map;
        try {
            status = writeHeld(work, map, state.failure);
        } catch (const std::bad_alloc&) {
            state.failure = "out of memory";
            status = Status::AllocationFailed;
        }
        if (!work.wrote) {
            site.chain.erase(site.chain.begin());
            relink(site);
            host::logDetourFailure(address(target), "enable", status, state.failure);
            return status;
        }
        site.patched = true;
    }
    // Every other thread stood still while the jump was written: until then no call was
    // diverted.
    state.enabled = true;
    state.everEnabled = true;
    if (status != Status::Ok)
        host::logDetourFailure(address(target), "enable", status, state.failure);
    return status;
}

Status Detour::disable()
{
    if (!state_) {
        host::logDetourFailure(address(target), "disable", Status::NotCreated,
                               "it was not created");
        return Status::NotCreated;
    }
    std::lock_guard lock(registry().mutex);
    State& state = *state_;
    if (!state.enabled)
        return Status::Ok;
    Site& site = *state.site;
    if (site.patched && site.chain.size() == 1) {
        // The last enabled detour of the target: the game's bytes go back.
        const Status status = restoreTarget(state, nullptr, address(__builtin_frame_address(0)));
        if (status != Status::Ok)
            host::logDetourFailure(address(target), "disable", status, state.failure,
                                   status == Status::TargetPatchedElsewhere
                                       ? "they are left as they are"
                                       : std::string_view{});
        return status;
    }
    site.chain.erase(std::remove(site.chain.begin(), site.chain.end(), &state), site.chain.end());
    state.enabled = false;
    relink(site);
    return Status::Ok;
}

bool Detour::enabled() const
{
    return state_ && state_->enabled;
}

} // namespace zent
