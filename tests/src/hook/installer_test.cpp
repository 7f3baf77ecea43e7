/*
 * Runs the hook installer against small images of mapped game code and checks the log lines, the
 * stored offsets, the detour and the calls that reach the request handler. A test builds an image,
 * maps it through the fixture and installs with the pattern scan pointed at that image. It can
 * then call the mapped camera function directly, so control passes through the detour into the
 * game's code and on to the registered handler. The detour, the offsets, the handler registration
 * and the logger are globals shared between tests, which is why the fixture sets them up and
 * clears them around each one.
 */
#include "tests/support/game_memory.hpp"

#include "camera/camera_rotator.hpp"
#include "hook/camera_hook.hpp"
#include "hook/hook_state.hpp"

#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace orvida;

namespace {

using Line = std::pair<zent::Logger::Level, std::string>;
using GameFunction = std::uint64_t(ZENT_GAME_CALL*)(void*);

// Places inside an image. The second set repeats the first 0x200 higher, so one image can hold two
// complete matches without overlap.
constexpr std::size_t functionAt = 0x000;
constexpr std::size_t constantAt = 0x080;
constexpr std::size_t dataAt = 0x100;
constexpr std::size_t secondFunctionAt = 0x200;
constexpr std::size_t secondConstantAt = 0x280;
constexpr std::size_t secondDataAt = 0x300;

const Line searching{zent::Logger::Info, "Searching for pattern..."};
const Line installed{zent::Logger::Info, "Hook successfully installed"};

Line offsets(unsigned request, unsigned angles)
{
    return {zent::Logger::Info,
            "Offset 1: " + std::to_string(request) + ", Offset 2: " + std::to_string(angles)};
}

/// A game object as the test's camera function and the hook see it.
struct alignas(16) TestObject {
    // The first eight bytes hold the call count that the test's camera function keeps. The block
    // is long enough for the default offsets: the angle pair at 336 still ends well before 512.
    std::uint8_t bytes[0x200] = {};

    [[nodiscard]] std::uint64_t cameraCalls() const
    {
        std::uint64_t calls = 0;
        std::memcpy(&calls, bytes, sizeof calls);
        return calls;
    }
};

/// What the request handler saw on each call.
struct Recorder {
    // Keeps the addresses handed over, not the values behind them, so a test can compare them with
    // places inside the object. The call count is read at that moment, which shows whether the
    // game's code had already run.
    struct Call {
        const LookRequest* request;
        const AnglePair* angles;
        std::uint64_t cameraCallsSoFar;
    };
    const TestObject* object = nullptr;
    std::vector<Call> calls;

    // Static because the handler slot takes a plain function plus an instance pointer. `object`
    // must be set before a call arrives, since it is dereferenced here.
    static void ZENT_GAME_CALL handle(void* instance, const CameraRequest* request)
    {
        auto& self = *static_cast<Recorder*>(instance);
        self.calls.push_back({request->request, request->angles, self.object->cameraCalls()});
    }
};

class HookInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        ::logger = &pluginLog;
        // Tests that fail before the data pattern is found read these afterwards, so values left
        // by an earlier test must not show through.
        requestOffset = 0;
        anglesOffset = 0;
    }
    void TearDown() override
    {
        // The detour patches the test's game code: remove it before the code is unmapped.
        cameraDetour.reset();
        codes.clear();
        // The recorder is a member of the fixture and dies with it, so its address must not stay
        // registered.
        withdrawRequestHandler(&recorder);
        ::logger = nullptr;
        zent::host::logBook().resetSink();
    }

    /// Game code that lives until the end of the test, after the detour is gone.
    const GameCode& map(const GameImage& image,
                        GameCode::Protection protection = GameCode::Protection::Patchable)
    {
        // Held by pointer so that the returned reference stays valid when a test maps another
        // image and the vector grows.
        codes.push_back(std::make_unique<GameCode>(image, protection));
        return *codes.back();
    }

    bool install(const GameCode& code)
    {
        // The scope must stay alive across the call: it directs the scan to this image even when
        // the test has mapped others.
        zent::host::ScopedScanRange scope(code.begin(), code.size());
        return installCameraHook();
    }

    /// The plug-in's lines; the host's own (the detour says why it refused) are not its.
    std::vector<Line> lines() const
    {
        std::vector<Line> result;
        for (const auto& entry : zent::host::logBook().entries())
            if (entry.source == pluginLog.source())
                result.emplace_back(entry.level, entry.text);
        return result;
    }

    static GameFunction function(const GameCode& code, std::size_t at)
    {
        return reinterpret_cast<GameFunction>(const_cast<std::uint8_t*>(code.at(at)));
    }

    // The stored request offset is the first displacement less 4, while the second is taken as it
    // is: 0x0148 is 328 and gives 324, 0x0150 gives 336.
    static GameImage completeImage(std::uint16_t requested = 0x0148, std::uint16_t stored = 0x0150)
    {
        GameImage image;
        image.putCameraFunction(functionAt, constantAt);
        image.putDataCode(dataAt, requested, stored);
        return image;
    }

    zent::host::NamedLogger pluginLog{"zent-orvida"};
    Recorder recorder;
    std::vector<std::unique_ptr<GameCode>> codes;
};

TEST_F(HookInstaller, WithoutTheFunctionPatternNothingIsHooked)
{
    GameImage image;
    image.putDataCode(dataAt, 0x0148, 0x0150);
    const GameCode& code = map(image);
    EXPECT_FALSE(install(code));
    EXPECT_EQ(lines(), (std::vector<Line>{searching,
                                          {zent::Logger::Error, "Cannot find function pattern"}}));
    EXPECT_EQ(cameraDetour, nullptr);
    EXPECT_EQ(requestOffset, 0);
}

TEST_F(HookInstaller, WithoutTheDataPatternNothingIsHookedAndTheOffsetsStay)
{
    GameImage image;
    image.putCameraFunction(functionAt, constantAt);
    const GameCode& code = map(image);
    // Neither the zeros from SetUp nor a result of the scan, so any write to the offsets would be
    // noticed.
    requestOffset = 7;
    anglesOffset = 9;
    EXPECT_FALSE(install(code));
    EXPECT_EQ(lines(),
              (std::vector<Line>{searching, {zent::Logger::Error, "Cannot find data pattern"}}));
    EXPECT_EQ(cameraDetour, nullptr);
    EXPECT_EQ(requestOffset, 7);
    EXPECT_EQ(anglesOffset, 9);
}

TEST_F(HookInstaller, OffsetsComeFromTheDataCodesDisplacements)
{
    const struct {
        std::uint16_t requested, stored;
        std::uint16_t requestOffset, anglesOffset;
    } cases[] = {
        {0x0148, 0x0150, 324, 336},
        {0x0002, 0x1234, 65534, 0x1234}, // below 4 wraps around in 16 bits
        {0x0004, 0xFFFF, 0, 65535},
    };
    for (const auto& c : cases) {
        // The comparison below expects one run's lines, so those of the previous case have to go.
        zent::host::logBook().clear();
        const GameCode& code = map(completeImage(c.requested, c.stored));
        EXPECT_TRUE(install(code));
        EXPECT_EQ(requestOffset, c.requestOffset);
        EXPECT_EQ(anglesOffset, c.anglesOffset);
        EXPECT_EQ(lines(), (std::vector<Line>{searching, offsets(c.requestOffset, c.anglesOffset),
                                              installed}));
        // An enabled detour would make the next case's install return early with the old offsets.
        cameraDetour.reset();
    }
}

TEST_F(HookInstaller, HookedFunctionRunsTheGameFirstThenHandsOverTheRequestOnce)
{
    const GameCode& code = map(completeImage());
    TestObject object;
    const GameFunction camera = function(code, functionAt);
    // The test's camera function returns its argument plus 0x1000. The call below confirms this
    // before the hook exists and counts as the object's first call.
    const std::uint64_t expected = reinterpret_cast<std::uint64_t>(&object) + 0x1000;
    ASSERT_EQ(camera(&object), expected);

    ASSERT_TRUE(install(code));
    ASSERT_NE(cameraDetour->trampoline, nullptr);

    // Before any handler: the game's result, and nothing else.
    withdrawRequestHandler(requestHandlerInstance.load());
    EXPECT_EQ(camera(&object), expected);
    EXPECT_EQ(object.cameraCalls(), 2u);

    recorder.object = &object;
    registerRequestHandler(&Recorder::handle, &recorder);
    EXPECT_EQ(camera(&object), expected);
    EXPECT_EQ(camera(&object), expected);
    ASSERT_EQ(recorder.calls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<const void*>(recorder.calls[i].request), object.bytes + 324);
        EXPECT_EQ(static_cast<const void*>(recorder.calls[i].angles), object.bytes + 336);
        // Two calls came before the recorder was registered, so the first recorded one sees 3 and
        // the next 4.
        EXPECT_EQ(recorder.calls[i].cameraCallsSoFar, 3u + i); // the game's code ran first
    }

    // A null object is passed to the game, which returns 0; there is nothing to hand over.
    EXPECT_EQ(camera(nullptr), 0u);
    EXPECT_EQ(recorder.calls.size(), 2u);

    // Removing the detour gives the game its function back unchanged.
    cameraDetour.reset();
    EXPECT_EQ(camera(&object), expected);
    EXPECT_EQ(recorder.calls.size(), 2u);
    // The function sits at offset 0, so the start of a freshly built image is what its first 64
    // bytes must match again.
    EXPECT_EQ(std::memcmp(code.at(functionAt), completeImage().bytes.data(), 64), 0);
}

TEST_F(HookInstaller, OnlyTheFirstMatchOfEachPatternIsUsed)
{
    GameImage image = completeImage(0x0148, 0x0150);
    // Had the second pair been used, the offsets would be 28 and 48 instead of 324 and 336.
    image.putCameraFunction(secondFunctionAt, secondConstantAt);
    image.putDataCode(secondDataAt, 0x0020, 0x0030);
    const GameCode& code = map(image);
    ASSERT_TRUE(install(code));
    EXPECT_EQ(requestOffset, 324);
    EXPECT_EQ(anglesOffset, 336);
    EXPECT_EQ(cameraDetour->target, code.at(functionAt));

    TestObject object;
    recorder.object = &object;
    registerRequestHandler(&Recorder::handle, &recorder);
    function(code, secondFunctionAt)(&object);
    EXPECT_TRUE(recorder.calls.empty());
    function(code, functionAt)(&object);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(HookInstaller, FailedCreateIsLoggedAndALaterRunReplacesTheHalfWayDetour)
{
    GameImage image;
    // With the branch back, both patterns are still found and the offsets stored; the failure
    // comes only when the detour is created.
    image.putCameraFunction(functionAt, constantAt, /*branchBack=*/true);
    image.putDataCode(dataAt, 0x0148, 0x0150);
    const GameCode& broken = map(image);
    EXPECT_FALSE(install(broken));
    EXPECT_EQ(lines(),
              (std::vector<Line>{
                  searching, offsets(324, 336), {zent::Logger::Error, "Cannot create hook"}}));
    ASSERT_NE(cameraDetour, nullptr); // kept, half-way, until replaced
    EXPECT_EQ(requestOffset, 324);

    const GameCode& good = map(completeImage(0x0048, 0x0050));
    zent::host::logBook().clear();
    EXPECT_TRUE(install(good));
    EXPECT_EQ(lines(), (std::vector<Line>{searching, offsets(68, 80), installed}));
    EXPECT_EQ(cameraDetour->target, good.at(functionAt));
}

TEST_F(HookInstaller, FailedEnableIsLogged)
{
    // On locked code the detour can be created but not enabled, so the object exists while both
    // enabled states stay false.
    const GameCode& locked = map(completeImage(), GameCode::Protection::Locked);
    EXPECT_FALSE(install(locked));
    EXPECT_EQ(lines(),
              (std::vector<Line>{
                  searching, offsets(324, 336), {zent::Logger::Error, "Cannot enable hook"}}));
    ASSERT_NE(cameraDetour, nullptr);
    EXPECT_FALSE(cameraDetour->enabled());
    EXPECT_FALSE(cameraDetourEnabled);
}

TEST_F(HookInstaller, SecondRunKeepsTheEnabledDetourInUse)
{
    const GameCode& code = map(completeImage());
    ASSERT_TRUE(install(code));
    const zent::Detour* first = cameraDetour.get();

    GameImage other = completeImage(0x0020, 0x0030);
    const GameCode& elsewhere = map(other);
    zent::host::logBook().clear();
    EXPECT_TRUE(install(elsewhere));
    // No search line: with a detour already enabled, the second run reports success without
    // scanning, so the other image's displacements never replace 324.
    EXPECT_EQ(lines(), (std::vector<Line>{installed}));
    EXPECT_EQ(cameraDetour.get(), first);
    EXPECT_EQ(requestOffset, 324);

    TestObject object;
    recorder.object = &object;
    registerRequestHandler(&Recorder::handle, &recorder);
    function(code, functionAt)(&object);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(HookInstaller, DestroyedRotatorIsNotReachedThroughTheHook)
{
    const GameCode& code = map(completeImage());
    ASSERT_TRUE(install(code));
    TestObject object;
    // Points into the object at the request offset, so the test can raise a request just as the
    // game would.
    auto* look = reinterpret_cast<LookRequest*>(object.bytes + 324);

    bool blocked = false;
    // The constructor registers the rotator as request handler, so the next hooked call reaches it
    // and it learns the camera's address.
    auto rotator = std::make_unique<CameraRotator>(&blocked);
    function(code, functionAt)(&object);
    EXPECT_EQ(static_cast<void*>(rotator->cameraAngles), object.bytes + 336);
    rotator.reset();

    look->pending = 1;
    // The function is still detoured here. With the rotator's registration withdrawn, the call
    // must return the game's result and leave the request pending.
    EXPECT_EQ(function(code, functionAt)(&object),
              reinterpret_cast<std::uint64_t>(&object) + 0x1000);
    EXPECT_EQ(look->pending, 1); // nobody took it
}

} // namespace
