#pragma once
// What the detour tells the host's log: every refusal and failure, once, where it is known,
// with the status by name, the target's address and, where one instruction is to blame, its
// address and bytes.

#include "zent/detour.hpp"
#include "zent/export.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zent::host {

/// The enumerator's own name ("JumpIntoPatch"), for log lines.
[[nodiscard]] ZENT_API std::string_view statusName(Status status);

/// Logs at level 2, through the host's log, "Detour of <target>: cannot <operation>
/// (<status>): <reason>", then "; <consequence>" when there is one. Never throws: a line that
/// cannot be made is dropped.
void logDetourFailure(std::uintptr_t target, std::string_view operation, Status status,
                      std::string_view reason, std::string_view consequence = {}) noexcept;

/// "0x7f3a2c001234 (EB 4B)": an address and the bytes there, for a reason.
[[nodiscard]] std::string describeCode(std::uintptr_t at, const std::vector<std::uint8_t>& bytes);

} // namespace zent::host
