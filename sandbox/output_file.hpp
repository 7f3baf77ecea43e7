#pragma once
// An output written under a temporary name beside its own and renamed into place once it is
// whole, so that a failure or an interruption never leaves half a file under its name; a file
// replaced keeps its mode. A symbolic link is kept and the file it leads to replaced; a device,
// a pipe, a socket or a terminal is written as it is, since it has no contents to keep whole
// and must not be replaced, and standard output or error (/dev/stdout, whatever it is open
// on) is written through the program's own stream.

#include <filesystem>
#include <fstream>
#include <string>

namespace sandbox {

class OutputFile {
public:
    /// Makes the temporary file in the folder, which must exist; on failure error() tells why.
    explicit OutputFile(std::filesystem::path target);
    /// Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Where to write; writes go nowhere when the file could not be made.
    [[nodiscard]] std::ostream& stream() { return *out_; }
    /// Closes the temporary file and renames it into place. False with error() set when the
    /// file could not be made, written or renamed.
    [[nodiscard]] bool commit();
    /// "cannot write FILE: reason".
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    void fail(int code);

    std::filesystem::path target_;      ///< as given, for messages
    std::filesystem::path destination_; ///< the file renamed over: the target, links followed
    std::filesystem::path temporary_;
    bool direct_ = false; ///< written in place: a device, a pipe, standard output
    std::ofstream stream_;
    std::ostream* out_ = &stream_; ///< stream_, or standard output or error
    std::string error_;
    bool committed_ = false;
};

} // namespace sandbox
