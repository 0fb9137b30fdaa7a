#pragma once

#include <functional>
#include <string>

namespace platform {

// What decides where transfer.log lies.
struct LogPlaceFacts {
    std::string executableDir;          // folder of the running executable
    bool executableDirWritable = false; // this process may create files there
    // The executable is installed: it lies in <prefix>/bin beside
    // <prefix>/share/transfer-agent, where a package put it.
    bool installedLayout = false;
    std::string explicitPath;           // TRANSFER_AGENT_LOG; empty when unset
    std::string stateHome;              // XDG_STATE_HOME; empty when unset
    std::string home;                   // the user's home folder
    std::string currentDir;             // against which a relative explicit path counts
};

struct LogPlace {
    std::string path;
    // The folder is the agent's state folder, made when it is missing.
    std::string folderToCreate;
};

// The rule, in this order: TRANSFER_AGENT_LOG names the file; else
// transfer.log beside the executable when its folder is writable and not an
// installation's bin folder (a copy in a folder of its own: an installed
// agent run by root must not write into /usr/bin); else
// <state home>/transfer-agent/transfer.log, where
// the state home is XDG_STATE_HOME when that is an absolute path, else
// ~/.local/state. With no home folder either, the path stays beside the
// executable, where writing then fails.
LogPlace ChooseLogPlace(const LogPlaceFacts& facts);

// The facts of this process: its executable's folder (the kernel's answer
// for writing there, so a read-only mount or an immutable folder counts as
// unwritable also for root), its environment and its user's home folder.
LogPlaceFacts CurrentLogPlaceFacts();

// The transfer log. WriteLog shows "Log: " + message in the status line
// first, then appends the message and CR LF to the file, opening and closing
// it for every line. A line that cannot be written raises FileError after
// the status line was set.
class TransferLog {
public:
    using StatusSink = std::function<void(const std::string&)>;

    explicit TransferLog(std::string path = DefaultPath());

    void setStatusSink(StatusSink sink) { statusSink_ = std::move(sink); }
    const std::string& path() const { return path_; }

    // WriteLog: the single logging routine (see above).
    void WriteLog(const std::string& message);

    // Where this process logs: ChooseLogPlace over CurrentLogPlaceFacts. The
    // agent asks once, when it starts, so that every line of a run goes to
    // one file. A chosen state folder that is missing is created here
    // (mode 0700, with its parents); when that fails, the lines fail as any
    // unwritable log does.
    static std::string DefaultPath();

private:
    std::string path_;
    StatusSink statusSink_;
};

} // namespace platform
