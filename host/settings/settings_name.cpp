/*
 * Turns the result of the header's constexpr name check into a fixed phrase; the views point at
 * string literals, so they never dangle.
 */
#include "host/settings/settings_name.hpp"

namespace zent::host {

std::string_view describe(SettingsNameProblem problem)
{
    switch (problem) {
    case SettingsNameProblem::None: return "it can";
    case SettingsNameProblem::Empty: return "it is empty";
    case SettingsNameProblem::DotName: return "it names a folder";
    case SettingsNameProblem::ReservedCharacter:
        return "it holds one of < > : \" / \\ | ? *, which Windows refuses in a file name";
    case SettingsNameProblem::ControlCharacter: return "it holds a control character";
    case SettingsNameProblem::DeviceName: return "Windows takes it for a device";
    case SettingsNameProblem::EndsInDotOrSpace:
        return "it ends in a dot or a space, which Windows drops";
    // The check leaves room for a 16-byte suffix within 255, so a 240-byte name already lands
    // here.
    case SettingsNameProblem::TooLong: return "it is too long for a file name";
    }
    // Reached only by a value outside the enumerators, such as a cast 8.
    return "unknown problem";
}

} // namespace zent::host
