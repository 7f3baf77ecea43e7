#pragma once
// Paths to and from UTF-8 text, on every system. The host's names and texts are UTF-8; a
// std::filesystem::path built from a std::string reads it in the system's narrow encoding,
// which on Windows is the ANSI code page ("café" became "cafÃ©"), and path::string() writes
// in it. These two go through char8_t instead.

#include <filesystem>
#include <string>
#include <string_view>

namespace zent::host {

/// The path that the UTF-8 text `text` names.
[[nodiscard]] inline std::filesystem::path utf8Path(std::string_view text)
{
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

/// The path as UTF-8 text.
[[nodiscard]] inline std::string utf8Text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

} // namespace zent::host
