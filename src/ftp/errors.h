#pragma once

// The FTP client's own error messages, and the numbers its error event gives socket errors.

#include "platform/connect_errors.h"

#include <QAbstractSocket>

#include <cstdint>

namespace ftp {

using namespace platform::connect_errors; // the connect-phase texts both clients share

inline constexpr const char* kAcceptingCanceled = "Accepting Canceled";
inline constexpr const char* kDataConnectionError = "Error creating Data Connection";
inline constexpr const char* kSocketSendAborted = "Socket send aborted";
inline constexpr const char* kTransferFailed = "Transfer failed...";
inline constexpr const char* kReplyCanceled = "Reply Canceled";
inline constexpr const char* kLineTooLong = "Reply line too long";
inline constexpr const char* kListingLineTooLong = "Listing line too long";
inline constexpr const char* kTlsThroughProxy = "TLS: not supported through a proxy (TLS=1 with Proxy)";
inline constexpr const char* kBadCommandText = "Invalid character in FTP command";

// The number of a socket error as the error event reports it, in the
// numbering the agent's log has always shown (Windows Sockets).
std::uint16_t SocketErrorNumber(QAbstractSocket::SocketError error);

// Errors that say more than "the peer closed the connection".
bool IsReportableSocketError(QAbstractSocket::SocketError error);

} // namespace ftp
