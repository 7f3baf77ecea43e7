// The game code's memory on Linux: an anonymous private mapping, or a shared mapping of a
// read-only memory file for code whose protection cannot change.

#if defined(__linux__)

#include "game_memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

GameCode::GameCode(const GameImage& image, Protection protection)
{
    void* mapping = MAP_FAILED;
    if (protection == Protection::Patchable) {
        mapping = mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            std::memcpy(mapping, image.bytes.data(), size());
            if (mprotect(mapping, size(), PROT_READ | PROT_EXEC) != 0)
                ADD_FAILURE() << "mprotect failed";
        }
    } else {
        // A read-only descriptor of a memory file, mapped shared: no mprotect can make this
        // mapping writable.
        const int file = memfd_create("game-code", 0);
        if (file >= 0 && write(file, image.bytes.data(), size()) == static_cast<ssize_t>(size())) {
            const std::string path = "/proc/self/fd/" + std::to_string(file);
            const int readOnly = open(path.c_str(), O_RDONLY);
            if (readOnly >= 0) {
                mapping = mmap(nullptr, size(), PROT_READ | PROT_EXEC, MAP_SHARED, readOnly, 0);
                close(readOnly);
            }
        }
        if (file >= 0)
            close(file);
    }
    if (mapping == MAP_FAILED) {
        ADD_FAILURE() << "cannot map the test's game code";
        return;
    }
    base_ = static_cast<std::uint8_t*>(mapping);
}

GameCode::~GameCode()
{
    if (base_ != nullptr)
        munmap(base_, size());
}

#endif // __linux__
