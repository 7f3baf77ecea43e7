// The plug-in library as the host finds it: one export, CreatePlugin, and nothing else in its
// dynamic symbol table; and of the framework, only what its interface lists. Read straight
// from the ELF files' .dynsym.

#if defined(__linux__)

#include "framework_imports.hpp"
#include "plugin_library.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using plugin_tests::libraryPath;
const char* const frameworkPath = ZENT_BUILD_DIR "/lib/libzent-core.so";

std::vector<char> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T> bool readAt(const std::vector<char>& file, std::size_t offset, T& out)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

enum class Side { Defined, Undefined };

/// Names of the global symbols in the library's dynamic symbol table that it defines, or that
/// it imports.
std::vector<std::string> dynamicSymbols(const std::vector<char>& file, Side side)
{
    std::vector<std::string> names;
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << "not a 64-bit ELF file";
        return names;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!readAt(file, header.e_shoff + i * header.e_shentsize, sections[i])) {
            ADD_FAILURE() << "truncated section table";
            return names;
        }
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            if (!readAt(file, section.sh_offset + at, symbol))
                break;
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            if ((symbol.st_shndx == SHN_UNDEF) != (side == Side::Undefined) ||
                (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                continue;
            const std::size_t nameAt = strings.sh_offset + symbol.st_name;
            if (nameAt < file.size())
                names.emplace_back(file.data() + nameAt);
        }
    }
    return names;
}

TEST(PluginLibrary, ExportsCreatePluginAndNothingElse)
{
    const std::vector<char> file = readFile(libraryPath);
    ASSERT_FALSE(file.empty()) << libraryPath;
    EXPECT_EQ(dynamicSymbols(file, Side::Defined), std::vector<std::string>{"CreatePlugin"});

    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "CreatePlugin"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN6orvida17installCameraHookEv"), nullptr); // hidden
    dlclose(library);
}

// What the library takes from libzent-core.so (the symbols it imports that the framework
// defines) is what the framework's interface lists; anything more would make a host that offers
// exactly that interface refuse the library. The DLL's import table is checked against the same
// list by scripts/windows-compile.
TEST(PluginLibrary, ImportsFromTheFrameworkOnlyWhatItsInterfaceLists)
{
    const AllowList allowed = readAllowList();
    ASSERT_FALSE(allowed.names.empty()) << allowListPath;
    const std::vector<char> plugin = readFile(libraryPath);
    const std::vector<char> framework = readFile(frameworkPath);
    ASSERT_FALSE(plugin.empty()) << libraryPath;
    ASSERT_FALSE(framework.empty()) << frameworkPath;

    const std::vector<std::string> offered = dynamicSymbols(framework, Side::Defined);
    const std::set<std::string> frameworkNames(offered.begin(), offered.end());
    std::vector<std::string> imported;
    for (const std::string& symbol : dynamicSymbols(plugin, Side::Undefined)) {
        if (frameworkNames.count(symbol) == 0)
            continue;
        const std::string name = demangled(symbol);
        imported.push_back(name);
    }
    expectOnlyListedImports(allowed, imported);
}

} // namespace

#endif // __linux__
