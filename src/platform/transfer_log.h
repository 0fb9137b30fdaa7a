#pragma once

#include <functional>
#include <string>

namespace platform {

// The transfer log: transfer.log beside the executable. WriteLog shows
// "Log: " + message in the status line first, then appends the message and
// CR LF to the file, opening and closing it for every line. A line that
// cannot be written raises FileError after the status line was set.
class TransferLog {
public:
    using StatusSink = std::function<void(const std::string&)>;

    explicit TransferLog(std::string path = DefaultPath());

    void setStatusSink(StatusSink sink) { statusSink_ = std::move(sink); }
    const std::string& path() const { return path_; }

    // WriteLog: the single logging routine (see above).
    void WriteLog(const std::string& message);

    // <folder of the running executable>/transfer.log
    static std::string DefaultPath();

private:
    std::string path_;
    StatusSink statusSink_;
};

} // namespace platform
