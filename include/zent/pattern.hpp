#pragma once
// The framework's byte-pattern scanner over the game's code. The framework implements it
// (here host/pattern); a plug-in finds the game's code with it.

#include "zent/export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zent {

/// One place where a pattern matched.
struct pattern_match {
    void* address = nullptr;

    /// The match's address plus a byte offset, as a typed pointer.
    template <typename T = void> T* get(std::ptrdiff_t offset = 0) const
    {
        return reinterpret_cast<T*>(static_cast<std::uint8_t*>(address) + offset);
    }
};

/// A byte pattern searched in the game's code.
///
/// Syntax: tokens separated by one or more spaces; two hexadecimal digits stand for that
/// byte, "?" for any byte. A malformed text is logged once and matches nothing. The search
/// runs on the first question asked and covers the executable segments of the game module,
/// or the memory range given to the second constructor.
class ZENT_API pattern {
public:
    explicit pattern(std::string_view text);
    pattern(const void* begin, std::size_t size, std::string_view text);
    ~pattern();
    pattern(pattern&&) noexcept;
    pattern& operator=(pattern&&) noexcept;
    pattern(const pattern&) = delete;
    pattern& operator=(const pattern&) = delete;

    /// True when there is no match (or the text was malformed).
    [[nodiscard]] bool empty();
    /// The number of matches in the whole range.
    [[nodiscard]] std::size_t size();
    /// Finds every match; logs once when there are fewer than `count`.
    pattern& EnsureMatches(std::uint32_t count);
    /// Match number `index`, in address order; a null address when there is no such match.
    [[nodiscard]] pattern_match get(std::size_t index);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zent
