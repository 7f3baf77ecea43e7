#pragma once

#include "tests/support/default_settings.hpp"

#include "camera/camera_rotator.hpp"
#include "hook/camera_request.hpp"
#include "hook/hook_state.hpp"

#include "host/logging/log_book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// A rotator over a camera and a look-request block of our own, logging into the host's
/// log book as the loaded plug-in would.
class Rotator : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        orvida::logger = &pluginLog;
    }
    void TearDown() override
    {
        orvida::logger = nullptr;
        zent::host::logBook().resetSink();
    }

    /// One run of the hooked camera function with this request block.
    void request(std::int32_t pending, float yaw = 0.0f, float pitch = 0.0f)
    {
        look = {pending, yaw, pitch};
        rotator.onCameraRequest(orvida::CameraRequest{&look, &camera});
    }

    /// Sets the game's camera and lets the rotator learn where it is.
    void knowCamera(float yaw, float pitch)
    {
        camera = {yaw, pitch};
        request(0);
    }

    static orvida::RotatorSettings defaults() { return defaultRotatorSettings(); }

    static std::vector<std::string> lines()
    {
        std::vector<std::string> texts;
        for (const auto& entry : zent::host::logBook().entries())
            texts.push_back(entry.text);
        return texts;
    }

    zent::host::NamedLogger pluginLog{"zent-orvida"};
    bool blocked = false;
    orvida::CameraRotator rotator{&blocked};
    orvida::AnglePair camera{};
    orvida::LookRequest look{};
};
