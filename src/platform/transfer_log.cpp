#include "platform/transfer_log.h"

#include "platform/file_io.h"

#include <QCoreApplication>
#include <QFile>


namespace platform {

TransferLog::TransferLog(std::string path) : path_(std::move(path)) {}

std::string TransferLog::DefaultPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return QFile::encodeName(dir + QStringLiteral("/transfer.log")).toStdString();
}

void TransferLog::WriteLog(const std::string& message)
{
    if (statusSink_)
        statusSink_("Log: " + message);

    // One open, one write and one close per line: every line is on disk
    // when this returns, and readers may follow the file meanwhile.
    std::string line;
    line.reserve(message.size() + 2);
    line.append(message).append("\r\n");
    AppendToFile(path_, line);
}

} // namespace platform
