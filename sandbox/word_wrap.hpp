#pragma once
// Breaking text into lines at spaces only. Dear ImGui's own wrapping also breaks after a full
// stop or a comma, which splits numbers ("speed 3." / "1039224") and file names.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

/// The width of a piece of text, in whatever unit `width` is given in.
using TextWidth = std::function<float(std::string_view)>;

/// `text` in lines no wider than `width`, broken at spaces; a word wider than a line by itself
/// is broken where it reaches the edge, so that nothing is cut off. Line breaks in `text` are
/// kept.
[[nodiscard]] std::vector<std::string> wrapAtSpaces(std::string_view text, float width,
                                                    const TextWidth& measure);

} // namespace sandbox
