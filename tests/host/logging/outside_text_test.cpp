// Outside text on its way out: a plug-in's name, a scenario's tokens and file name, the bytes
// of a settings file the JSON parser stops at. Each row takes one piece of hostile text through
// the real code that handles it and checks what the console would print (one line of printable
// ASCII, the text quoted) or what the SVG holds (a document an XML parser accepts, the text
// read back from it as it was, where XML can hold it).

#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include "tests/support/posix_forms.hpp"
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zent::host::logBook;

/// A fresh folder for the row's files, removed afterwards.
class Folder {
public:
    Folder()
    {
        auto pattern = (fs::temp_directory_path() / "outside-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// The console lines of a plug-in named `name` loaded from the test plug-in: its refusal,
/// or every line logged while it loads.
std::vector<std::string> consoleOfPluginNamed(const std::string& name)
{
    Folder folder;
    ::setenv("ZENT_TEST_PLUGIN_NAME", name.c_str(), 1);
    std::vector<std::string> lines;
    try {
        zent::host::LoadedPlugin loaded(ZENT_TEST_PLUGIN, {folder.path()});
    } catch (const std::exception& refused) {
        lines.push_back(refused.what()); // what the sandbox prints
    }
    ::unsetenv("ZENT_TEST_PLUGIN_NAME");
    for (const auto& entry : logBook().entries())
        lines.push_back(zent::host::consoleLine(entry));
    return lines;
}

/// What loading a library from `file`, which does not exist, says.
std::vector<std::string> consoleOfLibraryAt(const std::string& file)
{
    Folder folder;
    std::vector<std::string> lines;
    try {
        zent::host::LoadedPlugin loaded(folder.path() / file, {folder.path()});
    } catch (const std::exception& refused) {
        lines.push_back(refused.what()); // what the sandbox prints
    }
    return lines;
}

/// The console lines of a scenario file's errors.
std::vector<std::string> consoleOfScenario(const std::string& text, const std::string& file)
{
    // As the camera plug-in would hand them over; only the field a row sets matters.
    sandbox::Vocabulary words;
    words.fields = {{"animation_speed", sandbox::FieldKind::Number, {}, 0.0, 1.0, "slider"}};
    words.bindIds = {"look_left"};
    std::vector<std::string> lines;
    for (const auto& error : sandbox::parseScenario(text, file, words).errors)
        lines.push_back(sandbox::formatError(file, error));
    return lines;
}

/// The console lines of loading `contents` as the settings file "<folder>/<subfolder>/p.json".
std::vector<std::string> consoleOfSettingsFile(const std::string& subfolder,
                                               const std::string& contents)
{
    Folder folder;
    const auto file = folder.path() / subfolder / "p.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    zent::host::PluginSettings settings("p", "P", file);
    settings.load();
    std::vector<std::string> lines;
    for (const auto& entry : logBook().entries())
        lines.push_back(zent::host::consoleLine(entry));
    return lines;
}

/// The character data of every <text> element of an SVG document, or the parser's error.
struct SvgText {
    bool wellFormed = false;
    std::string error;
    std::vector<std::string> texts;
};

SvgText readSvg(const std::string& svg)
{
    struct Reader {
        SvgText result;
        bool inText = false;
    } reader;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto& r = *static_cast<Reader*>(data);
            r.inText = std::string(name) == "text";
            if (r.inText)
                r.result.texts.emplace_back();
        },
        [](void* data, const XML_Char*) { static_cast<Reader*>(data)->inText = false; });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& r = *static_cast<Reader*>(data);
        if (r.inText)
            r.result.texts.back().append(text, static_cast<std::size_t>(length));
    });
    reader.result.wellFormed =
        XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    if (!reader.result.wellFormed)
        reader.result.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return reader.result;
}

/// The texts of the SVG of a run of the scenario `name`, with one event marked `label`.
SvgText svgOf(const std::string& name, const std::string& label)
{
    sandbox::PlotInput plot;
    plot.name = name;
    plot.withPlugin = {{0, 0.0, 0.0f, 0.0f}, {60, 1.0, 0.5f, 0.1f}};
    plot.markers.push_back({0.5, sandbox::PlotMarker::Kind::Look, label});
    return readSvg(sandbox::renderSvg(plot));
}

struct ConsoleCase {
    const char* name;
    std::function<std::vector<std::string>()> lines;
    std::string shows; ///< a line holds this, the outside text quoted
};

void PrintTo(const ConsoleCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutsideText : public ::testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override
    {
        logBook().clear();
        logBook().setSink({});
    }
    void TearDown() override { logBook().resetSink(); }
};

TEST_P(OutsideText, ReachesTheConsoleQuotedOnOneLine)
{
    const auto lines = GetParam().lines();
    ASSERT_FALSE(lines.empty());
    bool shown = false;
    for (const auto& line : lines) {
        for (const char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F)
                << "byte " << int(static_cast<unsigned char>(c)) << " in the line "
                << zent::host::printableText(line);
        shown = shown || line.find(GetParam().shows) != std::string::npos;
    }
    EXPECT_TRUE(shown) << "no line shows " << GetParam().shows
                       << "; first line: " << zent::host::printableText(lines.front());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideText,
    ::testing::Values(
        ConsoleCase{"PluginNameForgingALine",
                    [] { return consoleOfPluginNamed("evil\n[error] [zent-core] forged"); },
                    "named \"evil\\x0A[error] [zent-core] forged\", which cannot name its settings "
                    "file: it holds a control character"},
        ConsoleCase{"PluginNameWithEscapeSequence",
                    [] { return consoleOfPluginNamed("\x1B[2Jwiped"); }, "\"\\x1B[2Jwiped\""},
        ConsoleCase{"AcceptedPluginNameWithDelete",
                    [] {
                        return consoleOfPluginNamed("del\x7F"
                                                    "ete");
                    },
                    "[info] [del\\x7Fete] hello from init"},
        ConsoleCase{"PluginNameThatWindowsTakesForADevice",
                    [] { return consoleOfPluginNamed("NUL"); },
                    "\"NUL\", which cannot name its settings file: Windows takes it for a device"},
        ConsoleCase{"LibraryPath", [] { return consoleOfLibraryAt("evil\x1B[31m\nred.so"); },
                    "evil\\x1B[31m\\x0Ared.so"},
        ConsoleCase{
            "ScenarioLookDirection",
            [] { return consoleOfScenario("at 1 look \x1B[2Jleft\nend 2\n", "t.scenario"); },
            "t.scenario:1: unknown look direction '\\x1B[2Jleft'"},
        ConsoleCase{"ScenarioStatementAndJsonValue",
                    [] {
                        return consoleOfScenario(
                            "\x1B]0;owned\x07\nat 1 set animation_speed \"\x1B[31m\"\nend 2\n",
                            "t.scenario");
                    },
                    "t.scenario:2: '\"\\x1B[31m\"' is not a JSON value"},
        ConsoleCase{"ScenarioFileName",
                    [] { return consoleOfScenario("bogus\nend 1\n", "run\x1B[8m.scenario"); },
                    "run\\x1B[8m.scenario:1: unknown statement 'bogus'"},
        ConsoleCase{"SettingsFileTheParserStopsIn",
                    [] { return consoleOfSettingsFile("s", "{\"count\": \xFF\x1B[31m1}"); },
                    "last read: '\"count\": \\xFF'"},
        ConsoleCase{"SettingsFolderName", [] { return consoleOfSettingsFile("two\nlines", "[1]"); },
                    "two\\x0Alines/p.json\" holds array"}),
    [](const auto& test) { return std::string(test.param.name); });

struct SvgCase {
    const char* name;
    std::string text;     ///< the title and the marker's label
    std::string readBack; ///< what an XML parser reads back from the SVG
};

void PrintTo(const SvgCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutsideTextInTheSvg : public ::testing::TestWithParam<SvgCase> {};

TEST_P(OutsideTextInTheSvg, KeepsTheDocumentWellFormed)
{
    const SvgText svg = svgOf(GetParam().text, GetParam().text);
    ASSERT_TRUE(svg.wellFormed) << svg.error;
    ASSERT_GE(svg.texts.size(), 2u);
    EXPECT_EQ(svg.texts[0].substr(0, GetParam().readBack.size()), GetParam().readBack)
        << "the title, which starts with the scenario's name: " << svg.texts[0];
    EXPECT_EQ(svg.texts[1], GetParam().readBack) << "the marker's label";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideTextInTheSvg,
    ::testing::Values(SvgCase{"Markup", "a<b>&c\"d'e", "a<b>&c\"d'e"},
                      SvgCase{"ControlCharacters", "run\x01\x1B[2J\t\n.scenario",
                              "run\\x01\\x1B[2J\\x09\\x0A.scenario"},
                      SvgCase{"Utf8", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xA5",
                              "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xA5"},
                      SvgCase{"NotUtf8", "bad\xFF\xC3(\xED\xA0\x80\xEF\xBF\xBF",
                              "bad\\xFF\\xC3(\\xED\\xA0\\x80\\xEF\\xBF\\xBF"},
                      SvgCase{"TruncatedSequenceAtTheEnd", "end\xE2\x86", "end\\xE2\\x86"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
