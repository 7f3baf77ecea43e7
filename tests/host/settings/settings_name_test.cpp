// The refused-name table through the real loader: the test plug-in, named by each row, is
// refused with the reason and its name quoted, or loads and saves "<name>.json" inside the
// settings folder.

#include "settings_fixture.hpp"

#include "settings_name_cases.hpp"
#include "tests/support/posix_forms.hpp"

#include "host/loader/plugin_host.hpp"
#include "host/utf8_path.hpp"

#include <cstdlib>
#include <stdexcept>

namespace hs {
namespace {

using NameTable = SettingsFixture;

TEST_F(NameTable, EveryNameIsRefusedOrNamesAFileInsideTheFolder)
{
    for (const auto& [name, problem] : settings_names::nameCases) {
        const std::string text(name);
        SCOPED_TRACE(zent::host::printableText(text));
        EXPECT_EQ(zent::host::settingsNameProblem(name), problem);
        if (text.find('\0') != std::string::npos)
            continue; // no environment variable carries it to the plug-in
#if defined(_WIN32)
        if (text.empty())
            continue; // on Windows an empty value removes the variable: none carries it
#endif
        ::setenv("ZENT_TEST_PLUGIN_NAME", text.c_str(), 1);
        try {
            zent::host::LoadedPlugin loaded(ZENT_TEST_PLUGIN, {dir});
            EXPECT_EQ(problem, zent::host::SettingsNameProblem::None) << "loaded";
            EXPECT_EQ(loaded.settings().file(), dir / zent::host::utf8Path(text + ".json"));
            EXPECT_TRUE(loaded.settings().apply()) << loaded.settings().saveError();
            EXPECT_EQ(directoryEntries(), std::vector<std::string>{text + ".json"});
            std::filesystem::remove(dir / zent::host::utf8Path(text + ".json"));
        } catch (const std::runtime_error& refused) {
            const std::string what = refused.what();
            EXPECT_NE(problem, zent::host::SettingsNameProblem::None) << what;
            EXPECT_NE(what.find("\"" + zent::host::printableText(text) + "\""), std::string::npos)
                << what;
            EXPECT_NE(what.find(zent::host::describe(problem)), std::string::npos) << what;
            EXPECT_TRUE(directoryEntries().empty());
        }
    }
    ::unsetenv("ZENT_TEST_PLUGIN_NAME");
}

} // namespace
} // namespace hs
