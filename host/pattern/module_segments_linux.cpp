// Linux: the modules come from dl_iterate_phdr, their code is each PT_LOAD segment with PF_X.
// The main program is the entry with an empty name; it is also found by its own file name.

#if defined(__linux__)

#include "host/pattern/module_segments.hpp"

#include <climits>
#include <link.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace zent::host {

namespace {

std::string_view baseName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string mainProgramName()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0)
        return {};
    return std::string(baseName(std::string_view(path, static_cast<std::size_t>(length))));
}

struct Search {
    std::string_view wanted;
    std::string mainName;
    bool found = false;
    std::vector<MemoryRange> segments;
};

int visitModule(dl_phdr_info* info, std::size_t, void* user)
{
    auto& search = *static_cast<Search*>(user);
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const bool isMain = name.empty();
    const bool wanted = search.wanted.empty() ? isMain
                                              : (isMain ? search.wanted == search.mainName
                                                        : search.wanted == baseName(name));
    if (!wanted)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0 || header.p_memsz == 0)
            continue;
        search.segments.push_back(
            {reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr),
             static_cast<std::size_t>(header.p_memsz)});
    }
    search.found = true;
    return 1; // the first module of that name is the one the loader resolves symbols from
}

} // namespace

std::vector<MemoryRange> executableSegments(std::string_view fileName)
{
    Search search;
    search.wanted = fileName;
    if (!fileName.empty())
        search.mainName = mainProgramName();
    dl_iterate_phdr(visitModule, &search);
    return sortedAndJoined(std::move(search.segments));
}

} // namespace zent::host

#endif
