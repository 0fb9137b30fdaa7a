#pragma once

// A window double for the code that talks to the window through
// platform::AgentView: it records every call as text and can hand each call
// to the test as it happens.

#include "platform/agent_view.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Every call as text: "status <text>", "host <text>", "file <text>",
// "range 0 100", "position 70", "repaint", "tray on", "tray off",
// "animation start", "animation stop", "caption <text>", "hide".
class RecordingView : public platform::AgentView {
public:
    std::vector<std::string> calls;
    // Called with each call's text right after it was recorded.
    std::function<void(const std::string&)> onCall;

    void setStatusText(const std::string& text) override { record("status " + text); }
    void setHostText(const std::string& text) override { record("host " + text); }
    void setFileText(const std::string& text) override { record("file " + text); }
    void setProgressRange(int minimum, int maximum) override
    {
        record("range " + std::to_string(minimum) + " " + std::to_string(maximum));
    }
    void setProgressPosition(int position) override { record("position " + std::to_string(position)); }
    void repaintProgress() override { record("repaint"); }
    void setTrayAnimated(bool animated) override { record(animated ? "tray on" : "tray off"); }
    void startAnimation() override { record("animation start"); }
    void stopAnimation() override { record("animation stop"); }
    void setCaption(const std::string& caption) override { record("caption " + caption); }
    void hideForJob() override { record("hide"); }

private:
    void record(std::string call)
    {
        calls.push_back(std::move(call));
        if (onCall)
            onCall(calls.back());
    }
};

} // namespace testsupport
