#include "sandbox/output_file.hpp"

#include "sandbox/interrupt_cleanup.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"

#include "host/settings/atomic_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <utility>

namespace sandbox {

OutputFile::OutputFile(std::filesystem::path target)
    : target_(std::move(target)), destination_(target_)
{
    // What the name reaches as the system follows it, magic links of /proc included: standard
    // output or error through /dev/stdout is written through that stream, so that its lines
    // and this output stay in the order written, and nothing is truncated or renamed over.
    if (const auto stream = standardStreamAt(target_)) {
        direct_ = true;
        out_ = *stream == 1 ? &std::cout : &std::cerr;
        return;
    }
    std::error_code error;
    const auto reached = std::filesystem::status(target_, error);
    if (!error && std::filesystem::exists(reached) && !std::filesystem::is_regular_file(reached) &&
        !std::filesystem::is_directory(reached)) {
        // A device, a pipe or a socket: it has no contents to keep whole and must not be
        // replaced, so it is written as it is.
        direct_ = true;
        errno = 0;
        stream_.open(target_, std::ios::binary);
        if (!stream_)
            fail(errno);
        return;
    }
    error.clear();
    destination_ = zent::host::followLinks(target_, error);
    if (error) {
        fail(error.value());
        return;
    }
    const auto status = std::filesystem::status(destination_, error);
    error.clear(); // a name that is not there yet, most often
    if (std::filesystem::is_directory(status)) {
        fail(EISDIR);
        return;
    }
    // The folder must be there already: a mistyped one is told, not made.
    const auto folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    const std::string prefix = fmt::format(".{}.partial-", destination_.filename().string());
    temporary_ = createRemovedOnInterrupt([&] { return createUniqueFile(folder, prefix, error); });
    if (error) {
        fail(error.value());
        return;
    }
    // A file replaced keeps its mode, as the settings store keeps its file's.
    if (std::filesystem::is_regular_file(status)) {
        std::filesystem::permissions(temporary_, status.permissions(), error);
        if (error) {
            fail(error.value());
            return;
        }
    }
    errno = 0;
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_)
        fail(errno);
}

OutputFile::~OutputFile()
{
    if (committed_ || direct_ || temporary_.empty())
        return;
    stream_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    keepOnInterrupt(temporary_);
}

bool OutputFile::commit()
{
    if (!error_.empty())
        return false;
    if (!*out_) { // a write failed; errno still tells why, as a rule
        fail(errno);
        return false;
    }
    errno = 0;
    if (out_ != &stream_) {
        out_->flush();
        if (!*out_) {
            fail(errno);
            return false;
        }
        committed_ = true;
        return true;
    }
    stream_.close();
    if (!stream_) {
        fail(errno);
        return false;
    }
    if (direct_) {
        committed_ = true;
        return true;
    }
    if (const std::error_code error = renameIntoPlace(temporary_, destination_)) {
        fail(error.value());
        return false;
    }
    committed_ = true;
    return true;
}

void OutputFile::fail(int code)
{
    if (!error_.empty())
        return;
    error_ = code != 0
                 ? fmt::format("cannot write {}: {}", shown(target_.string()), systemReason(code))
                 : fmt::format("cannot write {}", shown(target_.string()));
    if (out_ == &stream_)
        stream_.setstate(std::ios::badbit);
}

} // namespace sandbox
