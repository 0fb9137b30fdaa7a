#pragma once

#include <exception>
#include <string>

namespace agent {

// The handler for exceptions that no code caught. With an ErrorLog it
// appends a record ("User: " line when a user name is set, the date-time
// text, the message, an empty line); with ShowExcep it shows the message.
// The agent's instance has neither, so it writes and shows nothing.
class TAppException {
public:
    std::string ErrorLog;
    std::string UserName;
    bool ShowExcep = true;

    void HandleAppException(const std::exception& E) const;
};

} // namespace agent
