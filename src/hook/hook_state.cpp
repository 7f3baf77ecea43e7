#include "hook/hook_state.hpp"

#include "hook/request_dispatch.hpp"

#include <thread>

namespace orvida {

zent::Logger* logger = nullptr;
std::uint16_t requestOffset = 0;
std::uint16_t anglesOffset = 0;
std::atomic<RequestHandler> requestHandler{nullptr};
std::atomic<void*> requestHandlerInstance{nullptr};
std::unique_ptr<zent::Detour> cameraDetour;
bool cameraDetourEnabled = false;

std::atomic<std::uint32_t> handlerCallsInFlight{0};

void registerRequestHandler(RequestHandler handler, void* instance) noexcept
{
    // The instance first: a call that sees the new handler also sees its instance.
    requestHandlerInstance.store(instance);
    requestHandler.store(handler);
}

void ZENT_GAME_CALL callOtherHandler(RequestHandler handler, void* instance, LookRequest* look,
                                     AnglePair* angles) noexcept
{
    const CameraRequest request{look, angles};
    if (handler != nullptr && instance != nullptr)
        handler(instance, &request);
}

void withdrawRequestHandler(void* instance) noexcept
{
    if (requestHandlerInstance.load() == instance) {
        // The handler first: a call that still sees the handler also sees its old instance,
        // never a handler paired with nothing.
        requestHandler.store(nullptr);
        void* expected = instance;
        requestHandlerInstance.compare_exchange_strong(expected, nullptr);
    }
    // Also when another instance has taken the slots over: a call that read `instance` before
    // the takeover may still be running its handler.
    while (handlerCallsInFlight.load() != 0)
        std::this_thread::yield();
}

} // namespace orvida
