#pragma once
// The window's sign that the settings were saved (by Apply, or by a scenario's `set`), read
// from the settings file on disk: the settings window itself tells only a failed save.

#include <filesystem>
#include <optional>
#include <string>

namespace sandbox {

class SaveWatch {
public:
    /// Watches `file` from now on: a file already there from an earlier run is no new save.
    explicit SaveWatch(std::filesystem::path file);

    /// Looks at the file again. Once it has been written since the watch began: "Settings
    /// saved to NAME at T s", T being `now` (seconds of the game) when the change was first
    /// seen; empty before.
    [[nodiscard]] const std::string& notice(double now);

private:
    /// What tells one version of the file from the next: a save writes a new file and renames
    /// it into place, so its inode changes even where two saves share a timestamp.
    struct Version {
        unsigned long long inode = 0;
        long long modifiedSeconds = 0;
        long long modifiedNanoseconds = 0;
        long long size = 0;
        bool operator==(const Version&) const = default;
    };
    [[nodiscard]] std::optional<Version> version() const;

    std::filesystem::path file_;
    std::optional<Version> last_;
    std::string notice_;
};

} // namespace sandbox
