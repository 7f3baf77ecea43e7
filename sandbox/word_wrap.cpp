/*
 * Splits text at each '\n', then fills lines greedily, measuring every candidate line with the
 * caller's function. wrapAtSpaces walks the pieces and wrapLine appends to one shared vector, so
 * lines come out in reading order. Every piece yields at least one line, so empty text gives one
 * empty string.
 */
#include "sandbox/word_wrap.hpp"

namespace sandbox {

namespace {

/// Breaks one line of text (no '\n') into `lines`.
void wrapLine(std::string_view text, float width, const TextWidth& measure,
              std::vector<std::string>& lines)
{
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        std::string_view word = text.substr(at, end - at);
        // Skips a single space, so "a  b" has an empty word in the middle and keeps both spaces
        // when it fits.
        at = end == text.size() ? end : end + 1;
        if (line.empty() ? measure(word) <= width
                         : measure(line + ' ' + std::string(word)) <= width) {
            if (!line.empty())
                line += ' ';
            line += word;
            continue;
        }
        if (!line.empty())
            lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is emptied before reuse.
        line.clear();
        // A word wider than a whole line: as many characters a line as fit, at least one.
        while (!word.empty() && measure(word) > width) {
            std::size_t fit = 1;
            while (fit < word.size() && measure(word.substr(0, fit + 1)) <= width)
                ++fit;
            lines.emplace_back(word.substr(0, fit));
            word.remove_prefix(fit);
        }
        line = word;
    }
    lines.push_back(std::move(line));
}

} // namespace

std::vector<std::string> wrapAtSpaces(std::string_view text, float width, const TextWidth& measure)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const std::size_t newline = text.find('\n', at);
        wrapLine(text.substr(at, newline == std::string_view::npos ? std::string_view::npos
                                                                   : newline - at),
                 width, measure, lines);
        if (newline == std::string_view::npos)
            return lines;
        // After a final '\n' this equals text.size(), which substr accepts, giving a last empty
        // line.
        at = newline + 1;
    }
}

} // namespace sandbox
