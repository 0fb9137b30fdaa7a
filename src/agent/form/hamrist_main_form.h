#pragma once

// The main window's design: every control and face-less window component
// with its design name, place and settings, and the window's AgentView
// face. The lifecycle and the handlers live in THamristMain, which derives
// from this class and overrides the hooks below.

#include <QWidget>

#include <optional>
#include <string>

#include "platform/agent_view.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class QMenu;
class QAction;

namespace platform {
class Application;
}

namespace agent {

class LMDFill;        // tiled-bitmap background panel with a lowered bevel
class PercentBar;     // prBar: 0..100, blue on white, position shown as a percentage
class AnimateControl; // Animate1: plays an AVI clip
class SimpleStatusBar; // sBar: one simple panel
class TrayIcon;       // RxTrayIcon1
class FormPlacement;  // FormPlacement1: "DORozod.ini", section "Agent"
class NoTask;         // NoTask1: hides the application's task-bar entry
class MultiLang;      // MultiLang1: the language table
class FramePacer;     // paints the window at most once per frame of its screen

// HamristMainForm: the design of the window HamristMain.
class HamristMainForm : public QWidget, public platform::AgentView {
    Q_OBJECT
public:
    explicit HamristMainForm(platform::Application& app, QWidget* parent = nullptr);
    ~HamristMainForm() override;

    // --- controls (design names) -------------------------------------
    LMDFill* LMDFill1 = nullptr;          // the bitmap-tiled background above the status bar
    QLabel* Label1 = nullptr;             // "Host:", the caption of Edit1
    QLabel* Label2 = nullptr;             // "File transferred:", the caption of Edit2
    QLabel* Label3 = nullptr;             // "Progress:", the caption of prBar
    QLineEdit* Edit1 = nullptr;           // shows the FTP host
    QLineEdit* Edit2 = nullptr;           // shows the file in transfer
    PercentBar* prBar = nullptr;          // the progress of the current file, 0 to 100
    QPushButton* Button1 = nullptr;       // the Cancel button
    QFrame* Panel1 = nullptr;             // the raised frame around Animate1
    AnimateControl* Animate1 = nullptr;   // plays working.avi while a transaction runs
    SimpleStatusBar* sBar = nullptr;      // the status line: "Log: " and the last log line

    // --- components without a face -----------------------------------
    TrayIcon* RxTrayIcon1 = nullptr;      // the notification-area icon
    QMenu* PopupMenu1 = nullptr;          // the tray icon's menu
    QAction* Togglevisibility1 = nullptr; // "Toggle visibility", the menu's default item
    QAction* N1 = nullptr;                // the menu's separator
    QAction* CancelandClose1 = nullptr;   // "Cancel and Close"
    FormPlacement* FormPlacement1 = nullptr; // the window position in "DORozod.ini"
    NoTask* NoTask1 = nullptr;            // the task-bar entry's hiding
    MultiLang* MultiLang1 = nullptr;      // the language table

    // Paces the window's paints to its screen's frames.
    FramePacer* framePacer() const { return pacer_; }

    // --- AgentView ------------------------------------------------------
    void setStatusText(const std::string& text) override;
    void setHostText(const std::string& text) override;
    void setFileText(const std::string& text) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void repaintProgress() override;
    void setTrayAnimated(bool animated) override;
    void startAnimation() override;
    void stopAnimation() override;
    void setCaption(const std::string& caption) override;
    void hideForJob() override;

protected:
    // Hooks for the window's handlers (THamristMain overrides them).
    // FormShow runs at the first show, after the placement restore and
    // before the window is drawn.
    virtual void FormShow() {}
    // Asked first when the window is to close; false keeps it open.
    virtual bool FormCloseQuery() { return true; }
    // Runs after the placement save of the close request.
    virtual void FormClose() {}
    virtual void Button1Click() {}
    virtual void CancelandClose1Click();   // performs a click of Button1
    virtual void Togglevisibility1Click() {}

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Right-aligned labels keep their right edge and grow to the left when
    // a language or font needs more room than the design gave them.
    void changeEvent(QEvent* event) override;

    platform::Application& app_;

private:
    void buildControls();
    void buildComponents();
    void fitLabels();
    void setBoxText(QLineEdit& box, std::optional<std::string>& waiting, const std::string& text);
    void applyWaitingTexts();
    static void putText(QLineEdit& box, const std::string& text);

    FramePacer* pacer_ = nullptr;
    std::optional<std::string> hostWaiting_; // Edit1's text, not yet in the box
    std::optional<std::string> fileWaiting_; // Edit2's text, likewise
    bool shownOnce_ = false;
};

} // namespace agent
