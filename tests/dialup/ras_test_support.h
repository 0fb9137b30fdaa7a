#pragma once

// A fixture for tests of the dial-up component against the simulated RAS
// library: each test writes its own scenario and reads back the library's
// record of calls.

#include "dialup/ag_ras.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialuptest {

class RasTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the scenario (lines "key = value") into a fresh file and makes
    // the library play it.
    void UseScenario(const std::string& text);
    // A component built the way the agent builds one, with that Service.
    std::unique_ptr<dialup::TagRas> MakeRas(const std::string& service = std::string());

    // The library's record, one line per call; with a name, only the calls
    // of that function.
    std::vector<std::string> Calls(const std::string& function = std::string()) const;

    platform::Application app;
    QTemporaryDir dir;

private:
    int scenarios_ = 0;
};

// The ERASError that f raises; none (and a test failure) when it raises
// nothing.
std::optional<dialup::ERASError> RasErrorOf(const std::function<void()>& f);

// Runs the event loop of the application for about ms milliseconds.
void PumpFor(platform::Application& app, int ms);

} // namespace dialuptest
