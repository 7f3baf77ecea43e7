// What the detour tests write into their code pages, the same on every system; the pages
// themselves come from each system's file.

#include "code_page.hpp"

#include <cstdint>
#include <cstring>

namespace detour_test {

void CodePage::put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) const
{
    std::memcpy(base_ + offset, bytes.begin(), bytes.size());
}

void CodePage::putRel32(std::size_t offset, const void* destination) const
{
    const auto from = reinterpret_cast<std::intptr_t>(base_ + offset + 4);
    const auto distance =
        static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(destination) - from);
    std::memcpy(base_ + offset, &distance, sizeof distance);
}

void CodePage::putCallingFunction(std::size_t offset, std::size_t helperOffset,
                                  const void* callee) const
{
    put(offset, {0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3});
    putRel32(offset + 5, base_ + helperOffset);
    put(helperOffset, {0x48, 0xB8});
    const auto address = reinterpret_cast<std::uint64_t>(callee);
    std::memcpy(base_ + helperOffset + 2, &address, sizeof address);
    put(helperOffset + 10, {0xFF, 0xE0});
}

} // namespace detour_test
