#include "sandbox/output_file.hpp"

#include "sandbox/interrupt_cleanup.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"

#include "host/settings/settings_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sandbox {

OutputFile::OutputFile(std::filesystem::path target)
    : target_(std::move(target)), destination_(target_)
{
    std::error_code error;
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
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        direct_ = true;
        errno = 0;
        stream_.open(destination_, std::ios::binary);
        if (!stream_)
            fail(errno);
        return;
    }
    const auto folder = destination_.has_parent_path() ? destination_.parent_path() : ".";
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail(error.value());
        return;
    }
    const std::string prefix = fmt::format(".{}.partial-", destination_.filename().string());
    temporary_ = createUniqueFile(folder, prefix, error);
    if (error) {
        fail(error.value());
        return;
    }
    removeOnInterrupt(temporary_);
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
    if (!stream_) { // a write failed; errno still tells why, as a rule
        fail(errno);
        return false;
    }
    errno = 0;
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
    stream_.setstate(std::ios::badbit);
}

} // namespace sandbox
