// Fuzzes the host's pattern scanner: any text as a pattern, any bytes as the memory searched.
//
// Input: the pattern text up to the first newline, the bytes to search after it. Every answer
// of zent::pattern is checked against a byte-by-byte reading of the same text: which texts are
// well formed, how many matches there are, where each one lies, and the log lines. The vector
// loops of the matcher are compared with the same reading one by one.

#include "host/logging/log_book.hpp"
#include "host/pattern/byte_matcher.hpp"
#include "host/pattern/pattern_text.hpp"
#include "zent/pattern.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "pattern_fuzzer: %s\n", what);
        std::abort();
    }
}

struct Token {
    std::uint8_t value;
    bool any;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The syntax read the slow way: split at spaces, each piece "?" or two hex digits. None when
/// the text is malformed or has no tokens.
std::optional<std::vector<Token>> readTokens(std::string_view text)
{
    std::vector<Token> tokens;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (piece == "?") {
            tokens.push_back({0, true});
        } else if (piece.size() == 2 && hexDigit(piece[0]) >= 0 && hexDigit(piece[1]) >= 0) {
            tokens.push_back(
                {static_cast<std::uint8_t>(hexDigit(piece[0]) * 16 + hexDigit(piece[1])), false});
        } else if (!piece.empty()) {
            return std::nullopt;
        }
        start = end + 1;
    }
    if (tokens.empty())
        return std::nullopt;
    return tokens;
}

bool matchesAt(const std::vector<Token>& tokens, const std::uint8_t* p)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (!tokens[i].any && p[i] != tokens[i].value)
            return false;
    return true;
}

std::vector<std::size_t> naiveMatches(const std::vector<Token>& tokens, const std::uint8_t* data,
                                      std::size_t size)
{
    std::vector<std::size_t> found;
    if (tokens.size() > size)
        return found;
    for (std::size_t at = 0; at + tokens.size() <= size; ++at)
        if (matchesAt(tokens, data + at))
            found.push_back(at);
    return found;
}

std::size_t errorLines()
{
    const auto entries = zent::host::logBook().entries();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const auto& e) { return e.level == zent::Logger::Error; }));
}

void checkKernels(const zent::host::PatternText& parsed, const std::uint8_t* data, std::size_t size,
                  const std::vector<std::size_t>& expected)
{
    const zent::host::ByteMatcher matcher(parsed.bytes, parsed.mask);
    require(matcher.length() == parsed.bytes.size(), "matcher length");
    std::vector<zent::host::ScanKernel> kernels = {zent::host::ScanKernel::Scalar,
                                                   zent::host::ScanKernel::Sse2};
    if (zent::host::cpuHasAvx2())
        kernels.push_back(zent::host::ScanKernel::Avx2);
    for (const auto kernel : kernels) {
        std::vector<std::size_t> found;
        std::size_t from = 0;
        while (true) {
            const std::size_t at = matcher.find(data, size, from, kernel);
            if (at == zent::host::ByteMatcher::npos)
                break;
            require(at >= from, "a kernel went backwards");
            found.push_back(at);
            from = at + 1;
        }
        require(found == expected, "a scan kernel disagrees with the byte-by-byte search");
        // A start past the last possible one finds nothing and reads nothing.
        require(matcher.find(data, size, size + 1, kernel) == zent::host::ByteMatcher::npos,
                "a start past the end found a match");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    static const bool quiet = [] {
        zent::host::logBook().setSink({});
        return true;
    }();
    (void)quiet;
    zent::host::logBook().clear();

    const auto* chars = reinterpret_cast<const char*>(input);
    const std::string_view all(chars, inputSize);
    const std::size_t newline = all.find('\n');
    const std::string_view text = all.substr(0, newline);
    const std::size_t bufferStart = newline == std::string_view::npos ? inputSize : newline + 1;
    const std::size_t size = inputSize - bufferStart;
    // The searched bytes in an allocation of their own, so a read on either side is caught.
    std::unique_ptr<std::uint8_t[]> owned;
    if (size > 0) {
        owned = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(owned.get(), input + bufferStart, size);
    }
    const std::uint8_t* data = owned.get();

    const auto tokens = readTokens(text);
    const auto parsed = zent::host::parsePatternText(text);
    require(parsed.valid() == tokens.has_value(), "well-formedness differs from the syntax");
    if (tokens) {
        require(parsed.bytes.size() == tokens->size() && parsed.mask.size() == tokens->size(),
                "parsed length");
        for (std::size_t i = 0; i < tokens->size(); ++i) {
            require(parsed.mask[i] == ((*tokens)[i].any ? 0x00 : 0xFF), "parsed mask");
            require((*tokens)[i].any || parsed.bytes[i] == (*tokens)[i].value, "parsed byte");
        }
    } else {
        require(!parsed.error.empty() && parsed.error.find('\n') == std::string::npos,
                "a malformed text is reported on one line");
    }
    zent::host::logBook().clear();

    const std::vector<std::size_t> expected =
        tokens ? naiveMatches(*tokens, data, size) : std::vector<std::size_t>{};

    // Asked in the plug-in's order: empty(), EnsureMatches(1), get(0), then everything.
    zent::pattern searched(data, size, text);
    require(errorLines() == (tokens ? 0u : 1u), "construction logs exactly the malformed texts");
    require(searched.empty() == expected.empty(), "empty()");
    searched.EnsureMatches(1);
    require(errorLines() == (expected.empty() ? 1u : 0u), "EnsureMatches(1) logs when none");
    const auto first = searched.get(0);
    require(first.address ==
                (expected.empty() ? nullptr : const_cast<std::uint8_t*>(data + expected[0])),
            "get(0)");
    require(searched.size() == expected.size(), "size() differs from the byte-by-byte count");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto* at = static_cast<const std::uint8_t*>(searched.get(i).address);
        require(at == data + expected[i], "match address");
        require(at >= data && at + tokens->size() <= data + size, "match outside the buffer");
        require(matchesAt(*tokens, at), "match does not match");
    }
    require(searched.get(expected.size()).address == nullptr, "get past the last match");
    require(searched.get(static_cast<std::size_t>(-1)).address == nullptr, "get(-1)");

    // Asked from the other end: matches one at a time before the count, then a move.
    zent::pattern stepwise(data, size, text);
    for (std::size_t i = 0; i < expected.size(); ++i)
        require(stepwise.get(i).address == data + expected[i], "stepwise get");
    zent::pattern moved = std::move(stepwise);
    require(moved.size() == expected.size(), "size() after a move");

    if (tokens)
        checkKernels(parsed, data, size, expected);
    zent::host::logBook().clear();
    return 0;
}
