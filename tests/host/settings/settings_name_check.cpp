// The refused-name table, checked by the compiler: on Linux in the tests' build, and for
// Windows by scripts/windows-compile, so the check is the same on both systems.

#include "settings_name_cases.hpp"

static_assert(settings_names::everyCaseHolds(),
              "a plug-in name of settings_name_cases.hpp is judged otherwise");
