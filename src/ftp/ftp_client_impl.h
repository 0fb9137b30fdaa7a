#pragma once

// FtpClient::Impl: the client's private state, shared by the files that make up the client.
//
// The parts it sequences and what its operations leave for the state
// queries. Not for use outside src/ftp.

#include "ftp/client_events.h"
#include "ftp/control_connection.h"
#include "ftp/data_connection.h"
#include "ftp/errors.h"
#include "ftp/ftp_client.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/stall_watch.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ftp {

// What a transfer operation asks of FtpClient::Impl::transfer.
struct TransferPlan {
    enum class Direction { Listing, Download, Upload };

    Direction direction = Direction::Download;
    TransType transType = TransType::Retrieve;
    Command command = Command::RETR;           // LIST, RETR, STOR or APPE
    std::string line;                          // the transfer command line
    std::string restLine;                      // "REST n" before it (ResumeRetrieve), else empty
    std::string statusText;                    // reported instead of REST and RETR
    bool text = false;                         // line ends converted (TYPE A)
    LocalFile* source = nullptr;               // uploads: the local file, open
    // Downloads: the local file, opened once the server agreed to send.
    std::string target;
    LocalFile::Mode targetMode = LocalFile::Mode::CreateTruncate;
    std::string mask;                          // listings
    const char* sendFailure = kTransferFailed; // uploads
};

struct FtpClient::Impl {
    Impl(FtpClient& owner, platform::Application& application);

    // --- the operations (ftp_client.cpp) ----------------------------------
    void connect();
    void disconnect();
    void abortTransfer();
    // The release at the close: the sockets are closed once more, whatever
    // state they were in.
    void release();

    // RetrieveFile (mode CreateTruncate) and ResumeRetrieve (Append).
    void download(const std::string& remoteName, const std::string& localPath, LocalFile::Mode mode);
    // StoreFile (STOR) and ResumeStore (APPE).
    void upload(Command command, const std::string& localPath, const std::string& remoteName,
                std::int64_t startPosition, const char* sendFailure);

    // --- the data phase (transfer.cpp) ------------------------------------
    // PORT (and REST), the transfer command, the data connection and the
    // final reply, with the transaction events around the data.
    void transfer(const TransferPlan& plan);

    void fireStart();
    void fireStop();

    FtpClient& q; // the settings
    platform::Application& app;
    ClientEvents events;
    StallWatch stall; // every wait of the control and the data connection
    ControlConnection control;
    DataConnection data;
    ListingParser listing; // its style holds for one control connection
    bool textType = false; // TYPE A was set on this control connection
    // Where a text transfer's line ends are converted: room for one upload
    // read (half the data connection's, doubled by the conversion) or one
    // received chunk and a held-back CR.
    std::array<char, 2 * kChunkSize + 1> textBuffer{};

    // --- what the last operations left -------------------------------------
    bool startFired = false; // the transfer's transaction start has fired
    bool stopFired = false;  // ... and its stop
    bool localTouched = false;
    bool remoteStarted = false;
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    std::vector<std::string> dates;
    std::int64_t received = 0;
    std::int64_t sent = 0;

private:
    struct Run; // one transfer's side of the data connection's events
    ControlConnection::WaitHook pollData();
    void moveData(const TransferPlan& plan, Run& run);
};

} // namespace ftp
