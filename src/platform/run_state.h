#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The transfer list: five parallel lists, row i of each describes one file.
struct TransferList {
    std::vector<std::string> TransferModes; // "1" ASCII, "0" binary
    std::vector<std::string> RemoteFiles;
    std::vector<std::string> LocalFiles;
    std::vector<std::string> RemoteSizes;   // download jobs
    std::vector<std::string> LocalSizes;    // upload jobs
};

// The state of one run, shared by the window, the job driver and the FTP
// event handlers. Owned by the main window; everything runs on one thread.
struct RunState {
    std::string JobFile;
    bool HideForm = false;
    bool Cancelled = false;
    bool PeerClosed = false;

    // Created at the window's first showing, released at its close.
    std::unique_ptr<TransferList> Lists;
    std::string RemoteDirectory;

    // Job values read at job load.
    bool RemoveSource = false;
    bool DialupActive = false;
    std::string DialupService;
    std::string DialupUser;
    std::string DialupPassword;

    // Progress counters shared with the progress handlers (64-bit).
    std::int64_t ExpectedSize = 0;
    std::int64_t ResumeOffset = 0;
    std::int64_t TransferredBytes = 0;
};

} // namespace platform
