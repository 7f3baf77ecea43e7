// The detour's log lines, written through the host's own logger.

#include "host/detour/detour_log.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <string>

namespace zent::host {

std::string_view statusName(Status status)
{
    switch (status) {
    case Status::Ok: return "Ok";
    case Status::NotCreated: return "NotCreated";
    case Status::AlreadyCreated: return "AlreadyCreated";
    case Status::DecodeFailed: return "DecodeFailed";
    case Status::UnsupportedInstruction: return "UnsupportedInstruction";
    case Status::FunctionTooShort: return "FunctionTooShort";
    case Status::JumpIntoPatch: return "JumpIntoPatch";
    case Status::DisplacementOutOfRange: return "DisplacementOutOfRange";
    case Status::AllocationFailed: return "AllocationFailed";
    case Status::ProtectionFailed: return "ProtectionFailed";
    case Status::ThreadsNotStopped: return "ThreadsNotStopped";
    case Status::InvalidArgument: return "InvalidArgument";
    case Status::TargetPatchedElsewhere: return "TargetPatchedElsewhere";
    }
    return "unknown status";
}

void logDetourFailure(std::uintptr_t target, std::string_view operation, Status status,
                      std::string_view reason, std::string_view consequence) noexcept
{
    try {
        std::string line = fmt::format("Detour of {:#x}: cannot {} ({}): {}", target, operation,
                                       statusName(status), reason);
        if (!consequence.empty())
            line += fmt::format("; {}", consequence);
        coreLogger().log(Logger::Error, line);
    } catch (...) {
        // Out of memory for the line: the caller's status still tells.
    }
}

std::string describeCode(std::uintptr_t at, const std::vector<std::uint8_t>& bytes)
{
    std::string shown;
    for (const std::uint8_t byte : bytes) {
        if (!shown.empty())
            shown += ' ';
        shown += fmt::format("{:02X}", byte);
    }
    return fmt::format("{:#x} ({})", at, shown);
}

} // namespace zent::host
