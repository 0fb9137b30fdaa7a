#pragma once

#include <exception>
#include <string>

namespace agent {

// TAppException: the class of AppException1, the handler for exceptions
// that no code caught. With an ErrorLog it
// appends a record ("User: " line when a user name is set, the date-time
// text, the message, an empty line); with ShowExcep it shows the message.
// The agent's instance has neither, so it writes and shows nothing.
class TAppException {
public:
    std::string ErrorLog;  // the file records go to; blank: none
    std::string UserName;  // the "User: " line of a record; empty: none
    bool ShowExcep = true; // whether the message is shown in a box

    // The application's handler for an exception that escaped an event handler.
    void HandleAppException(const std::exception& E) const;
};

} // namespace agent
