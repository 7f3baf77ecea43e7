#pragma once
// Stands in for the framework's module loading: a shared library opened for one plug-in and
// closed when it goes. Search paths and reference counting across plug-ins are left out.

#include <filesystem>
#include <string>

namespace zent::host {

/// One opened shared library. Closing it unmaps its code, so everything that runs code of
/// the library must be gone before the destructor runs.
class SharedLibrary {
public:
    /// Opens `file` with every symbol resolved at once and none shared with later libraries.
    /// Throws std::runtime_error naming the file and the loader's reason.
    explicit SharedLibrary(const std::filesystem::path& file);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    /// The address of the exported `name`, or null; `error` gets the loader's reason.
    [[nodiscard]] void* symbol(const char* name, std::string& error) const;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    void* handle_ = nullptr;
};

} // namespace zent::host
