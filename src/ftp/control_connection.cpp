#include "ftp/control_connection.h"

namespace ftp {

ControlConnection::ControlConnection() : socket_(std::make_unique<QTcpSocket>())
{
    // Qt stops reading from the network once this much is buffered, so a
    // peer that never ends its line cannot make the buffer grow.
    socket_->setReadBufferSize(static_cast<qint64>(kMaxLineLength));
}

ControlConnection::~ControlConnection() = default;

void ControlConnection::startConnect(const QHostAddress& address, quint16 port)
{
    socket_->abort();
    clearBuffer();
    socket_->connectToHost(address, port);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void ControlConnection::send(const std::string& line)
{
    std::string wire;
    wire.reserve(line.size() + 2);
    wire.append(line).append("\r\n");
    socket_->write(wire.data(), static_cast<qint64>(wire.size()));
    socket_->flush();
}

bool ControlConnection::hasLine() const
{
    return lines_.hasLine();
}

void ControlConnection::pull()
{
    if (!lines_.hasLine()) {
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) {
            incoming_.resize(static_cast<std::size_t>(available));
            const qint64 got = socket_->read(incoming_.data(), available);
            lines_.feed(std::string_view(incoming_.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
        }
    }
    lines_.checkNextLine();
}

std::optional<std::string> ControlConnection::takeLine()
{
    return lines_.takeLine();
}

std::vector<std::string> ControlConnection::bufferedLines() const
{
    return lines_.bufferedLines();
}

void ControlConnection::clearBuffer()
{
    lines_.clear();
}

void ControlConnection::close()
{
    socket_->abort();
}

} // namespace ftp
