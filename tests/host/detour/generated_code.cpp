#include "generated_code.hpp"

#include <cstring>
#include <iterator>

namespace detour_test {

void PrintTo(const Prologue& prologue, std::ostream* out)
{
    *out << prologue.name;
}

namespace {

const Prologue prologueTable[] = {
    // push rbp; mov rbp, rsp; lea eax, [rdi+1]; pop rbp; ret
    {"plain", {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3}, [](int x) { return x + 1; }},
    {"plain_across_pages",
     {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3},
     [](int x) { return x + 1; },
     -1,
     -1,
     false,
     true},
    // lea rax, [rip+data]; mov eax, [rax]; add eax, edi; ret
    {"rip_relative_lea",
     {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x8B, 0x00, 0x01, 0xF8, 0xC3},
     [](int x) { return nearData + x; },
     3},
    // mov eax, [rip+data]; add eax, edi; ret
    {"rip_relative_mov",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return nearData + x; },
     2},
    {"rip_relative_mov_far_data",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return farData + x; },
     2,
     -1,
     true},
    // cmp edi, 3; je +5; lea eax, [rdi+1]; ret; int3; mov eax, 42; ret
    {"short_jcc",
     {0x83, 0xFF, 0x03, 0x74, 0x05, 0x8D, 0x47, 0x01, 0xC3, 0xCC, 0xB8, 0x2A, 0, 0, 0, 0xC3},
     [](int x) { return x == 3 ? 42 : x + 1; }},
    // lea eax, [rdi+3]; jmp +3; int3 x3; add eax, 2; ret
    {"jmp_rel8",
     {0x8D, 0x47, 0x03, 0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0x83, 0xC0, 0x02, 0xC3},
     [](int x) { return x + 5; }},
    // mov edi, edi; call helper (2x); add eax, 1; ret
    {"call_rel32",
     {0x89, 0xFF, 0xE8, 0, 0, 0, 0, 0x83, 0xC0, 0x01, 0xC3},
     [](int x) { return 2 * x + 1; },
     -1,
     3},
    // mov eax, edi; loop: dec edi; jnz loop; add eax, eax; ret  (the loop lies in the patch)
    {"loop_inside_patch",
     {0x89, 0xF8, 0xFF, 0xCF, 0x75, 0xFC, 0x01, 0xC0, 0xC3},
     [](int x) { return 2 * x; }},
};

} // namespace

std::span<const Prologue> prologues()
{
    return prologueTable;
}

const Prologue& plainPrologue()
{
    return prologueTable[0];
}

const Prologue& spinner()
{
    return prologueTable[std::size(prologueTable) - 1];
}

GeneratedCode::GeneratedCode(const Prologue& prologue)
{
    const std::size_t page = pageSize();
    offset_ = prologue.acrossPages ? page - 2 : 0x100;
    std::memcpy(page_.at(offset_), prologue.code.data(), prologue.code.size());
    const std::int32_t data = nearData;
    std::memcpy(page_.at(dataOffset), &data, sizeof data);
    page_.put(helperOffset, {0x8D, 0x04, 0x3F, 0xC3}); // lea eax, [rdi+rdi]; ret
    if (prologue.farData) {
        // About a gigabyte away: the trampoline must still reach it.
        far_.emplace(pageSize(), page_.at(0) + (std::uintptr_t{1} << 30));
        const std::int32_t value = farData;
        std::memcpy(far_->at(0x10), &value, sizeof value);
        const auto distance = reinterpret_cast<std::intptr_t>(far_->at(0)) -
                              reinterpret_cast<std::intptr_t>(page_.at(0));
        farInReach_ = distance > -0x70000000LL && distance < 0x70000000LL;
    }
    if (prologue.ripAt >= 0)
        page_.putRel32(offset_ + static_cast<std::size_t>(prologue.ripAt),
                       prologue.farData ? far_->at(0x10) : page_.at(dataOffset));
    if (prologue.callAt >= 0)
        page_.putRel32(offset_ + static_cast<std::size_t>(prologue.callAt), page_.at(helperOffset));
    page_.protect(PROT_READ | PROT_EXEC);
    if (prologue.acrossPages)
        page_.protect(PROT_READ | PROT_WRITE | PROT_EXEC, page);
}

std::vector<std::uint8_t> snapshot(const std::uint8_t* at, std::size_t length)
{
    return {at, at + length};
}

Function gTrampoline = nullptr;

int GENERATED_CALL tenfold(int x)
{
    return gTrampoline(x) * 10 + 7;
}

} // namespace detour_test
