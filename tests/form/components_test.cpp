/*
 * Checks the small parts the window is built from: the percentage bar, the status bar, the clip
 * player, the tray icon with its pictures, and the helper that hides a window's entry. Painted
 * results are grabbed as images and compared. Animations are polled inside QTest::qWaitFor, which
 * keeps handling events so that their timers can fire. The clip and window tests run in
 * FormFixture, whose work folder is also the current folder where relative clip names are looked
 * up.
 */
#include "agent/form/animate_control.h"
#include "agent/form/controls.h"
#include "agent/form/no_task.h"
#include "agent/form/tray_icon.h"

#include "form_test_support.h"

#include <QFile>
#include <QImage>
#include <QSystemTrayIcon>
#include <QTest>

#include <set>

namespace {

using agent::PercentOf;

TEST(PercentBar, PercentOfPosition)
{
    // Percentages are cut, not rounded: 2 of 0..3 is 66.67 and gives 66. Positions outside the
    // range count as its nearer end, and an empty range gives 0 instead of dividing by zero. The
    // last two rows span 4294967295 steps, more than an int holds, so the differences need a wider
    // type; 0 lies 2147483648 steps in, which gives 50.
    struct Case {
        int position, minimum, maximum, percent;
    } const cases[] = {
        {0, 0, 100, 0},     {42, 0, 100, 42},   {100, 0, 100, 100},  {150, 0, 100, 100},
        {-5, 0, 100, 0},    {1, 0, 3, 33},      {2, 0, 3, 66},       {50, 50, 150, 0},
        {149, 50, 150, 99}, {7, 5, 5, 0},       {0, 0, 0, 0},
        {2147483647, -2147483647 - 1, 2147483647, 100}, {0, -2147483647 - 1, 2147483647, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.position, c.minimum, c.maximum), c.percent)
            << c.position << " in " << c.minimum << ".." << c.maximum;
}

// Fraction of a row of the painted bar that is the bar's blue.
double BlueShare(const QImage& image, int y)
{
    int blue = 0;
    // The outermost column on each side is left out, so a bar 167 pixels wide is judged on 165,
    // the same number the sum is divided by.
    for (int x = 1; x < image.width() - 1; ++x)
        blue += image.pixelColor(x, y) == QColor(0, 0, 255) ? 1 : 0;
    return static_cast<double>(blue) / (image.width() - 2);
}

TEST(PercentBar, ShowsItsPercentage)
{
    agent::PercentBar bar;
    bar.resize(167, 19);
    EXPECT_EQ(bar.text(), QStringLiteral("0%"));
    EXPECT_LT(BlueShare(bar.grab().toImage(), 2), 0.01);

    bar.setPosition(50);
    EXPECT_EQ(bar.text(), QStringLiteral("50%"));
    // The tolerance of 0.02 is about three of the 165 columns, room for rounding the fill to whole
    // pixels.
    EXPECT_NEAR(BlueShare(bar.grab().toImage(), 2), 0.5, 0.02);

    // Held at the ends of the range.
    bar.setPosition(250);
    EXPECT_EQ(bar.position(), 100);
    EXPECT_EQ(bar.text(), QStringLiteral("100%"));
    EXPECT_NEAR(BlueShare(bar.grab().toImage(), 2), 1.0, 0.01);

    // A new range keeps the position inside it.
    bar.setRange(0, 10);
    EXPECT_EQ(bar.position(), 10);
    bar.setPosition(-3);
    EXPECT_EQ(bar.position(), 0);
}

TEST(StatusBar, ShowsTheLatestTextWhetherGivenInEightBitsOrNot)
{
    agent::SimpleStatusBar bar;
    // The space after \xa9 ends the hex escape; a digit directly behind it would be read as part
    // of it. The expected strings are decoded as UTF-8, so the test needs a local 8-bit encoding
    // of UTF-8.
    bar.setLocal8BitText("Log: caf\xc3\xa9 1");
    bar.setLocal8BitText("Log: caf\xc3\xa9 2");
    EXPECT_EQ(bar.simpleText(), QString::fromUtf8("Log: caf\xc3\xa9 2"));
    // Text set by this route must also count as the latest. If the 8-bit setter compared its input
    // just with its own previous input, the next call would be skipped and "Retrying" would stay
    // on show.
    bar.setSimpleText(QStringLiteral("Retrying"));
    EXPECT_EQ(bar.simpleText(), QStringLiteral("Retrying"));
    // The same 8-bit text as before the other one is a change again.
    bar.setLocal8BitText("Log: caf\xc3\xa9 2");
    EXPECT_EQ(bar.simpleText(), QString::fromUtf8("Log: caf\xc3\xa9 2"));
    bar.setLocal8BitText("");
    EXPECT_TRUE(bar.simpleText().isEmpty());
}

class AnimateControlTest : public formtest::FormFixture {};

TEST_F(AnimateControlTest, PlaysTheWholeClipOverAndOverAndStopsOnTheFirstFrame)
{
    agent::AnimateControl control;
    control.resize(32, 32);
    control.setFileName(QStringLiteral(AGENT_ASSETS_DIR "/working.avi"));
    ASSERT_TRUE(control.opened());
    ASSERT_EQ(control.frameCount(), 12);
    // Grabbed before the start, to compare with the picture after the stop.
    const QImage first = control.grab().toImage();
    EXPECT_FALSE(control.active());

    control.setActive(true);
    std::set<int> seen;
    bool wrapped = false;
    int last = control.currentFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int now = control.currentFrame();
        seen.insert(now);
        // A frame number lower than the one polled before, such as 0 after 11, means that the clip
        // started over. Waiting for this and for all 12 numbers shows both that no frame is left
        // out and that playing repeats.
        wrapped = wrapped || now < last;
        last = now;
        return wrapped && seen.size() == 12u;
    }, 10000));

    control.setActive(false);
    EXPECT_EQ(control.currentFrame(), 0);
    EXPECT_EQ(control.grab().toImage(), first);
}

TEST_F(AnimateControlTest, MissingOrDamagedClipLeavesItBlankAndStartingHarmless)
{
    QFile damaged(workDir() + "/damaged.avi");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The length is given because the data holds zero bytes, at which a plain string write would
    // stop. The sizes agree with each other (16 is the 24 bytes less the 8 of the RIFF header),
    // but the header list is empty, so there is no clip to play.
    damaged.write("RIFF\x10\0\0\0AVI LIST\x04\0\0\0hdrl", 24);
    damaged.close();

    for (const QString& name : {QStringLiteral("working.avi"), QStringLiteral("damaged.avi")}) {
        agent::AnimateControl control;
        control.resize(32, 32);
        control.setFileName(name);
        EXPECT_FALSE(control.opened()) << name.toStdString();
        // active() follows the request even when no clip is open, so callers can start and stop
        // without checking opened().
        control.setActive(true);
        EXPECT_TRUE(control.active());
        control.setActive(false);
        EXPECT_FALSE(control.active());
    }
}

TEST_F(AnimateControlTest, LooksInTheCurrentFolderFirstAndRetriesWhenStarted)
{
    agent::AnimateControl control;
    control.setFileName(QStringLiteral("working.avi"));
    EXPECT_FALSE(control.opened());

    // The clip turns up later: the next start finds it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(AGENT_ASSETS_DIR "/working.avi"), workDir() + "/working.avi"));
    // Starting tries the name again because the first attempt opened nothing. The path reported
    // below is the bare relative name, which shows that the copy in the current folder was used.
    control.setActive(true);
    EXPECT_TRUE(control.opened());
    EXPECT_EQ(control.openedPath(), QStringLiteral("working.avi"));
}

TEST(TrayIcon, AnimatesOverEveryIconAndReturnsToTheStillOne)
{
    QStringList frames;
    for (int i = 0; i < 8; ++i)
        frames << QStringLiteral(":/assets/tray_anim%1.ico").arg(i);
    // The still icon is a null one, so isNull() below tells it apart from the animation's icons. A
    // shown frame of -1 stands for the still icon.
    agent::TrayIcon tray(QIcon(), frames);
    // The offscreen desktop has no notification area: the icon is shown all
    // the same (it would go into one that starts later), and the rest works.
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(tray.visible());
    EXPECT_NE(tray.findChild<QSystemTrayIcon*>(), nullptr);
    EXPECT_EQ(tray.shownFrame(), -1);

    EXPECT_TRUE(tray.findChild<QSystemTrayIcon*>()->icon().isNull());

    // The animation's icons are read from their files when it starts.
    tray.setAnimated(true);
    EXPECT_TRUE(tray.animated());
    EXPECT_EQ(tray.findChild<QSystemTrayIcon*>()->icon().availableSizes(), QList<QSize>{QSize(32, 32)});
    std::set<int> seen;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        seen.insert(tray.shownFrame());
        return seen.size() == 8u;
    }, 10000));
    // The set is sorted and holds eight different numbers, so a lowest of 0 and a highest of 7
    // leave just 0 to 7.
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 7);

    tray.setAnimated(false);
    EXPECT_FALSE(tray.animated());
    EXPECT_EQ(tray.shownFrame(), -1);
    EXPECT_TRUE(tray.findChild<QSystemTrayIcon*>()->icon().isNull());
}

TEST(TrayIcon, HintIsKeptWhole)
{
    agent::TrayIcon tray(QIcon(), {});
    const QString longHint(100, QLatin1Char('x'));
    tray.setHint(longHint);
    EXPECT_EQ(tray.hint(), longHint);
    EXPECT_EQ(tray.property("toolTip").toString(), longHint);
}

TEST(Assets, PicturesHaveTheirDesignSizesAndDepths)
{
    struct Case {
        QString resource;
        QSize size;
        int maxColours; // 0: a true-colour picture
    };
    std::vector<Case> cases{{QStringLiteral(":/assets/tray_still.ico"), QSize(32, 32), 16},
                            {QStringLiteral(":/assets/background.bmp"), QSize(43, 26), 0}};
    for (int i = 0; i < 8; ++i)
        cases.push_back({QStringLiteral(":/assets/tray_anim%1.ico").arg(i), QSize(32, 32), 256});

    for (const Case& c : cases) {
        const QImage image(c.resource);
        ASSERT_FALSE(image.isNull()) << c.resource.toStdString();
        EXPECT_EQ(image.size(), c.size) << c.resource.toStdString();
        if (c.maxColours > 0) {
            std::set<QRgb> colours;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    colours.insert(image.pixel(x, y));
            EXPECT_LE(colours.size(), static_cast<std::size_t>(c.maxColours)) << c.resource.toStdString();
            // More than four colours rules out an icon that loaded but came out blank.
            EXPECT_GT(colours.size(), 4u) << c.resource.toStdString();
            // Icons are transparent around the picture.
            EXPECT_TRUE(image.hasAlphaChannel()) << c.resource.toStdString();
        } else {
            EXPECT_EQ(image.depth(), 32) << c.resource.toStdString();
        }
    }
}

class NoTaskTest : public formtest::FormFixture {};

TEST_F(NoTaskTest, FlipsAndRestoresTheMinimisedWindow)
{
    QWidget window;
    agent::NoTask noTask(&window);
    EXPECT_FALSE(noTask.hideForm());
    window.show();

    window.setWindowState(Qt::WindowMinimized);
    noTask.setHideForm(true);
    EXPECT_TRUE(noTask.hideForm());
    EXPECT_TRUE(window.isMinimized()); // hiding the entry leaves the window as it is

    // Bringing the entry back also restores the window, unlike hiding it, which left the window
    // minimised.
    noTask.setHideForm(false);
    EXPECT_FALSE(noTask.hideForm());
    EXPECT_FALSE(window.isMinimized());
}

} // namespace
