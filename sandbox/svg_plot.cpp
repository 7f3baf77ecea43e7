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

/// A value of a line and when it came; `order` tells samples of the same time apart.
struct Point {
    double time = 0.0;
    double value = 0.0;
    std::size_t order = 0;
};

/// One line, a pixel column at a time as its values come: of the values falling into a column,
/// the first, the lowest, the highest and the last, in time order. A column of four values or
/// fewer keeps them all, so a short run is drawn exactly; a long one keeps its envelope, and
/// the lowest and highest of the whole line are always among those kept.
class ColumnThinner {
public:
    void add(const Scale& x, double time, double value)
    {
        any_ = true;
        const std::size_t order = next_++;
        if (!std::isfinite(value))
            return;
        const Point point{time, value, order};
        const double index = std::floor(x(time));
        if (!column_ || index != columnIndex_) {
            flush();
            column_ = Column{point, point, point, point};
            columnIndex_ = index;
            return;
        }
        if (value < column_->low.value)
            column_->low = point;
        if (value > column_->high.value)
            column_->high = point;
        column_->last = point;
    }

    /// True once a value came, drawable or not.
    [[nodiscard]] bool any() const { return any_; }

    [[nodiscard]] std::vector<Point> points() const
    {
        std::vector<Point> points = kept_;
        if (column_)
            pick(*column_, points);
        return points;
    }

private:
    struct Column {
        Point first, low, high, last;
    };

    static void pick(const Column& column, std::vector<Point>& out)
    {
        const bool lowFirst = column.low.order < column.high.order;
        const std::array<Point, 4> picked{column.first, lowFirst ? column.low : column.high,
                                          lowFirst ? column.high : column.low, column.last};
        out.push_back(picked[0]);
        for (std::size_t k = 1; k < picked.size(); ++k)
            if (picked[k].order != picked[k - 1].order)
                out.push_back(picked[k]);
    }

    void flush()
    {
        if (column_)
            pick(*column_, kept_);
    }

    std::vector<Point> kept_;
    std::optional<Column> column_;
    double columnIndex_ = 0.0;
    std::size_t next_ = 0;
    bool any_ = false;
};

/// A line's two series: with the plug-in and with the game alone.
struct Lines {
    ColumnThinner withPlugin;
    ColumnThinner gameAlone;
};

Range valueRange(const Lines& lines)
{
    Range range{0.0, 0.0}; // zero stays in view: it is straight ahead
    for (const ColumnThinner* line : {&lines.withPlugin, &lines.gameAlone}) {
        for (const Point& point : line->points()) {
            range.low = std::min(range.low, point.value);
            range.high = std::max(range.high, point.value);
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

/// The camera holds its angle from one frame to the next: each point is reached by a step,
/// level to its time and then upright. Points within one pixel column are joined directly, as
/// a step there would draw the same pixels.
std::string linePoints(const std::vector<Point>& points, const Scale& x, const Scale& y)
{
    std::string text;
    const Point* previous = nullptr;
    for (const Point& point : points) {
        const double px = x(point.time);
        if (previous != nullptr && previous->value != point.value &&
            std::floor(x(previous->time)) != std::floor(px))
            fmt::format_to(std::back_inserter(text), "{:.2f},{:.2f} ", px, y(previous->value));
        fmt::format_to(std::back_inserter(text), "{:.2f},{:.2f} ", px, y(point.value));
        previous = &point;
    }
    return text;
}

std::string polyline(const ColumnThinner& line, const Scale& x, const Scale& y,
                     std::string_view colour, bool dashed)
{
    if (!line.any())
        return {};
    return fmt::format("<polyline class=\"{}\" fill=\"none\" stroke=\"{}\" "
                       "stroke-width=\"{}\"{} stroke-linejoin=\"round\" points=\"{}\"/>\n",
                       dashed ? "game-alone" : "with-plugin", colour, dashed ? "1.6" : "2.4",
                       dashed ? " stroke-dasharray=\"6 4\" stroke-opacity=\"0.75\"" : "",
                       linePoints(line.points(), x, y));
}

/// A span (of blocked frames, or where two runs differ) joins the one before it where their
/// bands would overlap, so that however many short stretches there are, the bands stay as few
/// as the plot has columns.
void addSpan(std::vector<PlotSpan>& spans, const PlotSpan& span, const Scale& x)
{
    if (!spans.empty()) {
        PlotSpan& last = spans.back();
        const double lastRight = x(last.begin) + std::max(x(last.end) - x(last.begin), 1.0);
        if (x(span.begin) < lastRight) {
            last.end = std::max(last.end, span.end);
            return;
        }
    }
    spans.push_back(span);
}

/// The pixel column of `px` in the plot, 0 to columns - 1.
constexpr std::size_t columns = static_cast<std::size_t>(right - left);

std::size_t columnOf(double px)
{
    return static_cast<std::size_t>(
        std::clamp(std::floor(px - left), 0.0, static_cast<double>(columns - 1)));
}

/// Labels for the events stand in slots one label wide along the top of the yaw panel.
constexpr auto labelSlots = static_cast<std::size_t>((right - left) / labelSpacing + 0.999999);

/// The labels of one slot: the first as many as fit, then how many more.
struct LabelSlot {
    std::string text;
    PlotMarker::Kind kind = PlotMarker::Kind::Look; ///< the first label's
    std::size_t shown = 0;
    std::size_t total = 0;
    bool full = false;
};

struct MarkerLine {
    double px = 0.0;
    PlotMarker::Kind kind = PlotMarker::Kind::Look;
};

struct Connector {
    double px = 0.0;
    PlotMarker::Kind kind = PlotMarker::Kind::Look;
    std::size_t slot = 0;
};

/// A label too long to stand above the panel (a setting's long text value, say) cut short at a
/// character's boundary, so that the plot's size stays bounded whatever the events say.
std::string shortened(const std::string& label)
{
    constexpr std::size_t longest = 2 * labelCharacters;
    if (label.size() <= longest)
        return label;
    std::size_t cut = longest - 1;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0u) == 0x80u)
        --cut; // not inside a UTF-8 sequence
    return label.substr(0, cut) + "\u2026";
}

double slotX(std::size_t slot)
{
    return left + (static_cast<double>(slot) + 0.5) * labelSpacing;
}

std::optional<PlotMarker::Kind> markerKind(const EventAction& action)
{
    if (std::holds_alternative<LookEvent>(action))
        return PlotMarker::Kind::Look;
    if (std::holds_alternative<KeyEvent>(action))
        return PlotMarker::Kind::Key;
    if (std::holds_alternative<SetEvent>(action))
        return PlotMarker::Kind::Setting;
    if (std::holds_alternative<CameraEvent>(action))
        return PlotMarker::Kind::Camera;
    if (std::holds_alternative<RateEvent>(action))
        return PlotMarker::Kind::Rate;
    return std::nullopt;
}

} // namespace

struct PlotRecorder::State {
    State(std::string name_, double fps_, double lastTime_)
        : name(std::move(name_)), fps(fps_), lastTime(lastTime_), x{0.0, lastTime_, left, right},
          slots(labelSlots), connected(columns * labelSlots, false), lined(columns, false)
    {
    }

    std::string name;
    double fps;
    double lastTime;
    Scale x;
    std::vector<double> laterRates;
    Lines yaw;
    Lines pitch;
    std::string solidName = PlotInput{}.solidName;
    std::string dashedName = PlotInput{}.dashedName;
    std::vector<PlotSpan> blocked;
    std::vector<PlotSpan> differing;
    std::optional<double> blockedSince; ///< of a stretch that addEvent saw begin, not end
    bool anyMarker[5] = {};
    // An event takes the slot above it, or the next one; when both are taken its label joins
    // a slot's own, so that every label stays beside its event however the events crowd. Each
    // column draws one marker line, and one connector to each slot its events' labels took: more
    // would draw over each other in the same pixels.
    std::vector<LabelSlot> slots;
    std::optional<std::size_t> lastSlot; ///< of the label before
    std::vector<Connector> connectors;
    std::vector<bool> connected; ///< a column's connector to a slot is drawn
    std::vector<MarkerLine> lines;
    std::vector<bool> lined; ///< a column's marker line is drawn

    void addMarker(const PlotMarker& marker)
    {
        anyMarker[static_cast<int>(marker.kind)] = true;
        const double px = x(marker.time);
        const std::size_t count = slots.size();
        const auto home = static_cast<std::size_t>(std::clamp(
            std::floor((px - left) / labelSpacing), 0.0, static_cast<double>(count - 1)));
        // Events come in time order, and so do their labels, left to right: an event whose slot
        // the label before has taken or passed takes the next free one, and joins that label
        // when the next is taken too. Labels stay at most one slot from their events.
        std::size_t chosen = home;
        if (lastSlot && *lastSlot >= home && *lastSlot <= home + 1)
            chosen = *lastSlot;
        if (slots[chosen].total > 0 && chosen == home && home + 1 < count &&
            slots[home + 1].total == 0)
            chosen = home + 1;
        lastSlot = chosen;
        LabelSlot& slot = slots[chosen];
        if (slot.total++ == 0) {
            slot.text = shortened(marker.label);
            slot.kind = marker.kind;
            slot.shown = 1;
        } else if (!slot.full) {
            if (slot.text.size() + 3 + marker.label.size() > labelCharacters) {
                slot.full = true;
            } else {
                slot.text += " / " + marker.label;
                ++slot.shown;
            }
        }
        const std::size_t column = columnOf(px);
        if (!connected[column * count + chosen]) {
            connected[column * count + chosen] = true;
            connectors.push_back({px, marker.kind, chosen});
        }
        if (!lined[column]) {
            lined[column] = true;
            lines.push_back({px, marker.kind});
        }
    }

    [[nodiscard]] std::string markerLabels() const
    {
        std::string svg;
        for (const Connector& connector : connectors)
            svg += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"1\" "
                               "points=\"{:.2f},{} {:.2f},{} {:.2f},{}\"/>\n",
                               markerColour(connector.kind), connector.px, yawTop, connector.px,
                               yawTop - 6, slotX(connector.slot), yawTop - 14);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const LabelSlot& slot = slots[i];
            if (slot.total == 0)
                continue;
            std::string text = slot.text;
            if (slot.shown < slot.total)
                text += fmt::format(" +{}", slot.total - slot.shown);
            svg += textElement(fmt::format("transform=\"translate({:.2f},{}) rotate(-90)\" "
                                           "fill=\"{}\" font-size=\"11\" "
                                           "dominant-baseline=\"middle\"",
                                           slotX(i), yawTop - 17, markerColour(slot.kind)),
                               text);
        }
        return svg;
    }

    [[nodiscard]] std::vector<PlotSpan> blockedSpans() const
    {
        std::vector<PlotSpan> spans = blocked;
        if (blockedSince)
            addSpan(spans, {*blockedSince, lastTime}, x);
        return spans;
    }

    [[nodiscard]] std::string panel(const Lines& lines_, double top, double bottom,
                                    std::string_view axisTitle, std::string_view colour) const
    {
        const Range range = valueRange(lines_);
        const Scale y{range.low, range.high, bottom, top};
        std::string svg;
        svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#ffffff\" "
                           "stroke=\"#444444\"/>\n",
                           left, top, right - left, bottom - top);
        for (const PlotSpan& span : blockedSpans()) {
            const double begin = x(span.begin);
            const double end = x(span.end);
            svg += fmt::format("<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" "
                               "fill=\"#d62728\" fill-opacity=\"0.10\"/>\n",
                               begin, top, std::max(end - begin, 1.0), bottom - top);
        }
        for (const PlotSpan& span : differing) {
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
        const Scale degrees{range.low * degreesPerRadian, range.high * degreesPerRadian, bottom,
                            top};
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
        for (const MarkerLine& line : lines)
            svg += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" "
                               "stroke=\"{3}\" stroke-width=\"1\" stroke-dasharray=\"3 3\"/>\n",
                               line.px, top, bottom, markerColour(line.kind));
        svg += polyline(lines_.gameAlone, x, y, colour, true);
        svg += polyline(lines_.withPlugin, x, y, colour, false);
        svg += textElement(fmt::format("transform=\"translate({},{:.2f}) rotate(-90)\" "
                                       "text-anchor=\"middle\" font-size=\"13\"",
                                       left - 58, (top + bottom) / 2.0),
                           axisTitle);
        return svg;
    }

    [[nodiscard]] std::string legend() const
    {
        const double lx = legendLeft;
        double y = yawTop + 4.0;
        std::string svg;
        const auto entryText = [&](std::string_view text) {
            svg += textElement(
                fmt::format("x=\"{}\" y=\"{:.1f}\" dominant-baseline=\"middle\"", lx + 38, y),
                text);
            y += 22.0;
        };
        const auto line = [&](std::string_view colour, bool dashed, std::string_view text) {
            svg += fmt::format("<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" "
                               "stroke=\"{}\" stroke-width=\"{}\"{}/>\n",
                               lx, y, lx + 30, y, colour, dashed ? "1.6" : "2.4",
                               dashed ? " stroke-dasharray=\"6 4\"" : "");
            entryText(text);
        };
        const bool alone = yaw.gameAlone.any();
        line(yawColour, false, "yaw, " + solidName);
        if (alone)
            line(yawColour, true, "yaw, " + dashedName);
        line(pitchColour, false, "pitch, " + solidName);
        if (alone)
            line(pitchColour, true, "pitch, " + dashedName);
        y += 10.0;
        // Only the kinds of marker the plot shows.
        const auto marker = [&](PlotMarker::Kind kind, std::string_view text) {
            if (!anyMarker[static_cast<int>(kind)])
                return;
            svg += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{0}\" y2=\"{2:.1f}\" "
                               "stroke=\"{3}\" stroke-dasharray=\"3 3\"/>\n",
                               lx + 15, y - 8, y + 8, markerColour(kind));
            entryText(text);
        };
        marker(PlotMarker::Kind::Look, "game's look request");
        marker(PlotMarker::Kind::Key, "look key down / up");
        marker(PlotMarker::Kind::Setting, "setting applied");
        marker(PlotMarker::Kind::Camera, "mouse look");
        marker(PlotMarker::Kind::Rate, "frame rate change");
        if (!blockedSpans().empty()) {
            svg += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"30\" height=\"14\" "
                               "fill=\"#d62728\" fill-opacity=\"0.10\" stroke=\"#d62728\" "
                               "stroke-opacity=\"0.3\"/>\n",
                               lx, y - 7);
            entryText("frame events blocked");
        }
        if (!differing.empty()) {
            svg += fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"30\" height=\"14\" "
                               "fill=\"{}\" fill-opacity=\"0.22\"/>\n",
                               lx, y - 7, differenceColour);
            entryText("the runs differ");
        }
        return svg;
    }
};

PlotRecorder::PlotRecorder(std::string name, double fps, double lastTime)
    : state_(std::make_unique<State>(std::move(name), fps, lastTime > 0.0 ? lastTime : 1.0))
{
}

PlotRecorder::~PlotRecorder() = default;

void PlotRecorder::addSample(Series series, const Sample& sample)
{
    State& s = *state_;
    const bool alone = series == Series::GameAlone;
    (alone ? s.yaw.gameAlone : s.yaw.withPlugin)
        .add(s.x, sample.time, static_cast<double>(sample.yaw));
    (alone ? s.pitch.gameAlone : s.pitch.withPlugin)
        .add(s.x, sample.time, static_cast<double>(sample.pitch));
}

void PlotRecorder::addMarker(const PlotMarker& marker)
{
    state_->addMarker(marker);
}

void PlotRecorder::addBlocked(const PlotSpan& span)
{
    addSpan(state_->blocked, span, state_->x);
}

void PlotRecorder::addLaterRate(double fps)
{
    state_->laterRates.push_back(fps);
}

void PlotRecorder::nameLines(std::string solid, std::string dashed)
{
    state_->solidName = std::move(solid);
    state_->dashedName = std::move(dashed);
}

void PlotRecorder::addDiffering(const PlotSpan& span)
{
    addSpan(state_->differing, span, state_->x);
}

void PlotRecorder::addEvent(const Scenario& scenario, const PlayedEvent& played)
{
    State& s = *state_;
    const EventAction& action = scenario.events.at(played.index).action;
    if (const auto kind = markerKind(action))
        s.addMarker({played.time, *kind, describe(action)});
    if (const auto* rate = std::get_if<RateEvent>(&action))
        s.laterRates.push_back(rate->fps);
    if (const auto* block = std::get_if<BlockEvent>(&action)) {
        if (block->on && !s.blockedSince) {
            s.blockedSince = played.time;
        } else if (!block->on && s.blockedSince) {
            addSpan(s.blocked, {*s.blockedSince, played.time}, s.x);
            s.blockedSince.reset();
        }
    }
}

std::string PlotRecorder::render() const
{
    const State& s = *state_;
    PlotInput titled;
    titled.name = s.name;
    titled.fps = s.fps;
    titled.laterRates = s.laterRates;
    std::string svg;
    svg += fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                       "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Helvetica, Arial, "
                       "sans-serif\" font-size=\"12\">\n",
                       width, height);
    svg += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#fafafa\"/>\n", width, height);
    svg += textElement(fmt::format("x=\"{}\" y=\"26\" font-size=\"17\" font-weight=\"bold\"", left),
                       plotTitle(titled));

    svg += s.markerLabels();
    svg += s.panel(s.yaw, yawTop, yawBottom, "yaw (rad), + is to the left", yawColour);
    svg += s.panel(s.pitch, pitchTop, pitchBottom, "pitch (rad)", pitchColour);

    const auto ticks = niceTicks(s.x.low, s.x.high, 10);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (const double tick : ticks) {
        const double px = s.x(tick);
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
    svg += s.legend();
    svg += "</svg>\n";
    return svg;
}

void addEvents(PlotInput& plot, const Scenario& scenario, const Recording& recording)
{
    std::optional<double> blockedSince;
    for (const PlayedEvent& played : recording.played) {
        const EventAction& action = scenario.events.at(played.index).action;
        if (const auto kind = markerKind(action))
            plot.markers.push_back({played.time, *kind, describe(action)});
        if (const auto* rate = std::get_if<RateEvent>(&action))
            plot.laterRates.push_back(rate->fps);
        if (const auto* block = std::get_if<BlockEvent>(&action)) {
            if (block->on && !blockedSince) {
                blockedSince = played.time;
            } else if (!block->on && blockedSince) {
                plot.blocked.push_back({*blockedSince, played.time});
                blockedSince.reset();
            }
        }
    }
    if (blockedSince) {
        const double end =
            recording.samples.empty() ? *blockedSince : recording.samples.back().time;
        plot.blocked.push_back({*blockedSince, end});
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
    PlotRecorder recorder(plot.name, plot.fps, lastTime(plot));
    for (const double rate : plot.laterRates)
        recorder.addLaterRate(rate);
    for (const Sample& sample : plot.withPlugin)
        recorder.addSample(PlotRecorder::Series::WithPlugin, sample);
    for (const Sample& sample : plot.gameAlone)
        recorder.addSample(PlotRecorder::Series::GameAlone, sample);
    for (const PlotMarker& marker : plot.markers)
        recorder.addMarker(marker);
    for (const PlotSpan& span : plot.blocked)
        recorder.addBlocked(span);
    recorder.nameLines(plot.solidName, plot.dashedName);
    for (const PlotSpan& span : plot.differing)
        recorder.addDiffering(span);
    return recorder.render();
}

} // namespace sandbox
