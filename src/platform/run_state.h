#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The transfer list: five parallel lists, row i of each describes one file.
struct TransferList {
    std::vector<std::string> TransferModes; // "1" ASCII, "0" binary
    std::vector<std::string> RemoteFiles;   // the remote name of each file
    std::vector<std::string> LocalFiles;    // the local path of each file
    std::vector<std::string> RemoteSizes;   // download jobs: the size text of the listing
    std::vector<std::string> LocalSizes;    // upload jobs: the local file's size
};

// The state of one run, shared by the window, the job driver and the FTP
// event handlers. Owned by the main window; everything runs on one thread.
struct RunState {
    std::string JobFile;     // the first argument, byte for byte; empty without one
    bool HideForm = false;   // the job's FTP HideForm, read at the first show
    bool Cancelled = false;  // the cancel flag; set also around the run's own disconnect
    bool PeerClosed = false; // a disconnect came while Cancelled was false: the connection was lost

    // Created at the window's first showing, released at its close.
    std::unique_ptr<TransferList> Lists;
    std::string RemoteDirectory; // the remote folder the last entry named (rows keep their own)

    // Job values read at job load.
    bool RemoveSource = false;
    bool DialupActive = false;
    std::string DialupService;
    std::string DialupUser;
    std::string DialupPassword;

    // Progress counters shared with the progress handlers (64-bit).
    std::int64_t ExpectedSize = 0;     // the size of the file in transfer; 0: no progress shown
    std::int64_t ResumeOffset = 0;     // where a resumed transfer starts in the file
    std::int64_t TransferredBytes = 0; // the file's bytes done, as the bar last showed them
};

} // namespace platform
