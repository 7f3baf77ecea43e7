// The stand-in game's machine code carries the two byte patterns that find the camera code,
// each once in the module's executable segments, with the offsets of the game object's layout.

#include "game/standin_game.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <link.h>
#endif

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view functionPattern =
    "48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74";
constexpr std::string_view dataPattern =
    "F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F 11 ? ? ? 00 00  "
    "F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00";

// A deliberately plain matcher to check the game against, independent of the host's scanner.
using Token = std::optional<std::uint8_t>;

std::vector<Token> parse(std::string_view text)
{
    std::vector<Token> tokens;
    std::istringstream in{std::string(text)};
    std::string token;
    while (in >> token)
        if (token == "?")
            tokens.emplace_back();
        else
            tokens.emplace_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return tokens;
}

struct Segment {
    const std::uint8_t* begin;
    std::size_t size;
};

std::vector<const std::uint8_t*> matches(const std::vector<Segment>& segments,
                                         std::string_view text)
{
    const auto tokens = parse(text);
    std::vector<const std::uint8_t*> found;
    for (const auto& segment : segments) {
        for (std::size_t at = 0; at + tokens.size() <= segment.size; ++at) {
            bool all = true;
            for (std::size_t i = 0; i < tokens.size() && all; ++i)
                all = !tokens[i] || *tokens[i] == segment.begin[at + i];
            if (all)
                found.push_back(segment.begin + at);
        }
    }
    return found;
}

#if defined(_WIN32)
// The module's executable sections, read from its PE headers in memory.
std::vector<Segment> executableSegments(std::string_view module)
{
    std::vector<Segment> segments;
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(std::string(module).c_str()));
    if (base == nullptr)
        return segments;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0)
            segments.push_back({base + section->VirtualAddress, section->Misc.VirtualSize});
    }
    return segments;
}
#else
std::vector<Segment> executableSegments(std::string_view module)
{
    struct Search {
        std::string_view module;
        std::vector<Segment> segments;
    } search{module, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const auto slash = path.rfind('/');
            const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (name != s.module)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0)
                    s.segments.push_back(
                        {reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr),
                         header.p_memsz});
            }
            return 1;
        },
        &search);
    return search.segments;
}
#endif

std::uint16_t readU16(const std::uint8_t* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

class GameCode : public ::testing::Test {
protected:
    void SetUp() override
    {
        segments = executableSegments(standin::moduleName());
        ASSERT_FALSE(segments.empty()) << standin::moduleName() << " is not loaded";
    }
    std::vector<Segment> segments;
};

TEST_F(GameCode, FunctionPatternMatchesOnceAtTheCameraFunction)
{
    const auto found = matches(segments, functionPattern);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(static_cast<const void*>(found[0]),
              reinterpret_cast<const void*>(standin::cameraFunction()));
}

TEST_F(GameCode, DataPatternMatchesOnceAndEncodesTheObjectsOffsets)
{
    const auto found = matches(segments, dataPattern);
    ASSERT_EQ(found.size(), 1u);
    // 4 bytes before the first requested angle lies `pending`; the first stored angle is the
    // camera's yaw.
    EXPECT_EQ(readU16(found[0] + 4), offsetof(standin::GameObject, lookRequest.yaw));
    EXPECT_EQ(readU16(found[0] + 25), offsetof(standin::GameObject, camera));
    EXPECT_EQ(readU16(found[0] + 12), offsetof(standin::GameObject, lookRequest.pitch));
    EXPECT_EQ(readU16(found[0] + 33), offsetof(standin::GameObject, camera.pitch));
    EXPECT_EQ(readU16(found[0] + 39), offsetof(standin::GameObject, lookRequest.pending));
}

TEST_F(GameCode, BothMatchesLieInTheCameraCode)
{
    const auto code = standin::cameraCode();
    const auto* begin = static_cast<const std::uint8_t*>(code.begin);
    for (const auto pattern : {functionPattern, dataPattern}) {
        const auto found = matches(segments, pattern);
        ASSERT_EQ(found.size(), 1u) << pattern;
        EXPECT_GE(found[0], begin);
        EXPECT_LE(found[0] + parse(pattern).size(), begin + code.size);
    }
}

} // namespace
