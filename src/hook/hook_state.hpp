#pragma once

#include "hook/camera_request.hpp"
#include "hook/game_call.hpp"
#include "hook/library_local.hpp"

#include "zent/detour.hpp"
#include "zent/logger.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvida {

/// Receives every call of the hooked camera function; `instance` is the registered object.
/// In the game's calling convention, like everything on the path of a call with nothing
/// pending: on Linux a System V call from the hooked function would have it save and restore
/// ten xmm registers and rsi/rdi on every call.
using RequestHandler = void(ZENT_GAME_CALL*)(void* instance, const CameraRequest* request);

/// The host's logger, kept by init; null until then.
extern zent::Logger* logger;

/// Distances from the game object to its look-request block and to its camera angle pair.
/// Written only by the installer, and only while no detour diverts the game function.
ZENT_LIBRARY_LOCAL extern std::uint16_t requestOffset;
ZENT_LIBRARY_LOCAL extern std::uint16_t anglesOffset;

/// The request handler registration. The slots are atomic because a rotator registers and
/// withdraws on the host's thread while the game thread may be running the hooked function.
ZENT_LIBRARY_LOCAL extern std::atomic<RequestHandler> requestHandler;
ZENT_LIBRARY_LOCAL extern std::atomic<void*> requestHandlerInstance;

/// Sole owner of the camera detour; destroyed, which removes the diversion, when the
/// library is unloaded.
ZENT_LIBRARY_LOCAL extern std::unique_ptr<zent::Detour> cameraDetour;

/// True once `enable` has succeeded on the detour that cameraDetour owns; cleared when the
/// installer builds a new one. The plug-in keeps this record itself rather than asking the
/// detour: the framework's interface has no such question, and a host that offers exactly
/// that interface would refuse to load a library that imports one.
extern bool cameraDetourEnabled;

/// Makes `instance` the receiver of every camera request from now on.
void registerRequestHandler(RequestHandler handler, void* instance) noexcept;

/// Withdraws the registration if it is still `instance`'s, and in every case returns only
/// once no call of the hooked function can still be inside a handler: a call may have read
/// `instance` just before a newer registration took the slots over. Afterwards no call
/// reaches `instance`.
void withdrawRequestHandler(void* instance) noexcept;

/// Calls of the hooked function that have announced themselves and may be using the handler
/// they read. With sequentially consistent operations on both sides, a withdrawal either sees
/// a call's announcement (and waits for it) or the call sees the cleared handler.
///
/// No weaker order would save anything on x86-64. The announcement must be visible before
/// the call reads the handler (a store followed by a load: only a locked instruction or a
/// fence orders that), and the count must stay exact when several threads run the hooked
/// function (a read-modify-write, always a locked instruction there, whatever its order).
/// What the two locked operations cost an idle call differs from processor to processor:
/// docs/benchmarks.md.
ZENT_LIBRARY_LOCAL extern std::atomic<std::uint32_t> handlerCallsInFlight;

} // namespace orvida
