#pragma once
// TypeID, the 64-bit number that names a settings record type on both sides. Inline in this
// header: the plug-in and the framework compute it alike.

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zent {

namespace detail {

/// 64-bit FNV-1a over the characters of `text`, each taken as a signed byte.
constexpr std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ULL)
{
    for (char c : text) {
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

/// The unqualified-as-written name of T as this compiler prints it in a signature.
template <typename T> constexpr std::string_view compilerTypeName()
{
    std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "T = ";
    const auto begin = signature.find(marker) + marker.size();
    const auto end = signature.find_first_of(";]", begin);
    return signature.substr(begin, end - begin);
}

} // namespace detail

/// A type's id, the same on every compiler: the FNV-1a hash of the signature text that the
/// framework's reference compiler gives this function's instance,
/// "unsigned __int64 __cdecl zent::TypeID<struct X>(void) noexcept". That compiler spells
/// class types with their class key; every type used as a settings record is a struct.
template <typename T> constexpr std::uint64_t TypeID() noexcept
{
    constexpr std::string_view prefix = "unsigned __int64 __cdecl zent::TypeID<";
    constexpr std::string_view classKey = std::is_class_v<T>  ? "struct "
                                          : std::is_enum_v<T> ? "enum "
                                                              : "";
    constexpr std::string_view suffix = ">(void) noexcept";
    std::uint64_t hash = detail::fnv1a(prefix);
    hash = detail::fnv1a(classKey, hash);
    hash = detail::fnv1a(detail::compilerTypeName<T>(), hash);
    return detail::fnv1a(suffix, hash);
}

} // namespace zent
