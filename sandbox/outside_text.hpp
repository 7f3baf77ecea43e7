#pragma once
// The one place where text that came from outside (a scenario's token, a command-line
// argument) is made ready to be shown inside one of the sandbox's messages.

#include <string>
#include <string_view>

namespace sandbox {

/// `text` as a message shows it.
[[nodiscard]] inline std::string shown(std::string_view text)
{
    return std::string(text);
}

} // namespace sandbox
