#include "sandbox/run_outputs.hpp"

#include "sandbox/csv_writer.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/svg_plot.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace sandbox {

namespace {

/// The plug-in's angles of each frame, held on disk between the two plays: a row of the table
/// needs both plays' angles, and the plug-in unhooks the game only once its play is over.
struct Angles {
    float yaw;
    float pitch;
};

struct SpoolCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

struct RunOutputs::State {
    explicit State(const Scenario& scenario_) : scenario(scenario_) {}

    const Scenario& scenario;
    std::ostream* csvOut = nullptr;
    std::optional<CsvWriter> csv; ///< from the second play on
    std::function<void(const Sample&, const Sample&)> both;
    std::unique_ptr<std::FILE, SpoolCloser> spool;
    std::size_t spooled = 0; ///< frames of the first play held in `spool`
    std::size_t unspooled = 0;
    std::optional<PlotRecorder> plot;
    std::string error;

    void openSpool()
    {
        std::error_code failure;
        spool.reset(createNamelessFile(failure));
        if (!spool)
            fail("no temporary file", failure.value());
        else
            std::setvbuf(spool.get(), nullptr, _IOFBF, 1 << 20);
    }

    void fail(const std::string& what, int code)
    {
        if (error.empty())
            error = fmt::format("cannot write the table: {}: {}", what, systemReason(code));
    }
};

RunOutputs::RunOutputs(const Scenario& scenario, double fps, std::ostream* csv, bool svg,
                       std::string plotName)
    : state_(std::make_unique<State>(scenario))
{
    State& s = *state_;
    s.csvOut = csv;
    if (csv != nullptr)
        s.openSpool();
    if (svg)
        s.plot.emplace(std::move(plotName), fps, lastFrameTime(scenario, fps));
}

void RunOutputs::onBothPlays(std::function<void(const Sample& first, const Sample& second)> each)
{
    state_->both = std::move(each);
    if (!state_->spool)
        state_->openSpool();
}

PlotRecorder* RunOutputs::plot()
{
    return state_->plot ? &*state_->plot : nullptr;
}

RunOutputs::~RunOutputs() = default;

PlayObserver RunOutputs::withPlugin(PlayObserver base)
{
    State& s = *state_;
    base.record = false;
    base.sample = [&s, before = std::move(base.sample)](const Sample& sample) {
        if (before)
            before(sample);
        if (s.spool) {
            const Angles angles{sample.yaw, sample.pitch};
            if (std::fwrite(&angles, sizeof angles, 1, s.spool.get()) != 1)
                s.fail("a temporary file", errno);
            else
                ++s.spooled;
        }
        if (s.plot)
            s.plot->addSample(PlotRecorder::Series::WithPlugin, sample);
    };
    base.played = [&s, before = std::move(base.played)](const PlayedEvent& played) {
        if (before)
            before(played);
        if (s.plot)
            s.plot->addEvent(s.scenario, played);
    };
    return base;
}

PlayObserver RunOutputs::gameAlone(PlayObserver base)
{
    State& s = *state_;
    base.record = false;
    // Only now, with the plug-in unloaded: where the table goes to the same stream as the
    // plug-in's log, none of the log comes between its lines.
    if (s.csvOut != nullptr)
        s.csv.emplace(*s.csvOut);
    if (s.spool && (std::fflush(s.spool.get()) != 0 || std::fseek(s.spool.get(), 0, SEEK_SET) != 0))
        s.fail("a temporary file", errno);
    base.sample = [&s, before = std::move(base.sample)](const Sample& alone) {
        if (before)
            before(alone);
        // A second play longer than the first has no first frames left to pair with.
        if ((s.csv || s.both) && s.error.empty() && s.unspooled < s.spooled) {
            // Both plays have the same frames, times and blocked frames; only the angles differ.
            Angles angles{};
            if (std::fread(&angles, sizeof angles, 1, s.spool.get()) != 1) {
                s.fail("a temporary file", std::ferror(s.spool.get()) ? errno : EIO);
            } else {
                ++s.unspooled;
                Sample withPlugin = alone;
                withPlugin.yaw = angles.yaw;
                withPlugin.pitch = angles.pitch;
                if (s.csv)
                    s.csv->row(withPlugin, alone);
                if (s.both)
                    s.both(withPlugin, alone);
            }
        }
        if (s.plot)
            s.plot->addSample(PlotRecorder::Series::GameAlone, alone);
    };
    return base;
}

std::string RunOutputs::svg() const
{
    return state_->plot ? state_->plot->render() : std::string{};
}

std::string RunOutputs::finish()
{
    if (state_->csv)
        state_->csv->flush();
    return state_->error;
}

} // namespace sandbox
