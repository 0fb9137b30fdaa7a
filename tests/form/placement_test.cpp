/*
 * Checks how the window's place is saved to the ini file and restored from it. A test either
 * writes the file first and looks at where the form appears, or shows and closes a form and reads
 * the file back. Saving happens at the close, or at destruction if there was no close, so the
 * inner blocks that end a form's life are part of what is tested. Each test has its own
 * configuration folder.
 */
#include "agent/form/form_placement.h"

#include "form_test_support.h"
#include "platform/ini_file.h"

#include <QFile>

namespace {

using formtest::RecordingForm;

class PlacementTest : public formtest::FormFixture {
protected:
    std::string readIni() const
    {
        QFile f(iniPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll().toStdString();
    }
    // Opened without text mode, so the \r\n in the cases reaches the file as given; truncating
    // removes whatever an earlier form saved.
    void writeIni(const std::string& text) const
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
};

TEST_F(PlacementTest, FirstRunUsesTheDesignPlaceAndWritesTheSixKeysAtTheClose)
{
    int ppi = 0;
    {
        RecordingForm form(app);
        ppi = form.FormPlacement1->pixelsPerInch();
        form.show();
        EXPECT_EQ(form.pos(), QPoint(208, 196));
        const QRect frame = form.frameGeometry();
        EXPECT_TRUE(form.close());

        // Read while the form still exists, which shows that the close itself wrote the keys. The
        // default -7 differs from each expected value, so a missing key can't pass for a right
        // one.
        const platform::IniFile ini(form.FormPlacement1->iniPath());
        EXPECT_EQ(ini.ReadInteger("Agent", "Flags", -7), 0);
        EXPECT_EQ(ini.ReadInteger("Agent", "ShowCmd", -7), 1);
        EXPECT_EQ(ini.ReadInteger("Agent", "PixelsPerInch", -7), ppi);
        EXPECT_EQ(ini.ReadString("Agent", "MinMaxPos", ""), "-1,-1,-1,-1");
        EXPECT_EQ(ini.ReadString("Agent", "NormPos", ""),
                  "208,196," + std::to_string(208 + frame.width()) + "," + std::to_string(196 + frame.height()));
        EXPECT_EQ(ini.ReadInteger("Agent", "Visible", -7), 0);
    }
    // In this order, and nothing else; the window's destruction adds nothing.
    const std::string text = readIni();
    // Each search starts where the last key was found, so keys in another order fail. The count of
    // '=' below then rules out a seventh key.
    std::size_t at = 0;
    for (const char* key : {"[Agent]", "Flags=", "ShowCmd=", "PixelsPerInch=", "MinMaxPos=", "NormPos=", "Visible=0"}) {
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 6);
}

TEST_F(PlacementTest, RestoreTakesTheSavedPlaceOnlyWhenItApplies)
{
    // This temporary form is gone at the end of the statement; writeIni() replaces anything it may
    // have saved.
    const int ppi = RecordingForm(app).FormPlacement1->pixelsPerInch();
    const std::string same = "PixelsPerInch=" + std::to_string(ppi) + "\r\n";
    // NormPos holds left, top, right, bottom: 300,250,636,337 is a window of 336 by 87 at (300,
    // 250). Only the corner varies between the cases; the size is checked as 336 by 87 for each of
    // them.
    struct Case {
        const char* what;
        std::string section;
        QPoint expected;
    } const cases[] = {
        {"saved place", same + "NormPos=300,250,636,337\r\n", QPoint(300, 250)},
        {"no PixelsPerInch", "NormPos=40,60,376,147\r\n", QPoint(40, 60)},
        {"another PixelsPerInch", "PixelsPerInch=" + std::to_string(ppi + 24) + "\r\nNormPos=300,250,636,337\r\n",
         QPoint(208, 196)},
        {"missing numbers keep the current ones", same + "NormPos=150\r\n", QPoint(150, 196)},
        {"unreadable numbers keep the current ones", same + "NormPos=x, 77\r\n", QPoint(208, 77)},
        {"only MinMaxPos", same + "MinMaxPos=-1,-1,-1,-1\r\n", QPoint(208, 196)},
        {"neither position key", same + "Visible=0\r\n", QPoint(208, 196)},
        {"a place no screen shows", same + "NormPos=-20000,-20000,-19664,-19913\r\n", QPoint(208, 196)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni("[Agent]\r\n" + c.section);
        RecordingForm form(app);
        form.show();
        EXPECT_EQ(form.pos(), c.expected);
        EXPECT_EQ(form.size(), QSize(336, 87));
        form.FormPlacement1->setActive(false); // keep the next case's file as written
    }
}

TEST_F(PlacementTest, SwitchedOffNothingIsReadOrWritten)
{
    writeIni("[Agent]\r\nNormPos=300,250,636,337\r\n");
    const std::string before = readIni();
    {
        RecordingForm form(app);
        form.FormPlacement1->setActive(false);
        form.show();
        EXPECT_EQ(form.pos(), QPoint(208, 196));
        form.move(10, 10);
        EXPECT_TRUE(form.close());
    }
    EXPECT_EQ(readIni(), before);
}

TEST_F(PlacementTest, DestroyedWithoutACloseSavesWithVisibleOne)
{
    {
        RecordingForm form(app);
        form.show();
        form.move(222, 111);
    }
    const platform::IniFile ini(iniPath().toStdString());
    EXPECT_EQ(ini.ReadInteger("Agent", "Visible", -7), 1);
    // Only the left and top are compared, as the right and bottom depend on the frame's size.
    EXPECT_EQ(ini.ReadString("Agent", "NormPos", "").substr(0, 8), "222,111,");
}

TEST_F(PlacementTest, WriteErrorAtTheCloseIsReportedAndTheCloseGoesOn)
{
    // The configuration folder is a file: nothing can be written below it.
    const QString blocker = workDir() + "/not-a-folder";
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Set before the form is built, so the form never works with the usable folder; TearDown puts
    // the former value back.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));

    RecordingForm form(app);
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_EQ(form.calls.back(), "FormClose");
    ASSERT_EQ(hookErrors.size(), 1u);
    EXPECT_NE(hookErrors[0].find("Unable to write to"), std::string::npos) << hookErrors[0];
}

} // namespace
