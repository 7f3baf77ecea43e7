/*
 * Opens a library with dlopen, looks up its symbols and closes it with dlclose. Reading dlerror
 * clears its message, so each operation empties it first and a reason read afterwards belongs to
 * that operation.
 */
#if defined(__linux__)

#include "host/loader/library.hpp"

#include "host/logging/log_book.hpp"
#include "host/logging/printable_text.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace zent::host {

namespace {

std::string lastError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

} // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& file) : file_(file)
{
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. The throw
    // below leaves no object, so the destructor never gets a null handle.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("Cannot open plug-in library " + printableText(file.string()) +
                                 ": " + printableText(lastError()));
}

SharedLibrary::~SharedLibrary()
{
    dlerror();
    if (dlclose(handle_) != 0)
        coreLogger().log(Logger::Error, "Cannot unload plug-in library " +
                                            printableText(file_.string()) + ": " +
                                            printableText(lastError()));
}

void* SharedLibrary::symbol(const char* name, std::string& error) const
{
    dlerror(); // a symbol may legitimately be null, so the error state tells
    void* address = dlsym(handle_, name);
    if (const char* text = dlerror(); text != nullptr) {
        error = text;
        return nullptr;
    }
    // The lookup succeeded with a null value; error is still filled, so a null result comes with a
    // reason.
    if (address == nullptr)
        error = std::string(name) + " is null";
    return address;
}

} // namespace zent::host

#endif
