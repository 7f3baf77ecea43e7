#pragma once
// The few POSIX calls the tests make (setenv, unsetenv, mkdtemp, getpid), by their POSIX names
// on every system: on Windows in forms of their own over the C runtime.

#if defined(_WIN32)

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <direct.h>
#include <process.h> // getpid

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name)
{
    // An empty value removes the variable from the C runtime's environment.
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

inline char* mkdtemp(char* pattern)
{
    const std::size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static std::mt19937 random{std::random_device{}()};
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i)
            pattern[i] = letters[random() % (sizeof letters - 1)];
        if (_mkdir(pattern) == 0)
            return pattern;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

#else

#include <stdlib.h>
#include <unistd.h>

#endif
