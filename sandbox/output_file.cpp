#include "sandbox/output_file.hpp"

#include "sandbox/interrupt_cleanup.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sandbox {

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target))
{
    const auto folder = target_.has_parent_path() ? target_.parent_path() : ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail(error.value());
        return;
    }
    const std::string prefix = "." + target_.filename().string() + ".partial-";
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
    if (committed_ || temporary_.empty())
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
    if (const std::error_code error = renameIntoPlace(temporary_, target_)) {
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
