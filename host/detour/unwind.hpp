#pragma once
// Where functions start and end, as the unwind tables of the module that holds them record
// them: the detour decodes the code before and after a target from there, instead of reading
// bytes that may lie inside other instructions. One file per system reads the tables
// (unwind_linux.cpp: the loaded module's .eh_frame_hdr search table and its .eh_frame entries;
// unwind_windows.cpp: the image's exception directory); this header includes no system header.

#include <cstdint>
#include <vector>

namespace zent::host {

/// The bytes [begin, end) of one function (or one part of it), decodable from `begin`.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

/// How far before and after a target the functions that the tables know are decoded.
inline constexpr std::uintptr_t decodedAround = 4096;

namespace os {

/// The functions of the module that holds `address` which hold a byte of [low, high), the one
/// holding `address` whole, in the order of their starts. Empty when `address` lies in no
/// loaded module or its module has no unwind tables the host reads. Takes the system loader's
/// lock: never call it with the patch mutex held.
[[nodiscard]] std::vector<CodeRange> functionsAround(std::uintptr_t address, std::uintptr_t low,
                                                     std::uintptr_t high);

} // namespace os

} // namespace zent::host
