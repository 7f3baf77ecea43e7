#pragma once
// The plug-in library as the build tree holds it, for the tests that load it into the
// development host, and the frame time they step the game by.

namespace plugin_tests {

#if defined(_WIN32)
inline const char* const libraryPath = ZENT_BUILD_DIR "/bin/zent-orvida.dll";
#else
inline const char* const libraryPath = ZENT_BUILD_DIR "/lib/libzent-orvida.so";
#endif
inline constexpr double frameTime = 1.0 / 60.0;

} // namespace plugin_tests
