/*
 * Holds the one writer that settings saves fetch, and makes numbered backup copies. The writer is
 * atomic, so one thread can swap it while another fetches it, and it is never null.
 */
#include "host/settings/settings_file.hpp"

#include <atomic>
#include <system_error>

namespace zent::host {

namespace {

std::atomic<SettingsWriter> currentWriter{&writeFileAtomically};

} // namespace

SettingsWriter setSettingsWriter(SettingsWriter writer)
{
    return currentWriter.exchange(writer != nullptr ? writer : &writeFileAtomically);
}

SettingsWriter settingsWriter()
{
    return currentWriter.load();
}

std::filesystem::path backUpFile(const std::filesystem::path& file, std::string& error)
{
    constexpr int attempts = 1000;
    for (int n = 0; n < attempts; ++n) {
        auto candidate = file;
        // For settings.json, n = 0 gives settings.json.bad and n = 1 gives settings.json.bad-1;
        // the last try is .bad-999.
        candidate += n == 0 ? std::string(".bad") : ".bad-" + std::to_string(n);
        std::error_code code;
        // copy_options::none refuses an existing target, so no earlier copy is replaced.
        if (std::filesystem::copy_file(file, candidate, std::filesystem::copy_options::none, code))
            return candidate;
        // Only a taken name leads to the next number; any other error ends the search.
        if (code != std::errc::file_exists) {
            error = "cannot copy to \"" + candidate.string() + "\": " + code.message();
            return {};
        }
    }
    error = "no free backup name beside \"" + file.string() + "\"";
    return {};
}

} // namespace zent::host
