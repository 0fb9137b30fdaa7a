/*
 * Checks the table of texts and what switching the language does to a real window. Take() collects
 * the visible texts, the tray hint and the font family into a Snapshot, and the tests compare
 * whole snapshots, so a switch that disturbs an unrelated text also fails. Language 0 is applied
 * when the form is built; a number outside the table must leave both the texts and the active
 * number as they were.
 */
#include "agent/form/controls.h"
#include "agent/form/multi_lang.h"
#include "agent/form/tray_icon.h"

#include "form_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using agent::MultiLang;
using formtest::RecordingForm;

class LanguageTest : public formtest::FormFixture {};

// Every text the table can reach, and the window's font.
struct Snapshot {
    // The initialisers in Take() and of the expected snapshots go by position, so a field added or
    // moved here must be added or moved there too.
    QString caption, label1, label2, label3, button, edit1, edit2, status, hint, font;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const RecordingForm& form)
{
    return {form.windowTitle(),        form.Label1->text(),      form.Label2->text(), form.Label3->text(),
            form.Button1->text(),      form.Edit1->text(),       form.Edit2->text(),  form.sBar->simpleText(),
            form.RxTrayIcon1->hint(), form.font().family()};
}

// GoogleTest finds this function by its argument's type and uses it when a comparison fails;
// without it a Snapshot would be printed as raw bytes.
void PrintTo(const Snapshot& s, std::ostream* os)
{
    for (const QString* t : {&s.caption, &s.label1, &s.label2, &s.label3, &s.button, &s.edit1, &s.edit2,
                             &s.status, &s.hint, &s.font})
        *os << '"' << t->toStdString() << "\" ";
}

const Snapshot kEnglish{"FTP Transfer agent...", "Host:", "File transferred:", "Progress:", "Cancel", "", "", "",
                        "FTP Background transfer agent...", "MS Sans Serif"};

TEST(LanguageTable, HasThirteenRowsOfTwoLanguages)
{
    // A row is three cells, its name and one text for each language, so 13 rows make 39 cells.
    ASSERT_EQ(MultiLang::Words().size(), 13u * 3u);
    EXPECT_EQ(MultiLang::RowCount(), 13u);
    EXPECT_EQ(MultiLang::RowName(0), "%Form%");
    EXPECT_TRUE(MultiLang::IsHintRow(MultiLang::RowName(12)));
    EXPECT_TRUE(MultiLang::IsHintRow("\".hint"));
    EXPECT_FALSE(MultiLang::IsHintRow("Hint"));
    // The empty hint cell of language 1 falls back to language 0.
    EXPECT_EQ(MultiLang::RowText(12, 1), "FTP Background transfer agent...");
    // The fallback to language 0 is not shown for this row: its empty cell stays empty, which is
    // what clears a text box on a switch.
    EXPECT_EQ(MultiLang::RowText(5, 1), "");
}

TEST_F(LanguageTest, DesignLanguageIsAppliedAtLoad)
{
    RecordingForm form(app);
    EXPECT_EQ(form.MultiLang1->activeLanguage(), 0);
    EXPECT_EQ(Take(form), kEnglish);
}

TEST_F(LanguageTest, LanguageOneGivesEveryIcelandicText)
{
    RecordingForm form(app);
    // The edit box must be emptied by the switch, while the status text, set at run time, must
    // survive it in both directions.
    form.Edit1->setText("left over");
    form.sBar->setSimpleText("Log: kept");
    form.MultiLang1->setActiveLanguage(1);
    EXPECT_EQ(form.MultiLang1->activeLanguage(), 1);
    const Snapshot icelandic{"FTP Skrárflutningur", "FTP Þjónn:", "Flutt skrá:", "Staða flutninga:", "Hætta við",
                             "", "", "Log: kept", "FTP Background transfer agent...", "MS Sans Serif"};
    EXPECT_EQ(Take(form), icelandic);

    // The font of the language left is remembered.
    ASSERT_EQ(form.MultiLang1->charSets().size(), 2u);
    EXPECT_EQ(form.MultiLang1->charSets()[0].fontName, QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.MultiLang1->charSets()[0].charSet, 1);
    EXPECT_EQ(form.MultiLang1->windowCharSet(), 1);

    // Longer texts still end at the design's right edge, shown whole.
    for (QLabel* label : {form.Label1, form.Label2, form.Label3}) {
        // QRect::right() is left + width - 1, so one is added to get the edge itself, which must
        // stay at 75 however wide the label grows.
        EXPECT_EQ(label->geometry().right() + 1, 75) << label->objectName().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    }

    form.MultiLang1->setActiveLanguage(0);
    Snapshot back = kEnglish;
    back.status = "Log: kept";
    EXPECT_EQ(Take(form), back);
}

TEST_F(LanguageTest, LanguageZeroTwiceEqualsOnce)
{
    RecordingForm once(app);
    RecordingForm twice(app);
    twice.MultiLang1->setActiveLanguage(0);
    EXPECT_EQ(Take(twice), Take(once));
    EXPECT_EQ(twice.font(), once.font());
    EXPECT_EQ(twice.Label2->geometry(), once.Label2->geometry());
}

TEST_F(LanguageTest, NumbersBeyondTheTableShowTheBoxAndChangeNothing)
{
    // Two lines parted by one carriage return; without a display the box
    // goes to standard error, where the return shows as a line break.
    EXPECT_EQ(MultiLang::OutOfRangeText(), "Value must not be higher than\rnumber of available languages.");
    RecordingForm form(app);
    // 2 is the first number past the last language, as the languages are 0 and 1; 255 is far
    // outside. The capture is opened and read once per pass because GoogleTest allows just one
    // stderr capture at a time.
    for (int n : {2, 255}) {
        ::testing::internal::CaptureStderr();
        form.MultiLang1->setActiveLanguage(n);
        const std::string box = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(box, "Value must not be higher than\nnumber of available languages.\n") << n;
        EXPECT_EQ(form.MultiLang1->activeLanguage(), 0);
        EXPECT_EQ(Take(form), kEnglish);
    }

    // After language 1 the box keeps language 1.
    form.MultiLang1->setActiveLanguage(1);
    // Taken from the window itself, so the check below is that the refused switch changed nothing,
    // whatever the texts are.
    const Snapshot icelandic = Take(form);
    ::testing::internal::CaptureStderr();
    form.MultiLang1->setActiveLanguage(2);
    EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(form.MultiLang1->activeLanguage(), 1);
    EXPECT_EQ(Take(form), icelandic);
}

} // namespace
