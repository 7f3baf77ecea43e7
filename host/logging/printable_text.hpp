#pragma once
// The one way outside text (a plug-in's name, a file's name or bytes, a token of a scenario)
// is quoted on its way to a console line or a log line: it stays on one line and carries no
// terminal control.

#include "zent/export.hpp"

#include <string>
#include <string_view>

namespace zent::host {

/// `text` with every byte outside printable ASCII, and a backslash that a lowercase x follows,
/// written as \xNN: the line stays one line, no escape sequence reaches the terminal, and two
/// different texts never read alike. Any other backslash stays itself (a Windows path).
ZENT_API std::string printableText(std::string_view text);

} // namespace zent::host
