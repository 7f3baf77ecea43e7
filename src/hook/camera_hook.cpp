#include "hook/camera_hook.hpp"

#include "hook/hook_state.hpp"
#include "hook/log_line.hpp"

#include "zent/pattern.hpp"

#include <fmt/format.h>

#include <cstring>
#include <memory>

namespace orvida {

namespace {

// Where the data pattern's match holds the displacement of the first requested angle and of
// the first stored camera angle; the look-request block begins 4 bytes before the former.
constexpr std::size_t requestedAngleDisplacement = 4;
constexpr std::size_t storedAngleDisplacement = 25;
constexpr std::uint16_t pendingBeforeAngle = 4;

// Game code is not aligned for our reads.
std::uint16_t readLittleEndian16(const std::uint8_t* at)
{
    std::uint8_t bytes[2];
    std::memcpy(bytes, at, sizeof bytes);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

bool installCameraHook()
{
    if (cameraDetour != nullptr && cameraDetourEnabled) {
        logLine(zent::Logger::Info, "Hook successfully installed");
        return true;
    }

    zent::pattern functionMatches(functionPattern);
    zent::pattern dataMatches(dataPattern);
    logLine(zent::Logger::Info, "Searching for pattern...");

    if (functionMatches.empty()) {
        logLine(zent::Logger::Error, "Cannot find function pattern");
        return false;
    }
    if (dataMatches.empty()) {
        logLine(zent::Logger::Error, "Cannot find data pattern");
        return false;
    }

    void* const target = functionMatches.EnsureMatches(1).get(0).address;
    const auto* const data = dataMatches.EnsureMatches(1).get(0).get<const std::uint8_t>();
    requestOffset = static_cast<std::uint16_t>(
        readLittleEndian16(data + requestedAngleDisplacement) - pendingBeforeAngle);
    anglesOffset = readLittleEndian16(data + storedAngleDisplacement);
    logLine(zent::Logger::Info,
            fmt::format("Offset 1: {}, Offset 2: {}", requestOffset, anglesOffset));

    // Replaces a detour that failed half-way; that one never diverted a call.
    cameraDetourEnabled = false;
    cameraDetour = std::make_unique<zent::Detour>(
        target, reinterpret_cast<void*>(&hookedCameraFunction), nullptr);

    if (cameraDetour->create() != zent::Status::Ok) {
        logLine(zent::Logger::Error, "Cannot create hook");
        return false;
    }
    if (cameraDetour->enable() != zent::Status::Ok) {
        logLine(zent::Logger::Error, "Cannot enable hook");
        return false;
    }
    cameraDetourEnabled = true;
    logLine(zent::Logger::Info, "Hook successfully installed");
    return true;
}

} // namespace orvida
