#pragma once

#include <string>

namespace platform {

// What the job driver and the FTP event handlers may do to the window. The
// main window implements it; tests use a recording double.
class AgentView {
public:
    virtual ~AgentView() = default;

    virtual void setStatusText(const std::string& text) = 0;   // sBar
    virtual void setHostText(const std::string& text) = 0;     // Edit1
    virtual void setFileText(const std::string& text) = 0;     // Edit2
    virtual void setProgressRange(int minimum, int maximum) = 0; // prBar
    virtual void setProgressPosition(int position) = 0;
    virtual void repaintProgress() = 0;                        // paint prBar now
    virtual void setTrayAnimated(bool animated) = 0;           // RxTrayIcon1
    virtual void startAnimation() = 0;                         // Animate1
    virtual void stopAnimation() = 0;
    virtual void setCaption(const std::string& caption) = 0;   // the window caption
    // The job asked for a hidden agent: hide the window and switch the
    // window placement off for the rest of the run.
    virtual void hideForJob() = 0;
};

} // namespace platform
