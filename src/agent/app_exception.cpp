/*
 * Turns an exception into a text record appended to a log file, a message box, or both, each
 * switched by its own field.
 */
#include "agent/app_exception.h"

#include "platform/date_time_text.h"
#include "platform/file_io.h"
#include "platform/message_box.h"


namespace agent {

namespace {

bool isSpaceOrControl(char c)
{
    // The cast keeps bytes above 127 from comparing as negative, and so as blank, where char is
    // signed.
    return static_cast<unsigned char>(c) <= ' ';
}

bool blank(const std::string& s)
{
    for (char c : s)
        if (!isSpaceOrControl(c))
            return false;
    return true;
}

} // namespace

void TAppException::HandleAppException(const std::exception& E) const
{
    if (!blank(ErrorLog)) {
        std::string record;
        if (!UserName.empty())
            record += "User: " + UserName + "\r\n";
        record += platform::DateTimeText() + "\r\n";
        record += std::string(E.what()) + "\r\n";
        record += "\r\n";
        platform::AppendToFile(ErrorLog, record);
    }
    if (ShowExcep)
        platform::ShowMessageBox(E.what(), platform::MessageBoxKind::Error, platform::MessageBoxButton::Ok);
}

} // namespace agent
