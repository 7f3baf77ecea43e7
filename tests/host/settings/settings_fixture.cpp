#include "settings_fixture.hpp"

#include "host/utf8_path.hpp"
#include "tests/support/posix_forms.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hs {

PluginSide& pluginSide()
{
    static PluginSide side;
    return side;
}

IntField::IntField(std::string fieldId, std::int32_t fallback, std::int64_t memberOffset)
    : value(fallback), defaultValue(fallback), editValue(fallback)
{
    id = std::move(fieldId);
    // Copies the member, since the parameter has just been moved from.
    label = id;
    offset = memberOffset;
}

void IntField::imguiRender()
{
    ImGui::InputInt(label.c_str(), &editValue);
}

void IntField::fromJson(const nlohmann::json& json)
{
    // Anything but an object, or an object without this id, leaves the field as it is. A member of
    // a type that is not a number makes get() throw.
    if (!json.is_object())
        return;
    const auto member = json.find(id);
    if (member == json.end())
        return;
    value = editValue = member->get<std::int32_t>();
}

void IntField::setupCallbackData(zent::ConfigCallbackData& data)
{
    // The sign is checked before the cast to unsigned. With 8 bytes of data, offset 4 still fits
    // (4 + 4 = 8) and offset 5 is skipped.
    if (offset >= 0 && static_cast<std::uint64_t>(offset) + 4 <= data.size)
        std::memcpy(static_cast<char*>(data.data) + offset, &value, 4);
}

void fillHeader(zent::ConfigRegistration& registration)
{
    registration.dataSize = sizeof(Record);
    registration.configTypeID = 42;
    registration.createRecord = []() -> void* {
        ++pluginSide().created;
        return new Record{};
    };
    registration.destroyRecord = [](void* host, void* record) {
        ++pluginSide().destroyed;
        // Kept so that a test can compare the pointer it was handed.
        pluginSide().lastDestroyHost = host;
        delete static_cast<Record*>(record);
    };
    registration.onChange = [](void* userData, zent::ConfigCallbackData& data) {
        EXPECT_EQ(userData, &pluginSide());
        EXPECT_EQ(data.size, sizeof(Record));
        // Copies the whole record, so the history stays readable after the host's buffer is gone.
        pluginSide().changes.push_back(*static_cast<Record*>(data.data));
    };
    registration.userData = &pluginSide();
}

void SettingsFixture::SetUp()
{
    // Assigns in place: the address that fillHeader() hands out as userData stays the same.
    pluginSide() = {};
    zent::host::logBook().clear();
    zent::host::logBook().setSink({});
    auto pattern = (std::filesystem::temp_directory_path() / "host_settings-XXXXXX").string();
    // mkdtemp writes the final name over the six X's, so `dir` is taken from the string
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void SettingsFixture::TearDown()
{
    zent::host::logBook().resetSink();
    std::error_code ignored;
    // A test may have taken rights away from the folder, which would stop the removal. Errors are
    // ignored so that cleaning up does not throw.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
}

std::unique_ptr<zent::host::PluginSettings>
SettingsFixture::makeSettings(const std::string& fileName)
{
    auto settings = std::make_unique<zent::host::PluginSettings>("test-plugin", "Test Plugin 1.0",
                                                                 dir / fileName);
    fillHeader(settings->registration());
    return settings;
}

IntField& SettingsFixture::addInt(zent::host::PluginSettings& settings, std::string id,
                                  std::int32_t fallback, std::int64_t offset)
{
    auto field = std::make_unique<IntField>(std::move(id), fallback, offset);
    // Taken before the move; the field stays at its address when its owner moves into the vector.
    auto& result = *field;
    settings.registration().fields.push_back(std::move(field));
    return result;
}

void SettingsFixture::writeText(const std::filesystem::path& file, const std::string& text)
{
    // Binary keeps byte counts exact, and the temporary stream closes the file at the end of this
    // statement.
    std::ofstream(file, std::ios::binary) << text;
}

std::string SettingsFixture::readText(const std::filesystem::path& file)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

nlohmann::json SettingsFixture::readJson(const std::filesystem::path& file)
{
    return nlohmann::json::parse(readText(file));
}

std::vector<std::string> SettingsFixture::logged(zent::Logger::Level level,
                                                 const std::vector<std::string>& parts)
{
    std::vector<std::string> lines;
    for (const auto& entry : zent::host::logBook().entries()) {
        if (entry.level != level)
            continue;
        // All parts must stand in the same line; an empty list matches every line of the level.
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                return entry.text.find(part) != std::string::npos;
            }))
            lines.push_back(entry.text);
    }
    return lines;
}

std::vector<std::string> SettingsFixture::directoryEntries()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(zent::host::utf8Text(entry.path().filename()));
    // The iterator's order is unspecified, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace hs
