#include "game_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

GameImage::GameImage() : bytes(size, 0xCC)
{
}

void GameImage::putCameraFunction(std::size_t at, std::size_t constantAt, bool branchBack)
{
    // The je skips the non-null path to the null path (12 bytes on), or jumps back to the
    // function's second instruction, inside the 5 bytes a detour replaces.
    const std::uint8_t je = branchBack ? static_cast<std::uint8_t>(4 - 22) : 0x0C;
    const std::int32_t displacement =
        static_cast<std::int32_t>(constantAt) - static_cast<std::int32_t>(at + 17);
    std::uint8_t code[] = {
        0x48, 0x83, 0xEC, 0x28,          // sub rsp, 0x28
        0x48, 0x8B, 0xC1,                // mov rax, rcx
        0x45, 0x32, 0xC0,                // xor r8b, r8b
        0x48, 0x8B, 0x15, 0,    0, 0, 0, // mov rdx, [rip + displacement]
        0x48, 0x85, 0xC0,                // test rax, rax
        0x74, je,                        // je null
        0x48, 0xFF, 0x00,                // inc qword [rax]
        0x48, 0x8D, 0x04, 0x10,          // lea rax, [rax + rdx]
        0x48, 0x83, 0xC4, 0x28,          // add rsp, 0x28
        0xC3,                            // ret
        0x31, 0xC0,                      // null: xor eax, eax
        0x48, 0x83, 0xC4, 0x28,          // add rsp, 0x28
        0xC3,                            // ret
    };
    std::memcpy(code + 13, &displacement, sizeof displacement);
    std::memcpy(bytes.data() + at, code, sizeof code);
    const std::uint64_t constant = 0x1000;
    std::memcpy(bytes.data() + constantAt, &constant, sizeof constant);
}

void GameImage::putDataCode(std::size_t at, std::uint16_t requestedAngle, std::uint16_t storedAngle)
{
    const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    const std::uint16_t pitchRequest = static_cast<std::uint16_t>(requestedAngle + 4);
    const std::uint16_t pitchStore = static_cast<std::uint16_t>(storedAngle + 4);
    const std::uint8_t code[] = {
        0xF3,
        0x0F,
        0x10,
        0x87,
        lo(requestedAngle),
        hi(requestedAngle),
        0,
        0, // movss xmm0
        0xF3,
        0x0F,
        0x10,
        0x8F,
        lo(pitchRequest),
        hi(pitchRequest),
        0,
        0, // movss xmm1
        0x83,
        0xF8,
        0x01, // cmp eax, 1
        0x75,
        0x1B, // jne
        0xF3,
        0x0F,
        0x11,
        0x87,
        lo(storedAngle),
        hi(storedAngle),
        0,
        0, // movss store
        0xF3,
        0x0F,
        0x11,
        0x8F,
        lo(pitchStore),
        hi(pitchStore),
        0,
        0, // movss store
        0x89,
        0x9F,
        0x44,
        0x01,
        0,
        0, // mov [rdi+..], ebx
        0xE9,
        0x05,
        0x00,
        0,
        0, // jmp
    };
    std::memcpy(bytes.data() + at, code, sizeof code);
}
