#pragma once
// Executable memory for machine code that the detour tests write at run time.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#if defined(_WIN32)
// The protections as the tests name them, as on Linux; the Windows form maps them to its own.
#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4
#else
#include <sys/mman.h>
#endif

// The generated code takes its argument in edi (System V) on every system, and so do the
// functions it calls or that stand in for it.
#define GENERATED_CALL __attribute__((sysv_abi))

namespace detour_test {

/// A private anonymous mapping (committed private pages on Windows), writable until sealed.
class CodePage {
public:
    explicit CodePage(std::size_t size = 0, const void* hint = nullptr);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    [[nodiscard]] std::uint8_t* at(std::size_t offset) const { return base_ + offset; }
    [[nodiscard]] std::size_t size() const { return size_; }
    void put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) const;
    /// Writes at `offset` the 32-bit distance from offset + 4 to `destination`.
    void putRel32(std::size_t offset, const void* destination) const;
    /// A function at `offset` whose first bytes, the ones a patch replaces, hold a call: sub
    /// rsp, 0x28; call helper; add rsp, 0x28; ret. The helper, at `helperOffset`, jumps to
    /// `callee` (mov rax, callee; jmp rax), which the copied call so reaches from anywhere.
    void putCallingFunction(std::size_t offset, std::size_t helperOffset, const void* callee) const;
    /// mprotect (VirtualProtect) of [offset, offset + length) (whole pages).
    void protect(int protection, std::size_t offset = 0, std::size_t length = 0) const;

private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

[[nodiscard]] std::size_t pageSize();
/// The "rwxp"-style permissions /proc/self/maps shows for the mapping holding `address`
/// (on Windows, those VirtualQuery gives its pages, in the same form); "unmapped" for none.
[[nodiscard]] std::string mappedPermissions(const void* address);
/// How many executable mappings the process has (on Windows, runs of committed executable
/// pages as VirtualQuery gives them).
[[nodiscard]] std::size_t executableMappingCount();

} // namespace detour_test
