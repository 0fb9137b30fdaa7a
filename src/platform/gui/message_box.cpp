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
    if (IsHeadless()) {
        // Nobody can answer a box here: say it on standard error and go on
        // as if it had been closed.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(kind == MessageBoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QGuiApplication::applicationDisplayName(), QString::fromLocal8Bit(text.c_str()),
                    button == MessageBoxButton::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    box.exec();
}

} // namespace platform
