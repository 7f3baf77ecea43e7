// Fuzzes the sandbox's scenario language: any text as a scenario file.
//
// The parser gives either a scenario or errors, never both and never neither; each error
// reads "FILE:LINE: message" on one line and names a line of the text, in line order. A
// scenario it accepts holds only events a player can run: known directions, binds and fields
// with values of their kinds, finite angles, times that never go back, all before the end.
// The fields and binds are shaped as the camera plug-in hands them over.

#include "sandbox/scenario.hpp"
#include "tests/sandbox/sample_words.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "scenario_fuzzer: %s\n", what);
        std::abort();
    }
}

/// Lines as an editor counts them: a last line without a newline counts, an empty text has one.
int lineCount(std::string_view text)
{
    const auto newlines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    const bool openLast = !text.empty() && text.back() != '\n';
    return std::max(1, newlines + (openLast ? 1 : 0));
}

/// The lines of a text, found once, so that looking one up costs nothing per event.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text)
    {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts_.push_back(i + 1);
    }
    /// The text of line `number` (from 1), without its newline.
    [[nodiscard]] std::string_view at(int number) const
    {
        const std::size_t start = starts_.at(static_cast<std::size_t>(number - 1));
        const std::string_view rest = text_.substr(start);
        return rest.substr(0, rest.find('\n'));
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

const sandbox::Vocabulary words = sandbox::testing::sampleWords();

void checkAction(const sandbox::EventAction& action)
{
    if (const auto* look = std::get_if<sandbox::LookEvent>(&action)) {
        require(look->direction >= 0 &&
                    look->direction < static_cast<int>(sandbox::directionNames.size()),
                "look direction");
        require(std::isfinite(look->pitch), "look pitch");
    } else if (const auto* key = std::get_if<sandbox::KeyEvent>(&action)) {
        require(std::find(words.bindIds.begin(), words.bindIds.end(), key->bindId) !=
                    words.bindIds.end(),
                "key bind");
    } else if (const auto* set = std::get_if<sandbox::SetEvent>(&action)) {
        const auto field =
            std::find_if(words.fields.begin(), words.fields.end(),
                         [&](const auto& known) { return known.id == set->fieldId; });
        require(field != words.fields.end(), "set field");
        switch (field->kind) {
        case sandbox::FieldKind::Number: require(set->value.is_number(), "set number"); break;
        case sandbox::FieldKind::Boolean: require(set->value.is_boolean(), "set boolean"); break;
        case sandbox::FieldKind::Choice:
            require(set->value.is_string() &&
                        std::find(field->options.begin(), field->options.end(),
                                  set->value.get_ref<const std::string&>()) != field->options.end(),
                    "set choice");
            break;
        case sandbox::FieldKind::Other: break;
        }
    } else if (const auto* camera = std::get_if<sandbox::CameraEvent>(&action)) {
        require(std::isfinite(camera->yaw) && std::isfinite(camera->pitch), "camera angles");
    } else if (const auto* rate = std::get_if<sandbox::RateEvent>(&action)) {
        require(std::isfinite(rate->fps) && rate->fps > 0.0, "frame rate");
    }
    require(!sandbox::describe(action).empty(), "an event describes itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string file = "fuzz.scenario";
    const int lines = lineCount(text);
    const Lines textLines(text);
    try {
        const auto result = sandbox::parseScenario(text, file, words);
        require(result.scenario.has_value() == result.errors.empty(),
                "either a scenario or errors");
        int previous = 0;
        for (const auto& error : result.errors) {
            require(error.line >= 1 && error.line <= lines, "an error names a line of the text");
            require(error.line >= previous, "errors come in line order");
            previous = error.line;
            require(!error.message.empty(), "an error says something");
            const std::string formatted = sandbox::formatError(file, error);
            const std::string prefix = file + ":" + std::to_string(error.line) + ": ";
            require(formatted.compare(0, prefix.size(), prefix) == 0, "FILE:LINE: message");
            require(formatted.find('\n') == std::string::npos, "an error is one line");
        }
        previous = 0;
        for (const auto& warning : result.warnings) {
            require(warning.line >= 1 && warning.line <= lines, "a warning names a line");
            require(warning.line >= previous, "warnings come in line order");
            previous = warning.line;
            require(sandbox::formatError(file, warning).find("warning: ") != std::string::npos,
                    "a warning says so");
        }
        if (!result.scenario)
            return 0;

        const auto& scenario = *result.scenario;
        require(scenario.file == file, "the scenario keeps its name");
        require(scenario.endLine >= 1 && scenario.endLine <= lines, "the end names a line");
        require(std::isfinite(scenario.end) && scenario.end >= 0.0, "the end time");
        if (scenario.fps)
            require(std::isfinite(*scenario.fps) && *scenario.fps > 0.0, "the frame rate");
        double time = 0.0;
        int line = 0;
        for (const auto& event : scenario.events) {
            require(std::isfinite(event.time) && event.time >= time, "times never go back");
            require(event.line > line && event.line < scenario.endLine,
                    "events come one per line, before the end");
            require(textLines.at(event.line).find("at") != std::string_view::npos,
                    "an event comes from an 'at' line");
            time = event.time;
            line = event.line;
            checkAction(event.action);
        }
        require(scenario.end >= time, "the end comes after every event");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scenario_fuzzer: exception escaped: %s\n", error.what());
        std::abort();
    }
    return 0;
}
