#pragma once

// LookUpHost: a name look-up that waits by processing events, bounded by a
// time limit and ended by the application's end.

#include "platform/application.h"

#include <QHostAddress>

#include <string>
#include <vector>

namespace platform {

struct HostLookup {
    enum class End { Answered, Canceled, TimedOut };
    End end = End::Answered;
    // The usable addresses of the answer in its order (none for a name that
    // does not resolve); never the null or the any address.
    std::vector<QHostAddress> addresses;
};

// No look-up is started once the application is ending (Canceled); an
// abandoned look-up is aborted and its answer dropped.
HostLookup LookUpHost(Application& app, const std::string& name, int timeoutMs);

} // namespace platform
