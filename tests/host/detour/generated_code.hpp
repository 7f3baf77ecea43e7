#pragma once
// Functions the detour tests generate at run time: a prologue's bytes in a code page, with the
// data word and the helper its instructions reach, and the detour that hooks them.

#include "code_page.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

namespace detour_test {

using Function = int(GENERATED_CALL*)(int);

inline constexpr std::size_t dataOffset = 0x800;   // an int the RIP-relative cases read
inline constexpr std::size_t helperOffset = 0xC00; // a function the call case calls
inline constexpr std::int32_t nearData = 1000;
inline constexpr std::int32_t farData = 7000;

struct Prologue {
    const char* name;
    std::vector<std::uint8_t> code;
    int (*expected)(int);
    int ripAt = -1;  // where a disp32 aimed at the data word sits
    int callAt = -1; // where a rel32 aimed at the helper sits
    bool farData = false;
    bool acrossPages = false; // the patched bytes straddle two pages of different protection
};

void PrintTo(const Prologue& prologue, std::ostream* out);

/// Every prologue the tests generate, each with what its function returns.
[[nodiscard]] std::span<const Prologue> prologues();
/// The first of them: push rbp; mov rbp, rsp; lea eax, [rdi+1]; pop rbp; ret.
[[nodiscard]] const Prologue& plainPrologue();
/// The last: spins in a loop that lies inside the patched bytes (mov eax, edi; dec edi; jnz;
/// add eax, eax).
[[nodiscard]] const Prologue& spinner();

/// The generated function, its data word and helper in one page; far data in another mapping.
class GeneratedCode {
public:
    explicit GeneratedCode(const Prologue& prologue);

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

/// The `length` bytes from `at`, to compare before and after.
[[nodiscard]] std::vector<std::uint8_t> snapshot(const std::uint8_t* at, std::size_t length = 24);

/// The trampoline of the detour under test, through which the detours below call the original.
extern Function gTrampoline;
/// The detour: the original's result, recognisably changed (ten times it, plus seven).
int GENERATED_CALL tenfold(int x);

} // namespace detour_test
