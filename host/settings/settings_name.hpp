#pragma once
// Which plug-in names can name a settings file "<name>.json" in a settings folder on every
// system. Windows is the strictest: it refuses some characters in names, takes a colon for a
// drive ("C:evil") or an alternate stream ("a:b"), opens devices for "CON", "NUL", "COM1" ...
// whatever the extension, and drops a trailing dot or space. A name is refused on every
// system, so a settings folder can move between systems.

#include "zent/export.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace zent::host {

enum class SettingsNameProblem {
    None,
    Empty,
    DotName,           ///< "." or ".."
    ReservedCharacter, ///< one of < > : " / \ | ? *
    ControlCharacter,  ///< a byte below 0x20
    DeviceName,        ///< CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and ¹²³), CONIN$, CONOUT$
    EndsInDotOrSpace,
    TooLong, ///< "<name>.json" longer than the 255 bytes of a file name
};

namespace settings_name_detail {

constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

/// True when `stem` (the name up to its first dot, trailing spaces dropped) names a device.
constexpr bool isDevice(std::string_view stem)
{
    constexpr std::array<std::string_view, 6> plain{"con", "prn",    "aux",
                                                    "nul", "conin$", "conout$"};
    for (const auto device : plain)
        if (sameLetters(stem, device))
            return true;
    if (stem.size() < 4 ||
        (!sameLetters(stem.substr(0, 3), "com") && !sameLetters(stem.substr(0, 3), "lpt")))
        return false;
    const std::string_view number = stem.substr(3);
    // Windows also takes the superscript digits one, two and three (UTF-8 C2 B9, B2, B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

} // namespace settings_name_detail

/// Why `name` cannot name its settings file "<name>.json", or None.
[[nodiscard]] constexpr SettingsNameProblem settingsNameProblem(std::string_view name)
{
    using namespace settings_name_detail;
    constexpr std::size_t maxFileName = 255;
    // The longest name the store makes of it: the temporary "<name>.json.tmp-1a2b3c" (a
    // backup, "<name>.json.bad-999", is shorter).
    constexpr std::string_view longestSuffix = ".json.tmp-123456";
    if (name.empty())
        return SettingsNameProblem::Empty;
    if (name == "." || name == "..")
        return SettingsNameProblem::DotName;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return SettingsNameProblem::ControlCharacter;
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return SettingsNameProblem::ReservedCharacter;
    }
    if (name.back() == '.' || name.back() == ' ')
        return SettingsNameProblem::EndsInDotOrSpace;
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    if (isDevice(stem))
        return SettingsNameProblem::DeviceName;
    if (name.size() + longestSuffix.size() > maxFileName)
        return SettingsNameProblem::TooLong;
    return SettingsNameProblem::None;
}

/// The problem in words, for the refusal's message.
ZENT_API std::string_view describe(SettingsNameProblem problem);

} // namespace zent::host
