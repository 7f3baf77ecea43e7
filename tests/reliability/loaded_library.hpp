#pragma once
// A library that is already loaded, held by the tests without loading it anew.

namespace reliability {

/// A new hold on the library at `path` when it is loaded; null, loading nothing, when not.
[[nodiscard]] void* holdIfLoaded(const char* path);
/// The library's function `name`; null when it has none.
[[nodiscard]] void* functionOf(void* library, const char* name);
/// Gives up a hold that holdIfLoaded() gave.
void letGo(void* library);

} // namespace reliability
