#pragma once
// Calls into a plug-in's settings code (its fields, its record functions, its change callback)
// run through here, so that nothing it throws reaches the host's caller.

#include "host/logging/log_book.hpp"

#include "zent/config_field.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zent::host {

/// Runs `operation`; what it threw, as printable text, or nothing when it returned.
template <typename Operation> std::optional<std::string> failureOf(Operation&& operation)
{
    try {
        operation();
        return std::nullopt;
    } catch (const std::exception& error) {
        return printableText(error.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

/// Runs one operation of a field; what it throws is logged with the field's id. False when it
/// threw.
template <typename Operation>
bool guarded(ConfigFieldBase& field, std::string_view what, Operation&& operation)
{
    const auto failure = failureOf(operation);
    if (failure)
        coreLogger().log(Logger::Error, fmt::format("Settings field \"{}\" failed to {}: {}",
                                                    printableText(field.id), what, *failure));
    return !failure;
}

} // namespace zent::host
