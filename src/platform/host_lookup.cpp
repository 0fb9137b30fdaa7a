/*
 * Resolves a host name with Qt's asynchronous look-up while processing the application's events,
 * until an answer, the time limit or the application's end.
 */
#include "platform/host_lookup.h"

#include "platform/deadline.h"

#include <QHostInfo>
#include <QObject>

#include <memory>

namespace platform {

HostLookup LookUpHost(Application& app, const std::string& name, int timeoutMs)
{
    struct Answer {
        bool done = false;
        QHostInfo info;
    };
    if (app.terminating())
        return {HostLookup::End::Canceled, {}};
    // The callback holds a share of Answer, so the object lives as long as the callback does.
    auto answer = std::make_shared<Answer>();
    QObject receiver; // the answer is dropped once the wait has ended
    const int id = QHostInfo::lookupHost(QString::fromStdString(name), &receiver, [answer](const QHostInfo& info) {
        answer->info = info;
        answer->done = true;
    });
    const Deadline deadline(timeoutMs);
    while (!answer->done) {
        if (app.terminating() || deadline.expired()) {
            QHostInfo::abortHostLookup(id);
            // Termination is asked again here, so it wins when the time limit has run out as well.
            return {app.terminating() ? HostLookup::End::Canceled : HostLookup::End::TimedOut, {}};
        }
        app.waitForEvents(deadline.remaining());
    }
    HostLookup result;
    // A failed look-up leaves the list empty while end stays Answered, so a caller must check
    // addresses too.
    if (answer->info.error() == QHostInfo::NoError)
        for (const QHostAddress& address : answer->info.addresses())
            if (!address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4) &&
                address != QHostAddress(QHostAddress::AnyIPv6))
                result.addresses.push_back(address);
    return result;
}

} // namespace platform
