#pragma once
// The one place where text that came from outside (a scenario's token, a command-line
// argument) is made ready to be shown inside one of the sandbox's messages.

#include "host/logging/printable_text.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sandbox {

/// `text` as a message shows it: on one line, with no terminal control, quoted as the host
/// quotes outside text in its own log lines.
[[nodiscard]] inline std::string shown(std::string_view text)
{
    return zent::host::printableText(text);
}

/// Why `folder`, which is no folder, cannot hold a file: "the folder F does not exist" or "F is
/// not a folder".
[[nodiscard]] inline std::string missingFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error)))
        return shown(folder.string()) + " is not a folder";
    return "the folder " + shown(folder.string()) + " does not exist";
}

} // namespace sandbox
