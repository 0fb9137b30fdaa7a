/*
 * Gives each test its own temporary directory holding numbered scenario files and one call record,
 * and tells the simulated library about them through SIMRAS_SCENARIO and SIMRAS_RECORD. SetUp sets
 * both variables before a test builds a component, and TearDown removes them so that no later test
 * inherits the paths.
 */
#include "ras_test_support.h"

#include <QFile>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

namespace dialuptest {

void RasTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    void* library = dlopen("rasapi32.dll", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << "the simulated rasapi32.dll is not on the library search path; "
                                   "run the tests through ctest (it sets LD_LIBRARY_PATH)";
    dlclose(library);
    setenv("SIMRAS_RECORD", dir.filePath("calls.txt").toLocal8Bit().constData(), 1);
    UseScenario("");
}

void RasTest::TearDown()
{
    unsetenv("SIMRAS_SCENARIO");
    unsetenv("SIMRAS_RECORD");
}

void RasTest::UseScenario(const std::string& text)
{
    // A new name per call (scenario1.txt, then scenario2.txt) makes the library reload even when
    // the text is the same as before.
    const QString path = dir.filePath(QStringLiteral("scenario%1.txt").arg(++scenarios_));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(path.toLocal8Bit().constData()) << text;
    setenv("SIMRAS_SCENARIO", path.toLocal8Bit().constData(), 1);
}

std::unique_ptr<dialup::TagRas> RasTest::MakeRas(const std::string& service)
{
    auto ras = std::make_unique<dialup::TagRas>(app);
    ras->SetService(service);
    return ras;
}

std::vector<std::string> RasTest::Calls(const std::string& function) const
{
    std::vector<std::string> calls;
    std::ifstream record(dir.filePath("calls.txt").toLocal8Bit().constData());
    std::string line;
    while (std::getline(record, line)) {
        // Without a space, find gives npos and the whole line is the name, as for
        // "RasEnumEntriesA".
        const std::string name = line.substr(0, line.find(' '));
        if (function.empty() || name == function)
            calls.push_back(line);
    }
    return calls;
}

std::optional<dialup::ERASError> RasErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const dialup::ERASError& e) {
        return e;
    }
    ADD_FAILURE() << "no ERASError";
    return std::nullopt;
}

void PumpFor(platform::Application& app, int ms)
{
    const auto end = platform::Application::tickCount() + ms;
    while (platform::Application::tickCount() < end)
        app.waitForEvents(static_cast<int>(end - platform::Application::tickCount()));
}

} // namespace dialuptest
