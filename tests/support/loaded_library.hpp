#pragma once
// Libraries the tests load, or hold while something else has them loaded.

namespace test_support {

/// The library at `path`, loaded (or held once more); null when it cannot be loaded.
[[nodiscard]] void* openLibrary(const char* path);
/// A new hold on the library at `path` when it is loaded; null, loading nothing, when not.
[[nodiscard]] void* holdIfLoaded(const char* path);
/// The library's function `name`; null when it has none.
[[nodiscard]] void* functionOf(void* library, const char* name);
/// Gives up a hold that openLibrary() or holdIfLoaded() gave; false when the system refused.
bool letGo(void* library);

} // namespace test_support
