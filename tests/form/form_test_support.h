#pragma once

#include "agent/form/hamrist_main_form.h"
#include "agent/form/no_task.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace formtest {

// The window with hooks that record when they run.
class RecordingForm : public agent::HamristMainForm {
public:
    using HamristMainForm::HamristMainForm;

    std::vector<std::string> calls;
    bool allowClose = true;
    std::string throwFrom; // name of a hook that throws
    std::function<void()> onShow;

    void FormShow() override
    {
        record("FormShow");
        if (onShow)
            onShow();
    }
    bool FormCloseQuery() override
    {
        record("FormCloseQuery");
        return allowClose;
    }
    void FormClose() override { record("FormClose"); }
    void Button1Click() override { record("Button1Click"); }
    void Togglevisibility1Click() override { record("Togglevisibility1Click"); }

private:
    void record(const std::string& hook)
    {
        calls.push_back(hook);
        if (hook == throwFrom)
            throw std::runtime_error(hook + " failed");
    }
};

// Shows the window as a hidden job's is shown: at its first show, before it
// is drawn, it goes off the screen, the application is minimised and the
// task-bar entry is hidden.
inline void ShowAsHiddenJob(RecordingForm& form, platform::Application& app)
{
    form.onShow = [&form, &app] {
        form.move(-5000, form.y());
        app.minimize();
        form.NoTask1->setHideForm(true);
    };
    form.show();
}

// Every test gets its own configuration folder (where "DORozod.ini" lives)
// and a current folder without a clip in it; errors that reach the
// application's exception hook are collected.
class FormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid() && work_.isValid());
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        oldCurrent_ = QDir::currentPath();
        QDir::setCurrent(work_.path());
        app.setExceptionHook([this](const std::exception& e) { hookErrors.emplace_back(e.what()); });
    }

    void TearDown() override
    {
        QDir::setCurrent(oldCurrent_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }

    QString configDir() const { return config_.path(); }
    QString workDir() const { return work_.path(); }
    QString iniPath() const { return config_.filePath(QStringLiteral("DORozod.ini")); }

    platform::Application app;
    std::vector<std::string> hookErrors;

private:
    QTemporaryDir config_;
    QTemporaryDir work_;
    QByteArray oldConfig_;
    QString oldCurrent_;
};

} // namespace formtest
