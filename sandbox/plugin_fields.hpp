#pragma once
// What the loaded plug-in declares: its settings fields as its registration gives them and its
// key binds, for the `fields` table and for the words a scenario may use.

#include "sandbox/scenario.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

/// One settings field of the loaded plug-in.
struct FieldDescription {
    std::string id;
    std::string label;
    std::string help;
    FieldKind kind = FieldKind::Other;
    std::string defaultText;          ///< the default as JSON text
    std::vector<std::string> options; ///< a choice's texts
    std::string widget;               ///< "slider", "drag", "input box", "checkbox", "combo box"
    std::optional<double> min;        ///< a slider's or drag widget's range
    std::optional<double> max;
    std::optional<double> speed; ///< a drag widget's change per pixel
    std::string format;          ///< a number's display format
    /// For a look direction (a number field that shares its id with a key bind): the yaw, in
    /// radians, to which the plug-in's own preview turns the camera at the default and at the
    /// ends of the range. Unset when the preview does not move the camera.
    std::optional<float> defaultYaw;
    std::optional<float> minYaw;
    std::optional<float> maxYaw;
};

struct PluginDeclarations {
    std::vector<FieldDescription> fields; ///< in declaration order
    std::vector<std::string> bindIds;     ///< in registration order
};

/// Reads the fields and key binds of a loaded plug-in; changes nothing.
[[nodiscard]] PluginDeclarations readDeclarations(zent::host::LoadedPlugin& plugin);

/// Fills the look directions' yaws through the plug-in's previews, on a stand-in game of its
/// own that is gone afterwards; the committed settings stay as they are. The plug-in is left
/// knowing that game's camera, so it must not be played afterwards.
void measureLookDirections(zent::host::LoadedPlugin& plugin, PluginDeclarations& declarations);

/// The ids, kinds, options and ranges a scenario's `set` and `key` accept.
[[nodiscard]] Vocabulary vocabularyOf(const PluginDeclarations& declarations);

/// What editing one settings field did.
struct SettingApplied {
    std::string error;     ///< set when the field refused the value or does not exist
    std::string saveError; ///< set when the value applied but the settings were not saved
};

/// As if the value were typed into the settings window and Apply pressed: the field takes the
/// value, then the settings system applies every field, saves and calls onChange.
SettingApplied applySetting(zent::host::LoadedPlugin& plugin, const SetEvent& set);

/// The fields as a Markdown table, one row a field: what `orvida-sandbox fields` prints.
[[nodiscard]] std::string fieldsTable(const PluginDeclarations& declarations);

/// The same as a JSON array, an object a field: `fields --json`. The plug-in's texts are
/// JSON strings (not UTF-8 bytes escaped); a look direction's yaws are given in degrees too.
[[nodiscard]] std::string fieldsJson(const PluginDeclarations& declarations);

} // namespace sandbox
