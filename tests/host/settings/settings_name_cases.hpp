/*
 * Pairs plug-in names with the verdict expected for each, and folds the whole table into one
 * constexpr true or false by running settingsNameProblem on every row. Long names are generated as
 * constants too, so that rows can point at them. The rows feed both a static_assert and a run-time
 * loop, so whatever goes into the table must be usable in a constant expression.
 */
#pragma once
// Plug-in names and whether each can name its settings file: checked at compile time on every
// system the host is compiled for (settings_name_check.cpp, also compiled by
// scripts/windows-compile) and through the real loader on Linux (settings_name_test.cpp).

#include "host/settings/settings_name.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace settings_names {

using zent::host::SettingsNameProblem;
using namespace std::string_view_literals;

struct NameCase {
    // The view carries its own length, so a name may hold a zero byte; the characters must outlive
    // the table.
    std::string_view name;
    // None marks a name that is accepted.
    SettingsNameProblem problem;
};

/// A name of `n` letters x.
template <std::size_t n> struct Letters {
    // Exactly n bytes with no terminating zero, so the text may only be read through view(), which
    // supplies the length.
    std::array<char, n> text{};
    constexpr Letters() { text.fill('x'); }
    [[nodiscard]] constexpr std::string_view view() const { return {text.data(), n}; }
};
// One static object per length. A view of a temporary Letters would dangle once the table was
// built, while xs<239>.view() stays valid for the whole program.
template <std::size_t n> inline constexpr Letters<n> xs{};

// The array's size is deduced from the rows. Names with two faults fix which one is reported:
// "CON." counts as a bad ending, not a device, and "../escape" as a reserved character. The row
// with a zero byte needs its sv suffix, since a plain literal would be cut to "nul", a device
// name. At the length limit, 239 letters plus 16 for the temporary's suffix make 255, and 240 make
// 256.
inline constexpr std::array nameCases{
    NameCase{"zent-orvida", SettingsNameProblem::None},
    NameCase{"My Plugin 2", SettingsNameProblem::None},
    NameCase{"caf\xC3\xA9", SettingsNameProblem::None},
    NameCase{"v1.2", SettingsNameProblem::None},
    NameCase{"CONSOLE", SettingsNameProblem::None},
    NameCase{"COM10", SettingsNameProblem::None},
    NameCase{"NULL", SettingsNameProblem::None},
    NameCase{"x.con", SettingsNameProblem::None},
    NameCase{"", SettingsNameProblem::Empty},
    NameCase{".", SettingsNameProblem::DotName},
    NameCase{"..", SettingsNameProblem::DotName},
    NameCase{"../escape", SettingsNameProblem::ReservedCharacter},
    NameCase{"sub/dir", SettingsNameProblem::ReservedCharacter},
    NameCase{"back\\slash", SettingsNameProblem::ReservedCharacter},
    NameCase{"C:evil", SettingsNameProblem::ReservedCharacter},
    NameCase{"a:b", SettingsNameProblem::ReservedCharacter},
    NameCase{"what?", SettingsNameProblem::ReservedCharacter},
    NameCase{"star*", SettingsNameProblem::ReservedCharacter},
    NameCase{"<angle>", SettingsNameProblem::ReservedCharacter},
    NameCase{"pipe|", SettingsNameProblem::ReservedCharacter},
    NameCase{"\"quoted\"", SettingsNameProblem::ReservedCharacter},
    NameCase{"two\nlines", SettingsNameProblem::ControlCharacter},
    NameCase{"\x1B[2Jclear", SettingsNameProblem::ControlCharacter},
    NameCase{"tab\tname", SettingsNameProblem::ControlCharacter},
    NameCase{"nul\0byte"sv, SettingsNameProblem::ControlCharacter},
    NameCase{"NUL", SettingsNameProblem::DeviceName},
    NameCase{"CON", SettingsNameProblem::DeviceName},
    NameCase{"con", SettingsNameProblem::DeviceName},
    NameCase{"Aux", SettingsNameProblem::DeviceName},
    NameCase{"prn", SettingsNameProblem::DeviceName},
    NameCase{"COM1", SettingsNameProblem::DeviceName},
    NameCase{"lpt9", SettingsNameProblem::DeviceName},
    NameCase{"COM0", SettingsNameProblem::DeviceName},
    NameCase{"COM\xC2\xB9", SettingsNameProblem::DeviceName},
    NameCase{"LPT\xC2\xB3", SettingsNameProblem::DeviceName},
    NameCase{"CONIN$", SettingsNameProblem::DeviceName},
    NameCase{"conout$", SettingsNameProblem::DeviceName},
    NameCase{"nul.txt", SettingsNameProblem::DeviceName},
    NameCase{"NUL .x", SettingsNameProblem::DeviceName},
    NameCase{"trailing.", SettingsNameProblem::EndsInDotOrSpace},
    NameCase{"trailing ", SettingsNameProblem::EndsInDotOrSpace},
    NameCase{"CON.", SettingsNameProblem::EndsInDotOrSpace},
    // Its temporary "<name>.json.tmp-123456" takes all 255 bytes of a file name.
    NameCase{xs<239>.view(), SettingsNameProblem::None},
    NameCase{xs<240>.view(), SettingsNameProblem::TooLong},
};

/// True when every case's name gets its problem.
constexpr bool everyCaseHolds()
{
    // Stops at the first mismatch and gives back only false, so a failed static_assert does not
    // tell which row is wrong; the run-time loop over the same rows does.
    for (const auto& nameCase : nameCases)
        if (zent::host::settingsNameProblem(nameCase.name) != nameCase.problem)
            return false;
    return true;
}

} // namespace settings_names
