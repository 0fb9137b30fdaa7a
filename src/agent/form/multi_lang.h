#pragma once

// MultiLang1: the window's translation table (languages 0 and 1) and the
// rules that apply one language to the window.

#include <QString>

#include <string>
#include <vector>

class QObject;
class QWidget;

namespace agent {

class TrayIcon;

// MultiLang: the class of MultiLang1 (the design's language component).
class MultiLang {
public:
    static constexpr int Languages = 2;
    static constexpr int DefaultLanguage = 0;
    // An empty text in the table stands for the default language's text.
    static constexpr bool DefaultEnabled = true;

    // A font name and character set, as in "MS Sans Serif,1".
    struct CharSet {
        QString fontName;
        int charSet = 1;
    };

    // The box shown for a language number that the table does not have.
    static const std::string& OutOfRangeText();

    MultiLang(QWidget* window, TrayIcon* tray);

    int activeLanguage() const { return active_; }
    // Applies language n; n >= 2 shows the information box and changes nothing.
    void setActiveLanguage(int n);

    const std::vector<CharSet>& charSets() const { return charSets_; }
    // The character set the window's font was last given.
    int windowCharSet() const { return windowCharSet_; }

    // Words: rows of Languages + 1 texts (UTF-8): the row name, then one
    // text per language. Row names are control names, "%Form%" for the
    // window, or the hint row '".Hint' that belongs to the row above it.
    static const std::vector<std::string>& Words();
    static std::size_t RowCount() { return Words().size() / (Languages + 1); }
    static const std::string& RowName(std::size_t row);
    // The row's text for language n, after the DefaultEnabled fallback.
    static const std::string& RowText(std::size_t row, int n);
    static bool IsHintRow(const std::string& name);

private:
    QObject* findControl(const std::string& name) const;

    QWidget* window_;
    TrayIcon* tray_;
    int active_ = 0;
    int windowCharSet_ = 1;
    std::vector<CharSet> charSets_;
};

} // namespace agent
