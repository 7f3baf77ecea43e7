#pragma once
// The framework's help marker for settings fields: a disabled "(?)" after the widget whose
// tooltip shows the field's help text. Draws into the current Dear ImGui window.

#include <string>

namespace zent::host {

/// Draws "(?)" on the line of the last item, with `description` as its tooltip while it is
/// hovered. An empty description draws nothing.
void drawHelpMarker(const std::string& description);

} // namespace zent::host
