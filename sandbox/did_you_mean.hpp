#pragma once
// The name that a mistyped word most likely meant, for "did you mean" in a message.

#include "sandbox/outside_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sandbox {

/// The edits (a letter put in, left out or changed) that make `a` into `b`.
[[nodiscard]] std::size_t editDistance(std::string_view a, std::string_view b);

/// ": did you mean 'x'?" for the one name of `names` nearest to `word`, within an edit for
/// every three letters of it (one at least, two at most); else nothing.
template <typename Names>
[[nodiscard]] std::string didYouMean(const Names& names, std::string_view word)
{
    constexpr std::size_t longest = 64; // a word longer than any name is no slip
    if (word.empty() || word.size() > longest)
        return {};
    std::string_view best;
    // One edit in a short word, two in a long one: "wait" is no slip of "at".
    std::size_t bestDistance = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3)) +
                               1; // one past what is allowed
    bool tied = false;
    for (const auto& name : names) {
        const std::size_t distance = editDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tied = false;
        } else if (distance == bestDistance && !best.empty()) {
            tied = true;
        }
    }
    if (best.empty() || tied)
        return {};
    return fmt::format(": did you mean '{}'?", shown(best));
}

} // namespace sandbox
