// The plug-in DLL as the host finds it: one export, CreatePlugin, and nothing else in its
// export table; and of the framework (zent-core.dll), only what its interface lists in its
// import table. Read straight from the loaded image's PE directories.

#if defined(_WIN32)

#include "framework_imports.hpp"
#include "plugin_library.hpp"

#include "host/windows_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using plugin_tests::libraryPath;

/// A directory of the image, or null when it has none.
template <typename T> const T* directory(const std::uint8_t* image, int which)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[which];
    return entry.VirtualAddress == 0 ? nullptr
                                     : reinterpret_cast<const T*>(image + entry.VirtualAddress);
}

std::vector<std::string> exportedNames(const std::uint8_t* image)
{
    std::vector<std::string> names;
    const auto* exports = directory<IMAGE_EXPORT_DIRECTORY>(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (exports == nullptr)
        return names;
    const auto* nameTable = reinterpret_cast<const DWORD*>(image + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(image + nameTable[i]));
    return names;
}

/// The names the image imports from the DLL `from`, by name (the framework exports no ordinals).
std::vector<std::string> importedNames(const std::uint8_t* image, const std::string& from)
{
    std::vector<std::string> names;
    const auto* import = directory<IMAGE_IMPORT_DESCRIPTOR>(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (; import != nullptr && import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(image + import->Name), from.c_str()) != 0)
            continue;
        const auto* thunk =
            reinterpret_cast<const IMAGE_THUNK_DATA64*>(image + import->OriginalFirstThunk);
        for (; thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + thunk->u1.AddressOfData);
            names.emplace_back(reinterpret_cast<const char*>(byName->Name));
        }
    }
    return names;
}

/// `name` as the allow-list writes it: Windows' 64-bit size_t is an unsigned long long.
std::string asListed(std::string name)
{
    const std::string windows = "unsigned long long";
    for (auto at = name.find(windows); at != std::string::npos; at = name.find(windows, at))
        name.replace(at, windows.size(), "unsigned long");
    return name;
}

class PluginDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryA(libraryPath);
        ASSERT_NE(module_, nullptr) << libraryPath << ": error " << GetLastError();
    }
    void TearDown() override
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    [[nodiscard]] const std::uint8_t* image() const
    {
        return reinterpret_cast<const std::uint8_t*>(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(PluginDll, ExportsCreatePluginAndNothingElse)
{
    EXPECT_EQ(exportedNames(image()), std::vector<std::string>{"CreatePlugin"});
    EXPECT_NE(GetProcAddress(module_, "CreatePlugin"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "_ZN6orvida17installCameraHookEv"), nullptr);
}

// What the DLL takes from zent-core.dll is what the framework's interface lists; anything more
// would make a host that offers exactly that interface refuse the DLL.
TEST_F(PluginDll, ImportsFromTheFrameworkOnlyWhatItsInterfaceLists)
{
    const AllowList allowed = readAllowList();
    ASSERT_FALSE(allowed.names.empty()) << allowListPath;
    std::vector<std::string> imported;
    for (const std::string& symbol : importedNames(image(), "zent-core.dll"))
        imported.push_back(asListed(demangled(symbol)));
    expectOnlyListedImports(allowed, imported);
}

} // namespace

#endif // _WIN32
