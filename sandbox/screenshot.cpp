/*
 * Reads the back buffer into memory, flips it into an opaque top-down RGBA image and encodes that
 * as a PNG into an output file, committed only after encoding succeeds.
 */
#include "sandbox/screenshot.hpp"

#include "sandbox/output_file.hpp"

#include <GL/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace sandbox {

bool saveScreenshot(const std::filesystem::path& file, int width, int height, std::string& error)
{
    // Checked before the casts below, which would turn a negative size into a huge one.
    if (width <= 0 || height <= 0) {
        error = "the window has no pixels";
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR) {
        error = "the window's pixels cannot be read";
        return false;
    }
    // OpenGL's rows run bottom to top; a PNG's top to bottom. The window is opaque.
    std::vector<std::uint8_t> image(pixels.size());
    for (int row = 0; row < height; ++row) {
        // With a height of 3, image row 0 takes pixel row 2 and image row 2 takes pixel row 0.
        const auto from =
            pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes) * (height - 1 - row);
        std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes),
                  image.begin() + static_cast<std::ptrdiff_t>(rowBytes) * row);
    }
    // Alpha is the fourth byte of each pixel; left as read, it could make the PNG partly
    // transparent.
    for (std::size_t i = 3; i < image.size(); i += 4)
        image[i] = 255;

    OutputFile output(file);
    // Captures nothing, so it converts to the plain function pointer stb takes; the stream arrives
    // through the context pointer.
    const auto write = [](void* stream, void* data, int size) {
        static_cast<std::ostream*>(stream)->write(static_cast<const char*>(data), size);
    };
    if (stbi_write_png_to_func(write, &output.stream(), width, height, 4, image.data(),
                               static_cast<int>(rowBytes)) == 0) {
        error = "cannot encode " + file.string();
        return false;
    }
    if (!output.commit()) {
        error = output.error();
        return false;
    }
    return true;
}

} // namespace sandbox
