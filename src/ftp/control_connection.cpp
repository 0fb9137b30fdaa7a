#include "ftp/control_connection.h"

#include "ftp/reply.h"

namespace ftp {

ControlConnection::ControlConnection() : socket_(std::make_unique<QTcpSocket>())
{
    // Qt stops reading from the network once this much is buffered, so a
    // peer that never ends its line cannot make the buffer grow.
    socket_->setReadBufferSize(static_cast<qint64>(kMaxLineLength));
    buffer_.reserve(2 * kMaxLineLength);
}

ControlConnection::~ControlConnection() = default;

void ControlConnection::startConnect(const QHostAddress& address, quint16 port)
{
    socket_->abort();
    buffer_.clear();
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
    return buffer_.find('\n') != std::string::npos;
}

void ControlConnection::pull()
{
    if (hasLine())
        return;
    const qint64 available = socket_->bytesAvailable();
    if (available > 0) {
        const std::size_t old = buffer_.size();
        buffer_.resize(old + static_cast<std::size_t>(available));
        const qint64 got = socket_->read(buffer_.data() + old, available);
        buffer_.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
    }
    if (!hasLine() && buffer_.size() > kMaxLineLength)
        throw LineTooLongError("Reply line too long");
}

std::optional<std::string> ControlConnection::takeLine()
{
    const auto end = buffer_.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void ControlConnection::close()
{
    socket_->abort();
}

} // namespace ftp
