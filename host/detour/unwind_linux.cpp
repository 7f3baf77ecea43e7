// Linux side of the unwind tables: the loaded module's PT_GNU_EH_FRAME segment
// (.eh_frame_hdr), whose table lists every frame description entry (FDE) of .eh_frame by the
// address its function starts at, sorted; each FDE gives its function's length. Read in the
// callback of dl_iterate_phdr, while the loader keeps the module mapped, and only within the
// module's own readable segments, so a damaged table is given up on, never read past.

#if defined(__linux__)

#include "host/detour/unwind.hpp"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <new>
#include <optional>

namespace zent::host::os {

namespace {

// The pointer encodings of .eh_frame (the DWARF exception-header encoding byte).
constexpr std::uint8_t encodingOmit = 0xFF;
constexpr std::uint8_t formatMask = 0x0F;
constexpr std::uint8_t applicationMask = 0x70;
constexpr std::uint8_t indirect = 0x80;
enum Format : std::uint8_t {
    AbsPtr = 0x00,
    ULeb128 = 0x01,
    UData2 = 0x02,
    UData4 = 0x03,
    UData8 = 0x04,
    SLeb128 = 0x09,
    SData2 = 0x0A,
    SData4 = 0x0B,
    SData8 = 0x0C,
};
enum Application : std::uint8_t { Absolute = 0x00, PcRelative = 0x10, DataRelative = 0x30 };
// The search table's own encoding, the one every linker writes: 32-bit offsets from the table.
constexpr std::uint8_t tableEncoding = std::uint8_t{DataRelative} | std::uint8_t{SData4};
// No module is searched past this many entries either way: a guard against a damaged table.
constexpr std::size_t maxNeighbours = 4096;

// The module's readable segments: every read is checked against them.
struct Segments {
    std::uintptr_t begin[16] = {};
    std::uintptr_t end[16] = {};
    std::size_t count = 0;

    [[nodiscard]] bool holds(std::uintptr_t at, std::size_t length) const
    {
        for (std::size_t i = 0; i < count; ++i)
            if (at >= begin[i] && at <= end[i] && length <= end[i] - at)
                return true;
        return false;
    }
};

class Reader {
public:
    Reader(const Segments& segments, std::uintptr_t at) : segments_(segments), at_(at) {}

    [[nodiscard]] std::uintptr_t at() const { return at_; }
    [[nodiscard]] bool ok() const { return ok_; }
    void skip(std::size_t length)
    {
        ok_ = ok_ && segments_.holds(at_, length);
        at_ += length;
    }

    template <typename T> T read()
    {
        T value{};
        if (ok_ && segments_.holds(at_, sizeof value))
            std::memcpy(&value, reinterpret_cast<const void*>(at_), sizeof value);
        else
            ok_ = false;
        at_ += sizeof value;
        return value;
    }

    std::uint64_t uleb()
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0; ok_; shift += 7) {
            const auto byte = read<std::uint8_t>();
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                break;
            ok_ = ok_ && shift < 70;
        }
        return value;
    }

    std::int64_t sleb()
    {
        std::uint64_t value = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0x80;
        for (; ok_ && (byte & 0x80) != 0; shift += 7) {
            byte = read<std::uint8_t>();
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7Fu} << shift;
            ok_ = ok_ && shift < 70;
        }
        if (shift < 64 && (byte & 0x40) != 0)
            value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }

    /// A pointer in `encoding`; nothing for an encoding this reader does not know.
    std::optional<std::uintptr_t> pointer(std::uint8_t encoding, std::uintptr_t dataBase)
    {
        if (encoding == encodingOmit || (encoding & indirect) != 0)
            return std::nullopt;
        const std::uintptr_t field = at_;
        std::uint64_t value = 0;
        switch (encoding & formatMask) {
        case AbsPtr:
        case UData8:
        case SData8: value = read<std::uint64_t>(); break;
        case UData4: value = read<std::uint32_t>(); break;
        case SData4: value = static_cast<std::uint64_t>(std::int64_t{read<std::int32_t>()}); break;
        case UData2: value = read<std::uint16_t>(); break;
        case SData2: value = static_cast<std::uint64_t>(std::int64_t{read<std::int16_t>()}); break;
        case ULeb128: value = uleb(); break;
        case SLeb128: value = static_cast<std::uint64_t>(sleb()); break;
        default: return std::nullopt;
        }
        switch (encoding & applicationMask) {
        case Absolute: break;
        case PcRelative: value += field; break;
        case DataRelative: value += dataBase; break;
        default: return std::nullopt;
        }
        if (!ok_)
            return std::nullopt;
        return static_cast<std::uintptr_t>(value);
    }

private:
    const Segments& segments_;
    std::uintptr_t at_;
    bool ok_ = true;
};

// The encoding of the addresses in the FDEs that the common information entry at `cie` heads.
std::optional<std::uint8_t> fdeEncoding(const Segments& segments, std::uintptr_t cie)
{
    Reader reader(segments, cie);
    const auto length = reader.read<std::uint32_t>();
    if (length == 0xFFFFFFFFu)
        reader.skip(8);
    if (reader.read<std::uint32_t>() != 0) // a CIE's id
        return std::nullopt;
    const auto version = reader.read<std::uint8_t>();
    char augmentation[8] = {};
    std::size_t augmentationLength = 0;
    for (char c = 1; reader.ok() && c != 0;) {
        c = static_cast<char>(reader.read<std::uint8_t>());
        if (augmentationLength == sizeof augmentation)
            return std::nullopt;
        augmentation[augmentationLength++] = c;
    }
    if (!reader.ok())
        return std::nullopt;
    if (version == 4)
        reader.skip(2);  // address and segment selector sizes
    (void)reader.uleb(); // code alignment
    (void)reader.sleb(); // data alignment
    if (version == 1)
        reader.skip(1);
    else
        (void)reader.uleb(); // the return address register
    if (augmentation[0] != 'z')
        return reader.ok() && augmentation[0] == 0 ? std::optional<std::uint8_t>{AbsPtr}
                                                   : std::nullopt;
    (void)reader.uleb(); // the augmentation data's length
    for (std::size_t i = 1; augmentation[i] != 0 && reader.ok(); ++i) {
        switch (augmentation[i]) {
        case 'R': return reader.read<std::uint8_t>();
        case 'L': reader.skip(1); break;
        case 'P': {
            const auto encoding = reader.read<std::uint8_t>();
            if (!reader.pointer(encoding & ~indirect, 0))
                return std::nullopt;
            break;
        }
        case 'S':
        case 'B':
        case 'G': break;
        default: return std::nullopt;
        }
    }
    return reader.ok() ? std::optional<std::uint8_t>{AbsPtr} : std::nullopt;
}

// The function that the FDE at `fde` describes.
std::optional<CodeRange> describedFunction(const Segments& segments, std::uintptr_t fde)
{
    Reader reader(segments, fde);
    const auto length = reader.read<std::uint32_t>();
    if (length == 0xFFFFFFFFu)
        reader.skip(8);
    const std::uintptr_t idAt = reader.at();
    const auto cieOffset = reader.read<std::uint32_t>();
    if (!reader.ok() || length == 0 || cieOffset == 0 || cieOffset > idAt)
        return std::nullopt;
    const std::optional<std::uint8_t> encoding = fdeEncoding(segments, idAt - cieOffset);
    if (!encoding)
        return std::nullopt;
    const std::optional<std::uintptr_t> begin = reader.pointer(*encoding, 0);
    const std::optional<std::uintptr_t> size = reader.pointer(*encoding & formatMask, 0);
    if (!begin || !size || *size == 0 || *begin + *size < *begin)
        return std::nullopt;
    return CodeRange{*begin, *begin + *size};
}

struct Search {
    std::uintptr_t address = 0;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    std::vector<CodeRange>* found = nullptr;
    bool outOfMemory = false;
};

// Reads the search table at `header` for the functions the search asks for.
void searchTable(const Segments& segments, std::uintptr_t header, Search& search)
{
    Reader reader(segments, header);
    const auto version = reader.read<std::uint8_t>();
    const auto framePointerEncoding = reader.read<std::uint8_t>();
    const auto countEncoding = reader.read<std::uint8_t>();
    const auto entryEncoding = reader.read<std::uint8_t>();
    if (!reader.ok() || version != 1 || entryEncoding != tableEncoding)
        return;
    if (!reader.pointer(framePointerEncoding, header))
        return;
    const std::optional<std::uintptr_t> count = reader.pointer(countEncoding, header);
    const std::uintptr_t table = reader.at();
    constexpr std::size_t entrySize = 8;
    if (!count || *count == 0 || !segments.holds(table, *count * entrySize))
        return;
    auto entry = [&](std::size_t i, std::size_t field) {
        std::int32_t offset = 0;
        std::memcpy(&offset, reinterpret_cast<const void*>(table + i * entrySize + field * 4),
                    sizeof offset);
        return header + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(offset));
    };
    // The last entry whose function starts at or before the address.
    std::size_t first = 0;
    std::size_t last = *count;
    while (last - first > 1) {
        const std::size_t middle = first + (last - first) / 2;
        if (entry(middle, 0) <= search.address)
            first = middle;
        else
            last = middle;
    }
    std::vector<CodeRange> before;
    for (std::size_t i = first + 1, seen = 0; i-- > 0 && seen < maxNeighbours; ++seen) {
        const std::optional<CodeRange> function = describedFunction(segments, entry(i, 1));
        if (!function)
            continue;
        const bool holdsAddress =
            function->begin <= search.address && search.address < function->end;
        if (function->end <= search.low && !holdsAddress)
            break;
        before.push_back(*function);
    }
    std::vector<CodeRange>& found = *search.found;
    found.assign(before.rbegin(), before.rend());
    for (std::size_t i = first + 1; i < *count && i <= first + maxNeighbours; ++i) {
        if (entry(i, 0) >= search.high)
            break;
        if (const std::optional<CodeRange> function = describedFunction(segments, entry(i, 1)))
            found.push_back(*function);
    }
    // The table is sorted by start; a function that another one holds is decoded with it.
    std::sort(found.begin(), found.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
}

int visitModule(dl_phdr_info* info, std::size_t, void* context)
{
    auto& search = *static_cast<Search*>(context);
    Segments segments;
    bool holdsAddress = false;
    std::uintptr_t header = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_GNU_EH_FRAME)
            header = begin;
        if (segment.p_type != PT_LOAD)
            continue;
        if (search.address >= begin && search.address - begin < segment.p_memsz)
            holdsAddress = true;
        if ((segment.p_flags & PF_R) != 0 && segments.count < std::size(segments.begin)) {
            segments.begin[segments.count] = begin;
            segments.end[segments.count] = begin + segment.p_filesz;
            ++segments.count;
        }
    }
    if (!holdsAddress)
        return 0;
    // No exception may cross the loader's frames, which hold its lock.
    try {
        if (header != 0)
            searchTable(segments, header, search);
    } catch (const std::bad_alloc&) {
        search.outOfMemory = true;
    }
    return 1;
}

} // namespace

std::vector<CodeRange> functionsAround(std::uintptr_t address, std::uintptr_t low,
                                       std::uintptr_t high)
{
    std::vector<CodeRange> found;
    Search search{address, low, high, &found};
    dl_iterate_phdr(visitModule, &search);
    if (search.outOfMemory)
        throw std::bad_alloc();
    return found;
}

} // namespace zent::host::os

#endif
