#pragma once

// The main window's design: every control and face-less window component
// with its design name, place and settings, and the window's AgentView
// face. The lifecycle and the handlers live in THamristMain, which derives
// from this class and overrides the hooks below.

#include <QWidget>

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

class HamristMainForm : public QWidget, public platform::AgentView {
    Q_OBJECT
public:
    explicit HamristMainForm(platform::Application& app, QWidget* parent = nullptr);
    ~HamristMainForm() override;

    // --- controls (design names) -------------------------------------
    LMDFill* LMDFill1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    PercentBar* prBar = nullptr;
    QPushButton* Button1 = nullptr;
    QFrame* Panel1 = nullptr;
    AnimateControl* Animate1 = nullptr;
    SimpleStatusBar* sBar = nullptr;

    // --- components without a face -----------------------------------
    TrayIcon* RxTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Togglevisibility1 = nullptr;
    QAction* N1 = nullptr;
    QAction* CancelandClose1 = nullptr;
    FormPlacement* FormPlacement1 = nullptr;
    NoTask* NoTask1 = nullptr;
    MultiLang* MultiLang1 = nullptr;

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

    bool shownOnce_ = false;
};

} // namespace agent
