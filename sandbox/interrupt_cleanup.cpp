#include "sandbox/interrupt_cleanup.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace sandbox {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void removeOnInterrupt(const std::filesystem::path& path)
{
    std::lock_guard lock(registry().mutex);
    registry().paths.push_back(path);
}

std::filesystem::path createRemovedOnInterrupt(const std::function<std::filesystem::path()>& create)
{
    std::lock_guard lock(registry().mutex);
    auto made = create();
    if (!made.empty())
        registry().paths.push_back(made);
    return made;
}

CleanupHeldOff::CleanupHeldOff()
{
    registry().mutex.lock();
}

CleanupHeldOff::~CleanupHeldOff()
{
    registry().mutex.unlock();
}

void keepOnInterrupt(const std::filesystem::path& path)
{
    std::lock_guard lock(registry().mutex);
    auto& paths = registry().paths;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

std::error_code renameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::lock_guard lock(registry().mutex);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error) {
        auto& paths = registry().paths;
        paths.erase(std::remove(paths.begin(), paths.end(), from), paths.end());
    }
    return error;
}

void removeEverythingForInterrupt()
{
    // Never unlocked: the program ends before anyone could register or rename again.
    registry().mutex.lock();
    for (const auto& path : registry().paths) {
        // The plug-in may be saving into the settings folder at this moment; a file it makes
        // between the listing and the folder's removal makes that removal fail once.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::error_code error;
            std::filesystem::remove_all(path, error);
            if (!error)
                break;
        }
    }
}

} // namespace sandbox
