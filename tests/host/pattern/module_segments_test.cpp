// The default search scope on real modules: bytes read at run time from the start of a known
// function must be found in that module's executable segments, and nowhere when another
// module is named.
#include "zent/pattern.hpp"

#include "host/logging/log_book.hpp"
#include "host/pattern/module_segments.hpp"
#include "host/pattern/scan_scope.hpp"

#include <gtest/gtest.h>

#include "host/utf8_path.hpp"

#include <fmt/format.h>

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <dlfcn.h>
#endif

#include <string>

namespace {

using zent::host::MemoryRange;

// Complex enough that the compiler keeps a body of its own in this executable.
__attribute__((noinline)) std::uint64_t localFunction(std::uint64_t x)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 8; ++i)
        h = (h ^ ((x >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return h;
}

#if defined(_WIN32)
constexpr const char* coreModule = "zent-core.dll";

std::string moduleFileOf(const void* address)
{
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) == 0 ||
        GetModuleFileNameW(module, name, MAX_PATH) == 0)
        return {};
    return zent::host::utf8Text(std::filesystem::path(name).filename());
}
#else
constexpr const char* coreModule = "libzent-core.so";

std::string moduleFileOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string path = info.dli_fname;
    return path.substr(path.rfind('/') + 1);
}
#endif

// The first bytes at `address`, as a pattern text of fixed bytes.
std::string patternOfBytesAt(const void* address, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += fmt::format("{:02X} ", static_cast<const std::uint8_t*>(address)[i]);
    return text;
}

bool containsAddress(zent::pattern& found, const void* address)
{
    for (std::size_t i = 0, n = found.size(); i < n; ++i)
        if (found.get(i).address == address)
            return true;
    return false;
}

bool inSegments(const std::vector<MemoryRange>& segments, const void* address)
{
    const auto* p = static_cast<const std::uint8_t*>(address);
    for (const auto& segment : segments)
        if (p >= segment.begin && p < segment.begin + segment.size)
            return true;
    return false;
}

class GameModuleSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
    }
    void TearDown() override
    {
        zent::host::setGameModule("");
        zent::host::logBook().resetSink();
    }
};

TEST_F(GameModuleSegments, FindsAFunctionsOwnBytesInTheModuleNamedAsTheGame)
{
    const void* inCore = reinterpret_cast<const void*>(&zent::host::coreLogger);
    const void* inProgram = reinterpret_cast<const void*>(&localFunction);
    const std::string coreFile = moduleFileOf(inCore);
    const std::string programFile = moduleFileOf(inProgram);
    ASSERT_EQ(coreFile, coreModule);
    ASSERT_FALSE(programFile.empty());

    struct Case {
        std::string module; // as given to setGameModule
        const void* function;
    };
    const Case cases[] = {{coreModule, inCore}, {"", inProgram}, {programFile, inProgram}};
    for (const auto& c : cases) {
        SCOPED_TRACE("module \"" + c.module + "\"");
        zent::host::setGameModule(c.module);
        const auto segments = zent::host::executableSegments(c.module);
        ASSERT_FALSE(segments.empty());
        EXPECT_TRUE(inSegments(segments, c.function));
        for (std::size_t i = 1; i < segments.size(); ++i)
            EXPECT_LT(segments[i - 1].begin + segments[i - 1].size, segments[i].begin);

        zent::pattern found(patternOfBytesAt(c.function, 24));
        EXPECT_FALSE(found.empty());
        EXPECT_TRUE(containsAddress(found, c.function));
    }

    // The core's bytes are not searched when the program is the game, and vice versa.
    zent::host::setGameModule("");
    zent::pattern coreInProgram(patternOfBytesAt(inCore, 32));
    EXPECT_FALSE(containsAddress(coreInProgram, inCore));
    zent::host::setGameModule(coreModule);
    zent::pattern programInCore(patternOfBytesAt(inProgram, 32));
    EXPECT_FALSE(containsAddress(programInCore, inProgram));
    EXPECT_EQ(localFunction(1), localFunction(1));
    EXPECT_TRUE(zent::host::logBook().entries().empty());
}

TEST_F(GameModuleSegments, ModuleThatIsNotLoadedHasNoCodeToSearch)
{
    zent::host::setGameModule("libnot-loaded-here.so");
    EXPECT_TRUE(zent::host::executableSegments("libnot-loaded-here.so").empty());
    zent::pattern found("?");
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(found.get(0).address, nullptr);
    EXPECT_TRUE(zent::host::logBook().entries().empty());
}

} // namespace
