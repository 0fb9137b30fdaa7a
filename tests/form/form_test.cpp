/*
 * Tests the whole main window: its design, its handlers, its saved placement and the AgentView
 * calls that drive it. RecordingForm logs each handler it runs in calls, can be told to throw from
 * one through throwFrom, and lets a test refuse closing through allowClose. FormFixture supplies
 * the application object, the placement file's path and hookErrors, where exceptions from handlers
 * end up. Tests that count handler calls depend on order: the first show logs FormShow, so they
 * clear the log or look at its last entry.
 */
#include "agent/form/animate_control.h"
#include "agent/form/controls.h"
#include "agent/form/form_placement.h"
#include "agent/form/no_task.h"
#include "agent/form/tray_icon.h"

#include "form_test_support.h"
#include "platform/ini_file.h"
#include "platform/vector_state.h"
#include "support/vector_state_support.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

using formtest::RecordingForm;

class FormTest : public formtest::FormFixture {};

// Mapping into the form's coordinates lets nested controls be checked against the same design as
// direct children. Animate1 sits in Panel1 at (277, 0), so its place of (280, 4) is (3, 4) inside
// the panel.
QRect ClientRect(const QWidget& form, const QWidget* control)
{
    return QRect(control->mapTo(&form, QPoint(0, 0)), control->size());
}

TEST_F(FormTest, WindowDesign)
{
    RecordingForm form(app);
    EXPECT_EQ(form.objectName(), QStringLiteral("HamristMain"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("FTP Transfer agent..."));
    EXPECT_EQ(form.size(), QSize(336, 87));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()); // cannot be resized
    EXPECT_EQ(form.pos(), QPoint(208, 196));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pointSize(), 8);
    // The background panel tiles the design bitmap, pixel for pixel as
    // Qt reads the file by itself.
    const QImage background = form.LMDFill1->bitmap().toImage();
    EXPECT_EQ(background.size(), QSize(43, 26));
    EXPECT_EQ(background, QPixmap(QStringLiteral(":/assets/background.bmp")).toImage());
}

TEST_F(FormTest, ControlsHaveTheirNamesPlacesAndTexts)
{
    RecordingForm form(app);
    struct Control {
        const char* name;
        QWidget* widget;
        QRect place;
        const char* text; // nullptr: no text of its own
    } const controls[] = {
        {"LMDFill1", form.LMDFill1, QRect(0, 0, 336, 68), nullptr},
        {"Edit1", form.Edit1, QRect(81, 5, 167, 21), ""},
        {"Edit2", form.Edit2, QRect(81, 27, 167, 21), ""},
        {"prBar", form.prBar, QRect(81, 48, 167, 19), nullptr},
        {"Button1", form.Button1, QRect(256, 43, 75, 22), "Cancel"},
        {"Panel1", form.Panel1, QRect(277, 0, 38, 39), nullptr},
        {"Animate1", form.Animate1, QRect(280, 4, 32, 32), nullptr},
        {"sBar", form.sBar, QRect(0, 68, 336, 19), nullptr},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.widget, nullptr);
        // Finding the control by name proves that the object name matches the member, which the
        // pointer alone would not show.
        EXPECT_EQ(form.findChild<QWidget*>(QString::fromLatin1(c.name)), c.widget);
        EXPECT_EQ(ClientRect(form, c.widget), c.place);
        if (c.text) {
            // Reading the text as a property works for line edits and buttons alike, without a
            // cast for each type.
            EXPECT_EQ(c.widget->property("text").toString(), QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(form.Animate1->parentWidget(), form.Panel1);
    EXPECT_EQ(form.Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(form.Panel1->lineWidth(), 3);
    EXPECT_EQ(form.prBar->minimum(), 0);
    EXPECT_EQ(form.prBar->maximum(), 100);
    EXPECT_TRUE(form.sBar->simpleText().isEmpty());
    EXPECT_FALSE(form.Animate1->active());

    // Right-aligned labels: the right edge and top of the design, wide
    // enough for their text.
    struct Label {
        QLabel* label;
        const char* name;
        int right, top;
        const char* text;
    } const labels[] = {
        {form.Label1, "Label1", 75, 9, "Host:"},
        {form.Label2, "Label2", 75, 29, "File transferred:"},
        {form.Label3, "Label3", 75, 48, "Progress:"},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.label->objectName(), QString::fromLatin1(l.name));
        EXPECT_EQ(l.label->text(), QString::fromUtf8(l.text));
        const QRect r = ClientRect(form, l.label);
        // QRect::right() is the last column inside the rectangle, one less than the edge: a label
        // ending at edge 75 has a right() of 74. The left side is not compared, since it depends
        // on the width of the text.
        EXPECT_EQ(r.right() + 1, l.right);
        EXPECT_EQ(r.top(), l.top);
        EXPECT_TRUE(l.label->alignment().testFlag(Qt::AlignRight));
        EXPECT_GE(r.width(), l.label->sizeHint().width()); // the whole text shows
    }
}

TEST_F(FormTest, Button1ComesFirstInTheTabOrder)
{
    RecordingForm form(app);
    std::vector<QWidget*> order;
    QWidget* w = form.Button1;
    // The focus chain is a ring that also holds widgets Tab does not stop at. The walk goes round
    // once from Button1, keeping those that accept Tab, and ends when it is back at the start.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form.Button1);
    const std::vector<QWidget*> expected{form.Button1, form.Edit1, form.Edit2};
    EXPECT_EQ(order, expected);

    form.show();
    form.activateWindow();
    // Focus moves to the first widget in the order when the window becomes active, so the check
    // has to wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.focusWidget(), form.Button1);
}

TEST_F(FormTest, TrayMenuItemsAndDefault)
{
    RecordingForm form(app);
    const QList<QAction*> items = form.PopupMenu1->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], form.Togglevisibility1);
    EXPECT_EQ(items[1], form.N1);
    EXPECT_EQ(items[2], form.CancelandClose1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Toggle visibility"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("Cancel and Close"));
    EXPECT_EQ(form.PopupMenu1->defaultAction(), form.Togglevisibility1);
    EXPECT_TRUE(form.Togglevisibility1->font().bold());
    EXPECT_EQ(form.RxTrayIcon1->hint(), QStringLiteral("FTP Background transfer agent..."));
    EXPECT_FALSE(form.RxTrayIcon1->animated());
}

TEST_F(FormTest, ClicksReachTheirHandlers)
{
    RecordingForm form(app);
    form.show();

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // Just the last entry is compared, because show() has already logged FormShow.
    EXPECT_EQ(form.calls.back(), "Button1Click");

    // "Cancel and Close" clicks the button.
    form.calls.clear();
    form.CancelandClose1->trigger();
    EXPECT_EQ(form.calls, std::vector<std::string>{"Button1Click"});

    form.calls.clear();
    form.Togglevisibility1->trigger();
    // A double click on the tray icon runs the menu's default item.
    emit form.RxTrayIcon1->doubleClicked();
    // One entry comes from the menu item and one from the double click.
    EXPECT_EQ(form.calls, (std::vector<std::string>{"Togglevisibility1Click", "Togglevisibility1Click"}));
    EXPECT_TRUE(hookErrors.empty());
}

TEST_F(FormTest, HandlerErrorsGoToTheExceptionHook)
{
    RecordingForm form(app);
    form.throwFrom = "Button1Click";
    // The menu item clicks Button1, so the handler throws inside nested signal calls. Qt does not
    // support exceptions passing through its signal delivery, so each one has to be caught and
    // handed to the hook before it gets there. The direct click adds the second error.
    form.CancelandClose1->trigger();
    form.Button1->click();
    EXPECT_EQ(hookErrors, (std::vector<std::string>{"Button1Click failed", "Button1Click failed"}));

    // An error of the close query keeps the window open.
    form.show();
    form.throwFrom = "FormCloseQuery";
    // The handler threw before giving an answer, and that counts as a refusal, so the user does
    // not lose the window to an error.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(hookErrors.back(), "FormCloseQuery failed");
}

TEST_F(FormTest, FirstShowRestoresThenRunsFormShowOnce)
{
    RecordingForm form(app);
    QPoint seenInFormShow;
    // The position is noted while FormShow runs; reading it after show() would not tell whether
    // the restore came before or after the handler.
    form.onShow = [&] { seenInFormShow = form.pos(); };
    {
        platform::IniFile ini(form.FormPlacement1->iniPath());
        ini.WriteInteger("Agent", "PixelsPerInch", form.FormPlacement1->pixelsPerInch());
        // The numbers are left, top, right and bottom: 436 - 100 and 207 - 120 give the fixed size
        // of 336 by 87. The block ends the life of the IniFile before the form reads the file.
        ini.WriteString("Agent", "NormPos", "100,120,436,207");
    }
    form.show();
    EXPECT_EQ(form.calls, std::vector<std::string>{"FormShow"});
    EXPECT_EQ(seenInFormShow, QPoint(100, 120)); // restored before FormShow

    form.hide();
    form.show();
    // The second show adds nothing to the log, so work done in FormShow is not repeated when the
    // window is hidden and shown again.
    EXPECT_EQ(form.calls, std::vector<std::string>{"FormShow"});
}

TEST_F(FormTest, CloseQueryDecidesAndFormCloseFollowsTheSave)
{
    RecordingForm form(app);
    form.show();
    form.allowClose = false;
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    // A refused close must not write the placement, since the window stays in use and can still be
    // moved.
    EXPECT_FALSE(QFile::exists(iniPath()));
    EXPECT_FALSE(form.FormPlacement1->saved());

    form.allowClose = true;
    form.onShow = nullptr;
    EXPECT_TRUE(form.close());
    // FormCloseQuery is there twice, once for each attempt, while FormClose follows just the one
    // that was allowed.
    EXPECT_EQ(form.calls, (std::vector<std::string>{"FormShow", "FormCloseQuery", "FormCloseQuery", "FormClose"}));
    EXPECT_TRUE(form.FormPlacement1->saved());
    EXPECT_TRUE(QFile::exists(iniPath()));
}

TEST_F(FormTest, AgentViewDrivesTheControls)
{
    RecordingForm form(app);
    // The calls go through the interface, as they would from code that knows nothing of the form
    // or of Qt.
    platform::AgentView& view = form;
    view.setHostText("ftp.example.org");
    view.setFileText("/outgoing/report.txt");
    view.setStatusText("Log: Connected");
    view.setCaption("FTP Transfer - Nightly");
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("/outgoing/report.txt"));
    EXPECT_EQ(form.sBar->simpleText(), QStringLiteral("Log: Connected"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("FTP Transfer - Nightly"));

    view.setProgressRange(0, 100);
    view.setProgressPosition(37);
    view.repaintProgress();
    EXPECT_EQ(form.prBar->position(), 37);
    EXPECT_EQ(form.prBar->text(), QStringLiteral("37%"));

    view.setTrayAnimated(true);
    EXPECT_TRUE(form.RxTrayIcon1->animated());
    view.setTrayAnimated(false);
    EXPECT_FALSE(form.RxTrayIcon1->animated());

    // No clip in the current folder: the animation still starts and stops.
    view.startAnimation();
    EXPECT_TRUE(form.Animate1->active());
    view.stopAnimation();
    EXPECT_FALSE(form.Animate1->active());
}

TEST_F(FormTest, ARepaintOfTheProgressBarLeavesTheUpperVectorHalvesUnused)
{
    // The paint code may use AVX and return without VZEROUPPER; the
    // transfer code that runs next (the SSH cipher) must not pay for it.
    if (!platform::UpperVectorStateKnown())
        GTEST_SKIP() << testsupport::kVectorStateUnknown;
    RecordingForm form(app);
    form.show();
    platform::AgentView& view = form;
    view.setProgressRange(0, 100);
    for (int position : {5, 50, 100}) {
        view.setProgressPosition(position);
        // The halves are dirtied right before the repaint, so a clean state afterwards can come
        // from the repaint alone. The position differs on each pass, so the bar has a new picture
        // to paint.
        testsupport::DirtyUpperVectorHalves();
        view.repaintProgress();
        EXPECT_FALSE(platform::UpperVectorStateInUse()) << "after the repaint at " << position;
    }
}

TEST_F(FormTest, HiddenForTheJobTheWindowLeavesThePlacementFileAlone)
{
    // This is a valid placement of the window's own size, 336 by 87, so a save from the hidden
    // window would replace it with different numbers.
    const QByteArray before = "[Agent]\r\nNormPos=10,10,346,97\r\n";
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    {
        // The inner block destroys the form before the file is read back, so a save made during
        // destruction would be noticed too.
        RecordingForm form(app);
        formtest::ShowAsHiddenJob(form, app);
        EXPECT_TRUE(form.isMinimized());
        EXPECT_TRUE(form.NoTask1->hideForm());
        // The window is shown far off the screen, so nothing is visible before hideForJob takes it
        // away.
        EXPECT_EQ(form.x(), -5000);

        form.hideForJob();
        EXPECT_FALSE(form.isVisible());
        // Switching the placement off is what keeps the close below from storing the off-screen
        // position.
        EXPECT_FALSE(form.FormPlacement1->active());

        // The first toggle switches the entry back on; the window stays
        // hidden, and so minimised (restoring it would map it).
        form.NoTask1->setHideForm(false);
        EXPECT_FALSE(form.NoTask1->hideForm());
        EXPECT_TRUE(form.isMinimized());
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(form.close());
    }
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Both files are opened without text translation, so the comparison is byte for byte, line
    // ends included.
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(FormTest, BoxTextsSetWhileTheWindowIsHiddenAppearWhenItIsShown)
{
    RecordingForm form(app);
    form.show();
    form.hideForJob();
    platform::AgentView& view = form;
    view.setHostText("ftp.example.org");
    view.setFileText("/outgoing/a.bin");
    view.setFileText("/outgoing/b.bin");
    // Nothing is laid out for a hidden window.
    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_TRUE(form.Edit2->text().isEmpty());
    // No events are handled between this call and the checks, so show() itself has to put the kept
    // texts into the boxes. Of the two file names, the later one wins.
    form.show();
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("/outgoing/b.bin"));
    // Shown, the texts given before the next paint wait for it, and only
    // the last of them goes into the box.
    QStringList boxTexts;
    // Connected after the show, so the list holds just the changes made from here on.
    QObject::connect(form.Edit2, &QLineEdit::textChanged, [&](const QString& text) { boxTexts << text; });
    view.setFileText("/outgoing/c.bin");
    view.setFileText("/outgoing/d.bin");
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("/outgoing/b.bin"));
    QElapsedTimer clock;
    clock.start();
    // Handling events lets the paint happen that moves the text into the box. The 10-second limit
    // turns a paint that does not come into a failed check instead of an endless loop.
    while (form.Edit2->text() != QStringLiteral("/outgoing/d.bin") && clock.elapsed() < 10000)
        app.waitForEvents(20);
    // A single change shows that c.bin was dropped and never reached the box, so a quick run of
    // files costs one update per paint.
    EXPECT_EQ(boxTexts, QStringList{QStringLiteral("/outgoing/d.bin")});
}

} // namespace
