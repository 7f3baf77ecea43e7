#pragma once
// Saves what OpenGL has drawn into the current back buffer as a PNG.

#include <filesystem>
#include <string>

namespace sandbox {

/// Reads `width` x `height` pixels of the back buffer; false with `error` set on failure.
[[nodiscard]] bool saveScreenshot(const std::filesystem::path& file, int width, int height,
                                  std::string& error);

} // namespace sandbox
