#pragma once

#include <string>
#include <vector>

class QWidget;

namespace agent {

class TrayIcon;

// MultiLang1: the window's translation table (languages 0 and 1).
class MultiLang {
public:
    MultiLang(QWidget* window, TrayIcon* tray);

    int activeLanguage() const { return active_; }
    // Applies language n; n >= 2 shows the information box and changes nothing.
    void setActiveLanguage(int n);

private:
    QWidget* window_;
    TrayIcon* tray_;
    int active_ = 0;
};

} // namespace agent
