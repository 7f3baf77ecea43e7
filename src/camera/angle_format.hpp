/*
 * Lets fmt print an AnglePair directly, as the rotator does when it logs a turn's target.
 */
#pragma once

#include "hook/game_layout.hpp"

#include <fmt/format.h>

/// Formats an AnglePair as "{yaw, pitch}", each float in its shortest round-trip form.
template <> struct fmt::formatter<orvida::AnglePair> {
    constexpr auto parse(format_parse_context& context) -> format_parse_context::iterator
    {
        auto it = context.begin();
        // Both "{}" and "{:}" pass; any option character throws.
        if (it != context.end() && *it != '}')
            throw format_error("an AnglePair is formatted without options");
        return it;
    }

    template <typename FormatContext>
    auto format(const orvida::AnglePair& angles, FormatContext& context) const
        -> decltype(context.out())
    {
        // Doubled braces print as literal ones: 0.5 and 0.25 give "{0.5, 0.25}".
        return fmt::format_to(context.out(), "{{{}, {}}}", angles.yaw, angles.pitch);
    }
};
