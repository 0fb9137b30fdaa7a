/*
 * Forwards events to the handlers set on the client, testing each one first so that an unset
 * handler is skipped. Where a handler may take over a problem, it receives a local flag that
 * starts out false and that it can set.
 */
#include "ftp/client_events.h"

#include "ftp/ftp_client.h"

namespace ftp {

void ClientEvents::status(const std::string& text, int level) const
{
    // A higher level means more detail: at ReportLevel 1, a text of level 2 is dropped.
    if (level > client_.ReportLevel || !client_.OnStatus)
        return;
    try {
        client_.OnStatus(text);
    } catch (...) {
        // Errors of the status event are ignored: a report never ends an operation.
    }
}

void ClientEvents::socketError(std::uint16_t number) const
{
    // The number 10038 is passed on with an empty text; another number, say 10060, gives "Unknown
    // Error No. 10060".
    if (client_.OnError)
        client_.OnError(number, number == 10038 ? std::string() : "Unknown Error No. " + std::to_string(number));
}

void ClientEvents::disconnected() const
{
    if (client_.OnDisconnect)
        client_.OnDisconnect();
}

bool ClientEvents::failureHandled(TransType type) const
{
    bool handled = false;
    // Without a handler the answer stays false, and ControlConnection::judge then throws its
    // ReplyError.
    if (client_.OnFailure)
        client_.OnFailure(handled, type);
    return handled;
}

bool ClientEvents::invalidHostHandled() const
{
    bool handled = false;
    if (client_.OnInvalidHost)
        client_.OnInvalidHost(handled);
    return handled;
}

void ClientEvents::authenticationNeeded() const
{
    bool handled = false;
    if (client_.OnAuthenticationNeeded)
        client_.OnAuthenticationNeeded(handled);
}

void ClientEvents::connected() const
{
    if (!client_.OnConnect)
        return;
    try {
        client_.OnConnect();
    } catch (...) {
        // Errors of the connect event are ignored: the login has succeeded.
    }
}

void ClientEvents::transactionStart() const
{
    if (client_.OnTransactionStart)
        client_.OnTransactionStart();
}

void ClientEvents::transactionStop() const
{
    if (client_.OnTransactionStop)
        client_.OnTransactionStop();
}

void ClientEvents::packetReceived() const
{
    if (client_.OnPacketRecvd)
        client_.OnPacketRecvd();
}

void ClientEvents::packetSent() const
{
    if (client_.OnPacketSent)
        client_.OnPacketSent();
}

} // namespace ftp
