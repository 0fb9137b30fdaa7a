#include "ftp/control_connection.h"

#include "ftp/errors.h"
#include "ftp/reply.h"

namespace ftp {

namespace {

// A line of at most kMaxLineLength characters and its CR.
constexpr std::size_t kMaxLineWithCr = kMaxLineLength + 1;

std::string WithoutCr(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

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

std::size_t ControlConnection::lineEnd() const
{
    return buffer_.find('\n', start_);
}

bool ControlConnection::hasLine() const
{
    return lineEnd() != std::string::npos;
}

void ControlConnection::pull()
{
    if (!hasLine()) {
        // The lines taken so far leave the buffer once, here, rather than
        // one by one.
        buffer_.erase(0, start_);
        start_ = 0;
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) {
            const std::size_t old = buffer_.size();
            buffer_.resize(old + static_cast<std::size_t>(available));
            const qint64 got = socket_->read(buffer_.data() + old, available);
            buffer_.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
        }
    }
    const std::size_t end = lineEnd();
    if ((end == std::string::npos ? buffer_.size() : end) - start_ > kMaxLineWithCr)
        throw LineTooLongError(kLineTooLong);
}

std::optional<std::string> ControlConnection::takeLine()
{
    const std::size_t end = lineEnd();
    if (end == std::string::npos)
        return std::nullopt;
    if (end - start_ > kMaxLineWithCr)
        throw LineTooLongError(kLineTooLong);
    std::string line = buffer_.substr(start_, end - start_);
    start_ = end + 1;
    if (start_ == buffer_.size())
        clearBuffer();
    return WithoutCr(std::move(line));
}

std::vector<std::string> ControlConnection::bufferedLines() const
{
    std::vector<std::string> lines;
    for (std::size_t begin = start_, end; (end = buffer_.find('\n', begin)) != std::string::npos; begin = end + 1) {
        if (end - begin > kMaxLineWithCr)
            break;
        lines.push_back(WithoutCr(buffer_.substr(begin, end - begin)));
    }
    return lines;
}

void ControlConnection::clearBuffer()
{
    buffer_.clear();
    start_ = 0;
}

void ControlConnection::close()
{
    socket_->abort();
}

} // namespace ftp
