#include "platform/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

namespace platform {

bool IsHeadless()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void ShowMessageBox(const std::string& text, MessageBoxKind kind, MessageBoxButton button)
{
    // A box breaks its lines at a carriage return as at a line feed; shown
    // here, both become line feeds.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lines += text[i] == '\r' ? '\n' : text[i];
    }
    if (IsHeadless()) {
        // Nobody can answer a box here: say it on standard error and go on
        // as if it had been closed.
        std::fprintf(stderr, "%s\n", lines.c_str());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(kind == MessageBoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QGuiApplication::applicationDisplayName(), QString::fromLocal8Bit(lines.c_str()),
                    button == MessageBoxButton::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    box.exec();
}

} // namespace platform
