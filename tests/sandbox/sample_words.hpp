#pragma once
// Words for the scenario parser's own tests and fuzzing, shaped as the camera plug-in hands
// them over (the program's tests check that the parser gets them from the loaded plug-in),
// with one field of each other shape: a number without a range and a field of its own type.

#include "sandbox/scenario.hpp"

namespace sandbox::testing {

inline Vocabulary sampleWords()
{
    Vocabulary words;
    words.fields = {
        {"animation_speed", FieldKind::Number, {}, 0.0, 1.0, "slider"},
        {"rotation_style", FieldKind::Choice, {"Linear", "EaseInOut", "EaseOut"}, {}, {}, ""},
        {"center_vertically", FieldKind::Boolean, {}, {}, {}, ""},
        {"look_forward", FieldKind::Number, {}, -1.0, 1.0, "slider"},
        {"look_left", FieldKind::Number, {}, -1.0, 1.0, "slider"},
        {"vertical_angle", FieldKind::Number, {}, -1.0, 1.0, "drag"},
        {"step", FieldKind::Number, {}, {}, {}, "input box"},
        {"raw", FieldKind::Other, {}, {}, {}, ""},
    };
    words.bindIds = {"look_forward", "look_left"};
    return words;
}

} // namespace sandbox::testing
