// The plug-in library as the host finds it: one export, CreatePlugin, and nothing else in its
// dynamic symbol table. Read straight from the ELF file's .dynsym.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const libraryPath = ZENT_BUILD_DIR "/lib/libzent-orvida.so";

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

/// Names of the symbols the library defines in its dynamic symbol table.
std::vector<std::string> definedDynamicSymbols(const std::vector<char>& file)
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
            if (symbol.st_shndx == SHN_UNDEF ||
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
    EXPECT_EQ(definedDynamicSymbols(file), std::vector<std::string>{"CreatePlugin"});

    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "CreatePlugin"), nullptr);
    EXPECT_EQ(dlsym(library, "_Z18installCameraHookv"), nullptr);
    dlclose(library);
}

} // namespace
