/*
 * Puts one of two languages on the window from a flat, static word table. The row functions turn a
 * row and language number into an index, and setActiveLanguage walks the rows, finds each named
 * control and writes its texts through Qt's property system, so the code needs no knowledge of the
 * controls' classes. The font family and character set belong to the language too: they are stored
 * on leaving it and put back on return. Table texts are UTF-8 and become QString just before use.
 */
#include "agent/form/multi_lang.h"

#include "agent/form/tray_icon.h"
#include "platform/message_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaProperty>
#include <QWidget>

namespace agent {

namespace {

// Writes a string property when the object has it and it can be written.
void WriteProperty(QObject* object, const char* name, const QString& value)
{
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(name);
    // The check matters because QObject::setProperty would quietly add a dynamic property for an
    // unknown name. Here a control without the property is left untouched.
    if (index >= 0 && meta->property(index).isWritable())
        meta->property(index).write(object, value);
}

bool SameName(const std::string& a, const std::string& b)
{
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

} // namespace

const std::vector<std::string>& MultiLang::Words()
{
    // Each row must hold exactly Languages + 1 strings. One string too many or too few shifts the
    // rows below it, and names would be read as texts.
    static const std::vector<std::string> words{
        // name           language 0                           language 1
        "%Form%",         "FTP Transfer agent...",             "FTP Skrárflutningur",
        "Label1",         "Host:",                             "FTP Þjónn:",
        "Label2",         "File transferred:",                 "Flutt skrá:",
        "Label3",         "Progress:",                         "Staða flutninga:",
        "Button1",        "Cancel",                            "Hætta við",
        "Panel1",         "",                                  "",
        "LMDFill1",       "",                                  "",
        "prBar",          "",                                  "",
        "Edit1",          "",                                  "",
        "Edit2",          "",                                  "",
        "sBar",           "",                                  "",
        "RxTrayIcon1",    "",                                  "",
        "\".Hint",        "FTP Background transfer agent...", "",
    };
    return words;
}

const std::string& MultiLang::OutOfRangeText()
{
    static const std::string text = std::string("Value must not be higher than") + "\r" + "number of available languages.";
    return text;
}

const std::string& MultiLang::RowName(std::size_t row)
{
    return Words()[row * (Languages + 1)];
}

// With two languages a row takes 3 strings, so row 1 and n = 1 give index 1 * 3 + 1 + 1 = 5, "FTP
// Þjónn:". Neither argument is checked: n = 2 would land on the next row's name.
const std::string& MultiLang::RowText(std::size_t row, int n)
{
    const std::string& text = Words()[row * (Languages + 1) + 1 + static_cast<std::size_t>(n)];
    // The tray hint has no text for language 1, so both languages show the language 0 hint. A row
    // that is empty in both still yields an empty text.
    if (text.empty() && DefaultEnabled)
        return Words()[row * (Languages + 1) + 1 + DefaultLanguage];
    return text;
}

bool MultiLang::IsHintRow(const std::string& name)
{
    return SameName(name, "\".Hint");
}

MultiLang::MultiLang(QWidget* window, TrayIcon* tray)
    : window_(window), tray_(tray), charSets_(Languages, CharSet{QStringLiteral("MS Sans Serif"), 1})
{
}

QObject* MultiLang::findControl(const std::string& name) const
{
    // Control names match without regard to case, as the design's names do.
    const QString wanted = QString::fromUtf8(name);
    for (QObject* child : window_->findChildren<QObject*>()) {
        if (child->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
            return child;
    }
    // The tray icon is tried separately, so it is found even when it is not among the window's
    // children.
    if (tray_ && tray_->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
        return tray_;
    return nullptr;
}

void MultiLang::setActiveLanguage(int n)
{
    // Checked before anything is touched, so a refused number leaves font, texts and active_ as
    // they were. With two languages, 2 is the first number refused on the upper side.
    if (n < 0 || n >= Languages) {
        platform::ShowMessageBox(OutOfRangeText(), platform::MessageBoxKind::Information,
                                 platform::MessageBoxButton::Cancel);
        return;
    }

    // The font of the language being left is remembered; the window takes
    // the font of the new one (controls that follow the window's font change
    // with it).
    charSets_[static_cast<std::size_t>(active_)] = {window_->font().family(), windowCharSet_};
    // Must follow the save above, which still needs the old number as its index.
    active_ = n;
    const CharSet& next = charSets_[static_cast<std::size_t>(n)];
    QFont font = window_->font();
    // Only the family is replaced; size and style stay those of the window's current font.
    font.setFamily(next.fontName);
    window_->setFont(font);
    windowCharSet_ = next.charSet;

    for (std::size_t row = 0; row < RowCount(); ++row) {
        const std::string& name = RowName(row);
        const QString text = QString::fromUtf8(RowText(row, n));
        if (name == "%Form%") {
            window_->setWindowTitle(text);
            continue;
        }
        QObject* control = findControl(name);
        if (!control)
            continue;
        // A caption or an editable text takes the row's text; a control with
        // neither (the status bar, the tray icon) takes nothing from it.
        WriteProperty(control, "text", text);
        // A hint row has no control name of its own, so it is handled together with the row above
        // it, and ++row keeps the loop from visiting it again. For the tray icon, row 11, this
        // reads row 12.
        if (row + 1 < RowCount() && IsHintRow(RowName(row + 1))) {
            ++row;
            const QString hint = QString::fromUtf8(RowText(row, n));
            if (!hint.isEmpty())
                WriteProperty(control, "toolTip", hint);
        }
    }

    // Sent last and handled before sendEvent returns, so a handler already sees the new texts and
    // font.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window_, &changed);
}

} // namespace agent
