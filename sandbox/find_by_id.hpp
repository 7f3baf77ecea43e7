#pragma once
// The one look-up by id of what the loaded plug-in registered: its settings fields
// (`settings().registration().fields`) and its key binds (`keyBinds().binds()`).

#include <string_view>

namespace sandbox {

/// The element of `owners` (a list of owning pointers to things with an `id`) whose id is
/// `id`; null when none is.
template <typename Owners> auto* findById(const Owners& owners, std::string_view id)
{
    for (const auto& owner : owners)
        if (owner->id == id)
            return owner.get();
    return static_cast<decltype(owners.front().get())>(nullptr);
}

} // namespace sandbox
