#pragma once

#include <string>

class QWidget;

namespace agent {

// FormPlacement1: keeps the window position in "DORozod.ini", section
// "Agent", in the user's configuration folder.
class FormPlacement {
public:
    explicit FormPlacement(QWidget* window);

    bool active() const { return active_; }
    void setActive(bool active) { active_ = active; }

    // Path of the placement file (QStandardPaths::GenericConfigLocation).
    std::string iniPath() const;

    void restore();              // before the first show
    void save(bool visibleFlag); // at the close request (false) or destruction (true)
    bool saved() const { return saved_; }

    // The screen's current logical pixels per inch, rounded.
    int pixelsPerInch() const;

private:
    QWidget* window_;
    bool active_ = true;
    bool saved_ = false;
};

} // namespace agent
