#pragma once
// The one place where text that came from outside (a scenario's token, a command-line
// argument) is made ready to be shown inside one of the sandbox's messages.

#include "host/logging/printable_text.hpp"

#include <string>
#include <string_view>

namespace sandbox {

/// `text` as a message shows it: on one line, with no terminal control, quoted as the host
/// quotes outside text in its own log lines.
[[nodiscard]] inline std::string shown(std::string_view text)
{
    return zent::host::printableText(text);
}

} // namespace sandbox
