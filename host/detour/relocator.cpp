// Instruction relocation for the detour, on top of the Zydis decoder. The few encodings it
// writes (jmp, call and jcc with 32-bit distances) are written by hand.

#include "host/detour/relocator.hpp"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zent::host {

struct Relocation::Piece {
    enum Kind { Plain, RipRelative, Jump, Conditional, Call };
    Kind kind = Plain;
    std::size_t offset = 0; ///< in the target
    std::size_t length = 0;
    std::uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH] = {};
    std::size_t displacementOffset = 0; ///< RipRelative: where the disp32 sits
    std::uint8_t condition = 0;         ///< Conditional: the low nibble of the jcc opcode
    std::uintptr_t destination = 0;     ///< the address the operand or branch refers to
    bool internal = false;              ///< a branch to another copied instruction
};

Relocation::Relocation() = default;
Relocation::~Relocation() = default;
Relocation::Relocation(Relocation&&) noexcept = default;
Relocation& Relocation::operator=(Relocation&&) noexcept = default;

namespace {

// Code in a trampoline block of up to a page must reach, with a signed 32-bit displacement,
// every address it refers to; the margin keeps the block's last byte in reach too.
constexpr std::uintptr_t reach = 0x7FFF0000;
constexpr std::uintptr_t blockBound = 0x1000;
// How far past the replaced bytes we look for jumps back into them.
constexpr std::size_t lookAhead = 64;

bool isTerminator(ZydisMnemonic mnemonic)
{
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ: return true;
    default: return false;
    }
}

bool isUnmovableBranch(ZydisMnemonic mnemonic)
{
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JCXZ: return true;
    default: return false;
    }
}

bool hasRelativeImmediate(const ZydisDecodedInstruction& instruction)
{
    return instruction.raw.imm[0].is_relative || instruction.raw.imm[1].is_relative;
}

std::size_t relocatedLength(const Relocation::Piece& piece)
{
    switch (piece.kind) {
    case Relocation::Piece::Jump:
    case Relocation::Piece::Call: return 5;
    case Relocation::Piece::Conditional: return 6;
    default: return piece.length;
    }
}

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

void putInt32(std::vector<std::uint8_t>& code, std::size_t at, std::int32_t value)
{
    std::memcpy(code.data() + at, &value, sizeof value);
}

// Classifies one copied instruction.
Status describe(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                std::uintptr_t runtimeAddress, Relocation::Piece& piece)
{
    if (isUnmovableBranch(instruction.mnemonic))
        return Status::UnsupportedInstruction;
    if (hasRelativeImmediate(instruction)) {
        // jmp rel16 (operand-size prefix) truncates RIP on some processors: not worth moving.
        if (instruction.operand_width != 64 || instruction.operand_count_visible < 1)
            return Status::UnsupportedInstruction;
        if (instruction.mnemonic == ZYDIS_MNEMONIC_JMP) {
            piece.kind = Relocation::Piece::Jump;
        } else if (instruction.mnemonic == ZYDIS_MNEMONIC_CALL) {
            piece.kind = Relocation::Piece::Call;
        } else if (instruction.meta.category == ZYDIS_CATEGORY_COND_BR) {
            piece.kind = Relocation::Piece::Conditional;
            piece.condition = instruction.opcode & 0x0F;
        } else {
            return Status::UnsupportedInstruction; // xbegin and the like
        }
        ZyanU64 destination = 0;
        if (!ZYAN_SUCCESS(
                ZydisCalcAbsoluteAddress(&instruction, &operands[0], runtimeAddress, &destination)))
            return Status::DecodeFailed;
        piece.destination = static_cast<std::uintptr_t>(destination);
        return Status::Ok;
    }
    for (std::size_t i = 0; i < instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = operands[i];
        if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY)
            continue;
        if (operand.mem.base == ZYDIS_REGISTER_EIP)
            return Status::UnsupportedInstruction;
        if (operand.mem.base != ZYDIS_REGISTER_RIP)
            continue;
        if (instruction.raw.disp.size != 32)
            return Status::UnsupportedInstruction;
        ZyanU64 destination = 0;
        if (!ZYAN_SUCCESS(
                ZydisCalcAbsoluteAddress(&instruction, &operand, runtimeAddress, &destination)))
            return Status::DecodeFailed;
        piece.kind = Relocation::Piece::RipRelative;
        piece.displacementOffset = instruction.raw.disp.offset;
        piece.destination = static_cast<std::uintptr_t>(destination);
        return Status::Ok;
    }
    piece.kind = Relocation::Piece::Plain;
    return Status::Ok;
}

void narrowReach(Relocation& plan, std::uintptr_t destination)
{
    const std::uintptr_t low = destination > reach ? destination - reach : 0;
    const std::uintptr_t high = destination + reach - blockBound;
    plan.reachLow = std::max(plan.reachLow, low);
    plan.reachHigh = std::min(plan.reachHigh, high);
}

} // namespace

Status planRelocation(const std::uint8_t* bytes, std::size_t available, std::uintptr_t address,
                      Relocation& plan, std::size_t behind, std::span<const CodeRange> functions)
{
    plan = Relocation{};
    plan.address = address;
    ZydisDecoder decoder;
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)))
        return Status::DecodeFailed;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];

    auto refuse = [&](Status status, std::ptrdiff_t offset, std::size_t length) {
        plan.refusedAt = address + static_cast<std::uintptr_t>(offset);
        plan.refusedBytes.assign(bytes + offset,
                                 bytes + offset + static_cast<std::ptrdiff_t>(length));
        return status;
    };
    // What an instruction that does not decode is shown with.
    constexpr std::size_t undecodedShown = 8;

    std::size_t at = 0;
    while (at < patchSize) {
        if (at >= available || !ZYAN_SUCCESS(ZydisDecoderDecodeFull(
                                   &decoder, bytes + at, available - at, &instruction, operands))) {
            return refuse(Status::DecodeFailed, static_cast<std::ptrdiff_t>(at),
                          std::min(undecodedShown, available - std::min(at, available)));
        }
        Relocation::Piece piece;
        piece.offset = at;
        piece.length = instruction.length;
        std::memcpy(piece.bytes, bytes + at, instruction.length);
        if (Status status = describe(instruction, operands, address + at, piece);
            status != Status::Ok)
            return refuse(status, static_cast<std::ptrdiff_t>(at), instruction.length);
        // A return, jump or trap before the patch fits ends the function: the patch would
        // overwrite whatever follows it.
        if (at + instruction.length < patchSize && isTerminator(instruction.mnemonic))
            return refuse(Status::FunctionTooShort, static_cast<std::ptrdiff_t>(at),
                          instruction.length);
        // Any call, direct or through a register or memory (call [rip+x], the usual way to a
        // Windows import): its callee returns into the trampoline.
        plan.holdsCall = plan.holdsCall || instruction.mnemonic == ZYDIS_MNEMONIC_CALL;
        at += instruction.length;
        plan.pieces.push_back(piece);
    }
    plan.copiedLength = at;

    const std::uintptr_t windowEnd = address + at;
    for (Relocation::Piece& piece : plan.pieces) {
        const bool branch = piece.kind == Relocation::Piece::Jump ||
                            piece.kind == Relocation::Piece::Conditional ||
                            piece.kind == Relocation::Piece::Call;
        if (!branch || piece.destination < address || piece.destination >= windowEnd)
            continue;
        const auto offset = static_cast<std::ptrdiff_t>(piece.offset);
        // A call would push an address inside the trampoline that the code may read as data.
        if (piece.kind == Relocation::Piece::Call)
            return refuse(Status::UnsupportedInstruction, offset, piece.length);
        const bool boundary = std::any_of(plan.pieces.begin(), plan.pieces.end(),
                                          [&](const Relocation::Piece& other) {
                                              return address + other.offset == piece.destination;
                                          });
        if (!boundary)
            return refuse(Status::JumpIntoPatch, offset, piece.length);
        piece.internal = true;
    }

    // Code right after the patch that branches back into the replaced bytes (past their first
    // instruction) would land in the middle of the jump.
    for (std::size_t next = at; next < available && next < at + lookAhead;) {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes + next, available - next,
                                                 &instruction, operands)))
            break;
        if (hasRelativeImmediate(instruction)) {
            ZyanU64 destination = 0;
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operands[0], address + next,
                                                      &destination)) &&
                destination > address && destination < windowEnd) {
                return refuse(Status::JumpIntoPatch, static_cast<std::ptrdiff_t>(next),
                              instruction.length);
            }
        }
        next += instruction.length;
    }

    // Code around the target may branch into it: glibc's mempcpy ends in a jump to
    // memmove+3, a loop may close on the target's second instruction. Each function that the
    // unwind tables know is decoded from its start; a branch from it is seen for what it is,
    // and a byte inside another instruction is never taken for one.
    const std::uintptr_t low = address - behind;
    const std::uintptr_t high = address + available;
    auto codeAt = [&](std::uintptr_t where) {
        return bytes + static_cast<std::ptrdiff_t>(where - address);
    };
    std::vector<CodeRange> decoded;
    for (const CodeRange& function : functions) {
        if (function.begin < low || function.begin >= high)
            continue;
        const std::uintptr_t end = std::min(function.end, high);
        std::uintptr_t next = function.begin;
        bool inStep = true;
        while (next < end) {
            if (next == address) {
                next = windowEnd; // the replaced instructions, checked above
                continue;
            }
            ZydisDecodedInstruction decodedInstruction;
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, codeAt(next),
                                                            end - next, &decodedInstruction)))
                break;
            // An instruction across the target's first byte: the target is not where this
            // function's instructions start, so none of its bytes count as decoded.
            if (next < windowEnd && next + decodedInstruction.length > address) {
                inStep = false;
                break;
            }
            for (const auto& imm : decodedInstruction.raw.imm) {
                if (!imm.is_relative)
                    continue;
                const std::uintptr_t destination =
                    next + decodedInstruction.length + static_cast<std::uintptr_t>(imm.value.s);
                if (destination > address && destination < windowEnd)
                    return refuse(Status::JumpIntoPatch,
                                  static_cast<std::ptrdiff_t>(next - address),
                                  decodedInstruction.length);
            }
            next += decodedInstruction.length;
        }
        if (inStep)
            decoded.push_back({function.begin, std::min(next, end)});
    }
    auto isDecoded = [&](std::uintptr_t where) {
        return std::any_of(decoded.begin(), decoded.end(), [&](const CodeRange& range) {
            return where >= range.begin && where < range.end;
        });
    };

    // The bytes before the target that no function covers cannot be decoded from a known
    // start, so each is read as a possible direct jump (EB rel8, E9 rel32) into the patch.
    // Conditional branches are left out there: they would refuse several in a hundred sound
    // targets.
    for (std::size_t back = std::min(behind, lookBehind); back >= 2; --back) {
        const std::uint8_t* jump = bytes - back;
        if (isDecoded(address - back))
            continue;
        std::size_t length = 0;
        std::int64_t distance = 0;
        if (jump[0] == 0xEB) {
            length = 2;
            distance = static_cast<std::int8_t>(jump[1]);
        } else if (jump[0] == 0xE9 && back >= 5) {
            length = 5;
            std::int32_t rel = 0;
            std::memcpy(&rel, jump + 1, sizeof rel);
            distance = rel;
        } else {
            continue;
        }
        const std::uintptr_t destination =
            address - back + length + static_cast<std::uintptr_t>(distance);
        if (destination > address && destination < windowEnd)
            return refuse(Status::JumpIntoPatch, -static_cast<std::ptrdiff_t>(back), length);
    }

    plan.reachLow = 0;
    plan.reachHigh = std::numeric_limits<std::uintptr_t>::max();
    narrowReach(plan, address); // the patch's jump to the block
    narrowReach(plan, windowEnd);
    for (const Relocation::Piece& piece : plan.pieces)
        if (piece.kind != Relocation::Piece::Plain && !piece.internal)
            narrowReach(plan, piece.destination);
    if (plan.reachLow > plan.reachHigh)
        return Status::DisplacementOutOfRange;
    return Status::Ok;
}

Status relocateTo(Relocation& plan, std::uintptr_t at)
{
    plan.boundaries.clear();
    std::size_t size = 0;
    for (const Relocation::Piece& piece : plan.pieces) {
        plan.boundaries.push_back({piece.offset, size});
        size += relocatedLength(piece);
    }
    plan.boundaries.push_back({plan.copiedLength, size});
    plan.code.assign(size + 5, 0);

    auto relocatedAddress = [&](std::size_t originalOffset) {
        for (const OffsetPair& pair : plan.boundaries)
            if (pair.original == originalOffset)
                return at + pair.relocated;
        return std::uintptr_t{0}; // planRelocation only keeps internal branches to boundaries
    };
    auto distance = [](std::uintptr_t destination, std::uintptr_t next) {
        return static_cast<std::int64_t>(destination - next);
    };

    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const Relocation::Piece& piece = plan.pieces[i];
        const std::size_t offset = plan.boundaries[i].relocated;
        const std::size_t length = relocatedLength(piece);
        const std::uintptr_t next = at + offset + length;
        std::uint8_t* out = plan.code.data() + offset;
        if (piece.kind == Relocation::Piece::Plain ||
            piece.kind == Relocation::Piece::RipRelative) {
            std::memcpy(out, piece.bytes, piece.length);
            if (piece.kind == Relocation::Piece::RipRelative) {
                const std::int64_t displacement = distance(piece.destination, next);
                if (!fitsInt32(displacement))
                    return Status::DisplacementOutOfRange;
                putInt32(plan.code, offset + piece.displacementOffset,
                         static_cast<std::int32_t>(displacement));
            }
            continue;
        }
        const std::uintptr_t destination =
            piece.internal ? relocatedAddress(piece.destination - plan.address) : piece.destination;
        const std::int64_t displacement = distance(destination, next);
        if (!fitsInt32(displacement))
            return Status::DisplacementOutOfRange;
        switch (piece.kind) {
        case Relocation::Piece::Jump: out[0] = 0xE9; break;
        case Relocation::Piece::Call: out[0] = 0xE8; break;
        default:
            out[0] = 0x0F;
            out[1] = static_cast<std::uint8_t>(0x80 | piece.condition);
            break;
        }
        putInt32(plan.code, offset + length - 4, static_cast<std::int32_t>(displacement));
    }

    const std::int64_t back = distance(plan.address + plan.copiedLength, at + size + 5);
    if (!fitsInt32(back))
        return Status::DisplacementOutOfRange;
    plan.code[size] = 0xE9;
    putInt32(plan.code, size + 1, static_cast<std::int32_t>(back));
    return Status::Ok;
}

} // namespace zent::host
