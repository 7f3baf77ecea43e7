#include "sandbox/svg_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace sandbox {

namespace {

constexpr double width = 1110.0;
constexpr double height = 760.0;
constexpr double left = 80.0;
constexpr double right = 800.0; // the degree axis and the legend stand to the right
constexpr double legendLeft = right + 80.0;
constexpr double yawTop = 240.0;
constexpr double yawBottom = 490.0;
constexpr double pitchTop = 530.0;
constexpr double pitchBottom = 680.0;

constexpr double degreesPerRadian = 180.0 / 3.14159265358979323846;
/// The room an event label needs beside the next one.
constexpr double labelSpacing = 12.0;
/// About as many characters as a label standing above the yaw panel has room for.
constexpr std::size_t labelCharacters = 30;

constexpr std::string_view yawColour = "#1f5fb4";
constexpr std::string_view pitchColour = "#2a8a2a";
constexpr std::string_view differenceColour = "#f0a000";

std::string_view markerColour(PlotMarker::Kind kind)
{
    switch (kind) {
    case PlotMarker::Kind::Look: return "#7b3fb8";
    case PlotMarker::Kind::Key: return "#e07b00";
    case PlotMarker::Kind::Setting: return "#707070";
    case PlotMarker::Kind::Camera: return "#8c5a2b";
    case PlotMarker::Kind::Rate: return "#148a8a";
    }
    return "#000000";
}

/// The length of the UTF-8 sequence at the start of `text` when it is one that XML 1.0 allows
/// (no surrogates, no U+FFFE or U+FFFF, nothing overlong), else 0.
std::size_t xmlCharacterLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

/// Text as the SVG takes it in an element or an attribute, whatever its bytes: markup
/// characters as entities, and control characters and bytes that are not UTF-8 written as
/// \xNN, since XML allows them in no form.
std::string escape(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        std::size_t taken = 1;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else if (const std::size_t length = c >= 0x80 ? xmlCharacterLength(text) : 0;
                       length > 0) {
                out += text.substr(0, length);
                taken = length;
            } else {
                out += fmt::format("\\x{:02X}", c);
            }
        }
        text.remove_prefix(taken);
    }
    return out;
}

/// Every piece of text in the document goes out here, escaped.
std::string textElement(std::string_view attributes, std::string_view content)
{
    return fmt::format("<text {}>{}</text>\n", attributes, escape(content));
}

/// A tick's text: no trailing zeros, no "-0".

struct Scale {
    double low;
    double high;
    double pixelLow;
    double pixelHigh;
    [[nodiscard]] double operator()(double value) const
    {
        return pixelLow + (value - low) / (high - low) * (pixelHigh - pixelLow);
    }
};

struct Range {
    double low = 0.0;
    double high = 0.0;
};

template <typename Get> Range valueRange(const PlotInput& plot, Get get)
{
    Range range{0.0, 0.0}; // zero stays in view: it is straight ahead
    for (const auto* samples : {&plot.withPlugin, &plot.gameAlone}) {
        for (const Sample& sample : *samples) {
            const double value = get(sample);
            if (!std::isfinite(value))
                continue;
            range.low = std::min(range.low, value);
            range.high = std::max(range.high, value);
        }
    }
    const double span = std::max(range.high - range.low, 0.2);
    const double middle = (range.low + range.high) / 2.0;
    return {middle - span * 0.56, middle + span * 0.56};
}

double lastTime(const PlotInput& plot)
{
    double last = 0.0;
    for (const auto* samples : {&plot.withPlugin, &plot.gameAlone})
        if (!samples->empty())
            last = std::max(last, samples->back().time);
    return last > 0.0 ? last : 1.0;
}

/// The points of one line, a pixel column at a time: of the samples falling into a column, the
/// first, the lowest, the highest and the last, in time order. A column of four samples or
/// fewer keeps them all, so a short run is drawn exactly; a long one keeps its envelope.
template <typename Get>
std::string linePoints(const std::vector<Sample>& samples, const Scale& x, const Scale& y, Get get)
{
    std::string points;
    const auto emit = [&](std::size_t i) {
        points += fmt::format("{:.2f},{:.2f} ", x(samples[i].time), y(get(samples[i])));
    };
    struct Column {
        std::size_t first, low, high, last;
    };
    std::optional<Column> column;
    double columnIndex = 0.0;
    const auto flush = [&] {
        if (!column)
            return;
        std::array<std::size_t, 4> picked{column->first, std::min(column->low, column->high),
                                          std::max(column->low, column->high), column->last};
        emit(picked[0]);
        for (std::size_t k = 1; k < picked.size(); ++k)
            if (picked[k] != picked[k - 1])
                emit(picked[k]);
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double value = get(samples[i]);
        if (!std::isfinite(value))
            continue;
        const double index = std::floor(x(samples[i].time));
        if (!column || index != columnIndex) {
            flush();
            column = Column{i, i, i, i};
            columnIndex = index;
            continue;
        }
        if (value < get(samples[column->low]))
            column->low = i;
        if (value > get(samples[column->high]))
            column->high = i;
        column->last = i;
    }
    flush();
    return points;
}

template <typename Get>
std::string polyline(const std::vector<Sample>& samples, const Scale& x, const Scale& y, Get get,
                     std::string_view colour, bool dashed)
{
    if (samples.empty())
        return {};
    return fmt::format("<polyline class=\"{}\" fill=\"none\" stroke=\"{}\" "
                       "stroke-width=\"{}\"{} stroke-linejoin=\"round\" points=\"{}\"/>\n",
                       dashed ? "game-alone" : "with-plugin", colour, dashed ? "1.6" : "2.4",
                       dashed ? " stroke-dasharray=\"6 4\" stroke-opacity=\"0.75\"" : "",
                       linePoints(samples, x, y, get));
}

template <typename Get>
std::string panel(const PlotInput& plot, const Scale& x, double top, double bottom,
                  std::string_view axisTitle, std::string_view colour, Get get)
{
    const Range range = valueRange(plot, get);
    const Scale y{range.low, range.high, bottom, top};
    std::string svg;
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#ffffff\" "
                       "stroke=\"#444444\"/>\n",
                       left, top, right - left, bottom - top);
    for (const PlotSpan& span : plot.blocked) {
        const double begin = x(span.begin);
        const double end = x(span.end);
        svg += fmt::format("<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" "
                           "fill=\"#d62728\" fill-opacity=\"0.10\"/>\n",
                           begin, top, std::max(end - begin, 1.0), bottom - top);
    }
    for (const PlotSpan& span : plot.differing) {
        const double begin = x(span.begin);
        svg += fmt::format("<rect class=\"differs\" x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" "
                           "height=\"{}\" fill=\"{}\" fill-opacity=\"0.22\"/>\n",
                           begin, top, std::max(x(span.end) - begin, 1.0), bottom - top,
                           differenceColour);
    }
    const auto ticks = niceTicks(range.low, range.high, 7);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (const double tick : ticks) {
        const double py = y(tick);
        svg += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                           "stroke=\"#e4e4e4\"/>\n",
                           left, py, right, py);
        svg += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                           "stroke=\"#444444\"/>\n",
                           left - 5, py, left, py);
        svg += textElement(fmt::format("x=\"{}\" y=\"{:.2f}\" text-anchor=\"end\" "
                                       "dominant-baseline=\"middle\"",
                                       left - 8, py),
                           tickText(tick, step));
    }
    // The same axis in degrees, on the right.
    const Scale degrees{range.low * degreesPerRadian, range.high * degreesPerRadian, bottom, top};
    const auto degreeTicks = niceTicks(degrees.low, degrees.high, 9);
    const double degreeStep = degreeTicks.size() > 1 ? degreeTicks[1] - degreeTicks[0] : 1.0;
    for (const double tick : degreeTicks) {
        const double py = degrees(tick);
        svg += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                           "stroke=\"#444444\"/>\n",
                           right, py, right + 5, py);
        svg += textElement(
            fmt::format("x=\"{}\" y=\"{:.2f}\" dominant-baseline=\"middle\"", right + 8, py),
            tickText(tick, degreeStep) + "\u00b0");
    }
    for (const PlotMarker& marker : plot.markers) {
        const double px = x(marker.time);
        svg += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" "
                           "stroke=\"{3}\" stroke-width=\"1\" stroke-dasharray=\"3 3\"/>\n",
                           px, top, bottom, markerColour(marker.kind));
    }
    svg += polyline(plot.gameAlone, x, y, get, colour, true);
    svg += polyline(plot.withPlugin, x, y, get, colour, false);
    svg += textElement(fmt::format("transform=\"translate({},{:.2f}) rotate(-90)\" "
                                   "text-anchor=\"middle\" font-size=\"13\"",
                                   left - 58, (top + bottom) / 2.0),
                       axisTitle);
    return svg;
}

/// Labels for the events, in slots one label wide along the top of the yaw panel. An event
/// takes the slot above it, or a free neighbour; when both are taken its label joins the slot's
/// own, so that every label stays beside its event however the events crowd.
struct LabelSlot {
    std::vector<const PlotMarker*> markers;
};

std::string slotText(const LabelSlot& slot)
{
    std::string text = slot.markers.front()->label;
    std::size_t shown = 1;
    for (; shown < slot.markers.size(); ++shown) {
        const std::string& next = slot.markers[shown]->label;
        if (text.size() + 3 + next.size() > labelCharacters)
            break;
        text += " / " + next;
    }
    if (shown < slot.markers.size())
        text += fmt::format(" +{}", slot.markers.size() - shown);
    return text;
}

std::string markerLabels(const PlotInput& plot, const Scale& x)
{
    const auto count = static_cast<std::size_t>(std::ceil((right - left) / labelSpacing));
    std::vector<LabelSlot> slots(count);
    const auto slotX = [](std::size_t slot) {
        return left + (static_cast<double>(slot) + 0.5) * labelSpacing;
    };
    std::string svg;
    for (const PlotMarker& marker : plot.markers) {
        const double px = x(marker.time);
        const auto home = static_cast<std::size_t>(std::clamp(
            std::floor((px - left) / labelSpacing), 0.0, static_cast<double>(count - 1)));
        std::size_t chosen = home;
        if (!slots[home].markers.empty()) {
            // The free neighbour nearer to the event first.
            std::array<std::size_t, 2> neighbours{home + 1, home - 1};
            if (home == 0 || (home + 1 < count &&
                              std::fabs(slotX(home + 1) - px) > std::fabs(slotX(home - 1) - px)))
                std::swap(neighbours[0], neighbours[1]);
            for (const std::size_t candidate : neighbours) {
                if (candidate < count && slots[candidate].markers.empty()) {
                    chosen = candidate;
                    break;
                }
            }
        }
        slots[chosen].markers.push_back(&marker);
        svg += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"1\" "
                           "points=\"{:.2f},{} {:.2f},{} {:.2f},{}\"/>\n",
                           markerColour(marker.kind), px, yawTop, px, yawTop - 6, slotX(chosen),
                           yawTop - 14);
    }
    for (std::size_t slot = 0; slot < count; ++slot) {
        if (slots[slot].markers.empty())
            continue;
        svg += textElement(fmt::format("transform=\"translate({:.2f},{}) rotate(-90)\" "
                                       "fill=\"{}\" font-size=\"11\" dominant-baseline=\"middle\"",
                                       slotX(slot), yawTop - 17,
                                       markerColour(slots[slot].markers.front()->kind)),
                           slotText(slots[slot]));
    }
    return svg;
}

std::string legend(const PlotInput& plot)
{
    const double x = legendLeft;
    double y = yawTop + 4.0;
    std::string svg;
    const auto entryText = [&](std::string_view text) {
        svg += textElement(
            fmt::format("x=\"{}\" y=\"{:.1f}\" dominant-baseline=\"middle\"", x + 38, y), text);
        y += 22.0;
    };
    const auto line = [&](std::string_view colour, bool dashed, std::string_view text) {
        svg += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"{}\" "
                           "stroke-width=\"{}\"{}/>\n",
                           x, y, x + 30, y, colour, dashed ? "1.6" : "2.4",
                           dashed ? " stroke-dasharray=\"6 4\"" : "");
        entryText(text);
    };
    line(yawColour, false, "yaw, " + plot.solidName);
    if (!plot.gameAlone.empty())
        line(yawColour, true, "yaw, " + plot.dashedName);
    line(pitchColour, false, "pitch, " + plot.solidName);
    if (!plot.gameAlone.empty())
        line(pitchColour, true, "pitch, " + plot.dashedName);
    y += 10.0;
    // Only the kinds of marker the plot shows.
    const auto marker = [&](PlotMarker::Kind kind, std::string_view text) {
        if (std::none_of(plot.markers.begin(), plot.markers.end(),
                         [&](const PlotMarker& m) { return m.kind == kind; }))
            return;
        svg += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{0}\" y2=\"{2:.1f}\" "
                           "stroke=\"{3}\" stroke-dasharray=\"3 3\"/>\n",
                           x + 15, y - 8, y + 8, markerColour(kind));
        entryText(text);
    };
    marker(PlotMarker::Kind::Look, "game's look request");
    marker(PlotMarker::Kind::Key, "look key down / up");
    marker(PlotMarker::Kind::Setting, "setting applied");
    marker(PlotMarker::Kind::Camera, "mouse look");
    marker(PlotMarker::Kind::Rate, "frame rate change");
    if (!plot.blocked.empty()) {
        svg += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"30\" height=\"14\" "
                           "fill=\"#d62728\" fill-opacity=\"0.10\" stroke=\"#d62728\" "
                           "stroke-opacity=\"0.3\"/>\n",
                           x, y - 7);
        entryText("frame events blocked");
    }
    if (!plot.differing.empty()) {
        svg += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"30\" height=\"14\" "
                           "fill=\"{}\" fill-opacity=\"0.22\"/>\n",
                           x, y - 7, differenceColour);
        entryText("the runs differ");
    }
    return svg;
}

} // namespace

void addEvents(PlotInput& plot, const Scenario& scenario, const Recording& recording)
{
    bool blocked = false;
    double blockedSince = 0.0;
    for (const PlayedEvent& played : recording.played) {
        const Event& event = scenario.events.at(played.index);
        const auto add = [&](PlotMarker::Kind kind) {
            plot.markers.push_back({played.time, kind, describe(event.action)});
        };
        if (std::holds_alternative<LookEvent>(event.action))
            add(PlotMarker::Kind::Look);
        else if (std::holds_alternative<KeyEvent>(event.action))
            add(PlotMarker::Kind::Key);
        else if (std::holds_alternative<SetEvent>(event.action))
            add(PlotMarker::Kind::Setting);
        else if (std::holds_alternative<CameraEvent>(event.action))
            add(PlotMarker::Kind::Camera);
        else if (const auto* rate = std::get_if<RateEvent>(&event.action)) {
            add(PlotMarker::Kind::Rate);
            plot.laterRates.push_back(rate->fps);
        } else if (const auto* block = std::get_if<BlockEvent>(&event.action)) {
            if (block->on && !blocked) {
                blocked = true;
                blockedSince = played.time;
            } else if (!block->on && blocked) {
                blocked = false;
                plot.blocked.push_back({blockedSince, played.time});
            }
        }
    }
    if (blocked) {
        const double end = recording.samples.empty() ? blockedSince : recording.samples.back().time;
        plot.blocked.push_back({blockedSince, end});
    }
}

std::vector<double> niceTicks(double low, double high, int count)
{
    std::vector<double> ticks;
    if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || count < 1)
        return ticks;
    const double rough = (high - low) / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= rough)
            break;
    }
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    // A narrow range far from zero (5e13 to 5e13 + 0.01) counts steps where a double no longer
    // tells k from k + 1: no ticks rather than a loop that never ends.
    if (!(last - first <= 1000.0) || first + 1.0 == first)
        return ticks;
    for (double k = first; k <= last; k += 1.0)
        ticks.push_back(k * step);
    return ticks;
}

std::string tickText(double value, double step)
{
    if (std::fabs(value) < step * 1e-6)
        value = 0.0;
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    return fmt::format("{:.{}f}", value, decimals);
}

std::string plotTitle(const PlotInput& plot)
{
    std::vector<double> rates{plot.fps};
    for (const double rate : plot.laterRates)
        if (std::find(rates.begin(), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    std::string named = fmt::format("{}", rates.front());
    for (std::size_t i = 1; i < rates.size(); ++i)
        named += fmt::format("{}{}", i + 1 == rates.size() ? " and " : ", ", rates[i]);
    return fmt::format("{}: camera angles at {} frames per second", plot.name, named);
}

std::string renderSvg(const PlotInput& plot)
{
    const Scale x{0.0, lastTime(plot), left, right};
    std::string svg;
    svg += fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                       "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Helvetica, Arial, "
                       "sans-serif\" font-size=\"12\">\n",
                       width, height);
    svg += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#fafafa\"/>\n", width, height);
    svg += textElement(fmt::format("x=\"{}\" y=\"26\" font-size=\"17\" font-weight=\"bold\"", left),
                       plotTitle(plot));

    svg += markerLabels(plot, x);
    svg += panel(plot, x, yawTop, yawBottom, "yaw (rad), + is to the left", yawColour,
                 [](const Sample& s) { return static_cast<double>(s.yaw); });
    svg += panel(plot, x, pitchTop, pitchBottom, "pitch (rad)", pitchColour,
                 [](const Sample& s) { return static_cast<double>(s.pitch); });

    const auto ticks = niceTicks(x.low, x.high, 10);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (const double tick : ticks) {
        const double px = x(tick);
        for (const auto& [top, bottom] :
             {std::pair{yawTop, yawBottom}, std::pair{pitchTop, pitchBottom}})
            svg += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" "
                               "stroke=\"#444444\"/>\n",
                               px, bottom, bottom + 5);
        svg += textElement(
            fmt::format("x=\"{:.2f}\" y=\"{}\" text-anchor=\"middle\"", px, pitchBottom + 20),
            tickText(tick, step));
    }
    svg += textElement(fmt::format("x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"13\"",
                                   (left + right) / 2.0, pitchBottom + 42),
                       "time (s)");
    svg += legend(plot);
    svg += "</svg>\n";
    return svg;
}

} // namespace sandbox
