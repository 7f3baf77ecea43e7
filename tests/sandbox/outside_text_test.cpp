// Outside text on its way out of the sandbox: a scenario's tokens and file name in its error
// lines, and the scenario's name and an event's label in the SVG. Each row takes one piece of
// hostile text through the real code that handles it and checks what the console would print
// (one line of printable ASCII, the text quoted) or what the SVG holds (a document an XML
// parser accepts, the text read back from it as it was, where XML can hold it).

#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include "tests/support/console_lines.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

struct ScenarioCase {
    const char* name;
    std::string text;  ///< the scenario file
    std::string file;  ///< its name
    std::string shows; ///< a line holds this, the outside text quoted
};

void PrintTo(const ScenarioCase& row, std::ostream* out)
{
    *out << row.name;
}

class OutsideTextOfAScenario : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(OutsideTextOfAScenario, ReachesTheConsoleQuotedOnOneLine)
{
    EXPECT_TRUE(test_support::showQuotedOnOneLine(
        consoleOfScenario(GetParam().text, GetParam().file), GetParam().shows));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideTextOfAScenario,
    ::testing::Values(ScenarioCase{"LookDirection", "at 1 look \x1B[2Jleft\nend 2\n", "t.scenario",
                                   "t.scenario:1: unknown look direction '\\x1B[2Jleft'"},
                      ScenarioCase{
                          "StatementAndJsonValue",
                          "\x1B]0;owned\x07\nat 1 set animation_speed \"\x1B[31m\"\nend 2\n",
                          "t.scenario", "t.scenario:2: '\"\\x1B[31m\"' is not a JSON value"},
                      ScenarioCase{"FileName", "bogus\nend 1\n", "run\x1B[8m.scenario",
                                   "run\\x1B[8m.scenario:1: unknown statement 'bogus'"}),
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
