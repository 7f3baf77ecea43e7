// The game code's memory on Windows: committed private pages, or a view of a section made
// execute-read from a read-only file, whose protection cannot become writable.

#if defined(_WIN32)

#include "game_memory.hpp"

#include "host/windows_api.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

GameCode::GameCode(const GameImage& image, Protection protection)
{
    void* mapping = nullptr;
    if (protection == Protection::Patchable) {
        mapping = VirtualAlloc(nullptr, size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD previous = 0;
        if (mapping != nullptr) {
            std::memcpy(mapping, image.bytes.data(), size());
            if (VirtualProtect(mapping, size(), PAGE_EXECUTE_READ, &previous) == 0)
                ADD_FAILURE() << "VirtualProtect failed";
        }
    } else {
        // The bytes in a file, opened for reading and executing only; the section over it
        // allows execute-read at most, as an image's code section does.
        const auto file = std::filesystem::temp_directory_path() /
                          ("zent-game-code-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
        DWORD written = 0;
        const bool wrote = writer != INVALID_HANDLE_VALUE &&
                           WriteFile(writer, image.bytes.data(), static_cast<DWORD>(size()),
                                     &written, nullptr) != 0 &&
                           written == size();
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        HANDLE reader = wrote ? CreateFileW(file.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                              : INVALID_HANDLE_VALUE;
        if (reader != INVALID_HANDLE_VALUE) {
            HANDLE section = CreateFileMappingW(reader, nullptr, PAGE_EXECUTE_READ, 0, 0, nullptr);
            if (section != nullptr) {
                mapping = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size());
                CloseHandle(section);
            }
            CloseHandle(reader);
        } else {
            DeleteFileW(file.c_str());
        }
        locked_ = true;
    }
    if (mapping == nullptr) {
        ADD_FAILURE() << "cannot map the test's game code";
        return;
    }
    base_ = static_cast<std::uint8_t*>(mapping);
}

GameCode::~GameCode()
{
    if (base_ == nullptr)
        return;
    if (locked_)
        UnmapViewOfFile(base_);
    else
        VirtualFree(base_, 0, MEM_RELEASE);
}

#endif // _WIN32
