// Stands in for the framework's pattern scanner. It searches on the first question and only
// as far as that question needs (empty() and get(i) stop early); overlapping matches are all
// found. No cache of results between patterns; modules loaded or unloaded later are not seen.
#include "zent/pattern.hpp"

#include "host/logging/log_book.hpp"
#include "host/pattern/byte_matcher.hpp"
#include "host/pattern/pattern_text.hpp"
#include "host/pattern/scan_scope.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace zent {

struct pattern::State {
    std::string text;
    std::optional<host::ByteMatcher> matcher; // none when the text is malformed
    host::ScanScope scope;
    std::vector<host::MemoryRange> ranges;
    bool rangesKnown = false;
    std::vector<void*> matches;
    // Where the search goes on: the range and the first offset not yet tried in it.
    std::size_t range = 0;
    std::size_t offset = 0;
    bool exhausted = false;

    State(std::string_view patternText, host::ScanScope searchScope)
        : text(patternText), scope(std::move(searchScope))
    {
        auto parsed = host::parsePatternText(patternText);
        if (!parsed.valid()) {
            host::coreLogger().log(Logger::Error, parsed.error);
            exhausted = true;
            return;
        }
        matcher.emplace(std::move(parsed.bytes), std::move(parsed.mask));
    }

    void findUpTo(std::size_t count)
    {
        if (!exhausted && !rangesKnown) {
            ranges = scope.ranges();
            rangesKnown = true;
        }
        while (!exhausted && matches.size() < count) {
            if (range >= ranges.size()) {
                exhausted = true;
                break;
            }
            const auto& where = ranges[range];
            const std::size_t at = matcher->find(where.begin, where.size, offset);
            if (at == host::ByteMatcher::npos) {
                ++range;
                offset = 0;
                continue;
            }
            matches.push_back(const_cast<std::uint8_t*>(where.begin + at));
            offset = at + 1;
        }
    }
};

pattern::pattern(std::string_view text)
    : state_(std::make_unique<State>(text, host::currentScanScope()))
{
}

pattern::pattern(const void* begin, std::size_t size, std::string_view text)
    : state_(std::make_unique<State>(
          text,
          host::ScanScope{host::MemoryRange{static_cast<const std::uint8_t*>(begin), size}, {}}))
{
}

pattern::~pattern() = default;
pattern::pattern(pattern&&) noexcept = default;
pattern& pattern::operator=(pattern&&) noexcept = default;

bool pattern::empty()
{
    if (!state_)
        return true;
    state_->findUpTo(1);
    return state_->matches.empty();
}

std::size_t pattern::size()
{
    if (!state_)
        return 0;
    state_->findUpTo(static_cast<std::size_t>(-1));
    return state_->matches.size();
}

pattern& pattern::EnsureMatches(std::uint32_t count)
{
    // A malformed text was reported when it was read; it is not reported again here.
    if (!state_ || !state_->matcher)
        return *this;
    state_->findUpTo(static_cast<std::size_t>(-1));
    if (state_->matches.size() < count)
        host::coreLogger().log(Logger::Error,
                               fmt::format("Pattern \"{}\" has {} matches, expected at least {}",
                                           host::printableText(state_->text),
                                           state_->matches.size(), count));
    return *this;
}

pattern_match pattern::get(std::size_t index)
{
    if (!state_ || index == static_cast<std::size_t>(-1))
        return {};
    state_->findUpTo(index + 1);
    if (index >= state_->matches.size())
        return {};
    return {state_->matches[index]};
}

} // namespace zent
