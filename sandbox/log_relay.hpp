#pragma once
// The plug-in's log on standard output, line for line, as the host's log book records it.

#include <functional>
#include <string>
#include <vector>

namespace zent::host {
struct LogEntry;
}

namespace sandbox {

/// While held, the lines wait, so that a run refused after loading the plug-in prints none of
/// them; dropped, they never print. Holds from its making.
class LogRelay {
public:
    LogRelay();
    ~LogRelay();
    LogRelay(const LogRelay&) = delete;
    LogRelay& operator=(const LogRelay&) = delete;

    void hold();
    /// Prints what was held, then every new line as it comes.
    void release();
    void drop();
    /// Called before each line is printed; must outlive the relay's printing.
    void beforeEachLine(std::function<void()> call) { beforeLine_ = std::move(call); }

    /// "[LEVEL] [source] text\n", the source being the plug-in's name.
    [[nodiscard]] static std::string format(const zent::host::LogEntry& entry);

private:
    std::vector<std::string> held_;
    std::function<void()> beforeLine_;
};

} // namespace sandbox
