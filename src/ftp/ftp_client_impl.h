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

#include <cstdint>
#include <string>
#include <vector>

namespace ftp {

class LocalFile;

// What a transfer operation asks of FtpClient::Impl::transfer.
struct TransferPlan {
    enum class Direction { Listing, Download, Upload };

    Direction direction = Direction::Download;
    TransType transType = TransType::Retrieve;
    Command command = Command::RETR;           // LIST, RETR, STOR or APPE
    std::string line;                          // the transfer command line
    std::string restLine;                      // "REST n" before it (ResumeRetrieve), else empty
    std::string statusText;                    // reported instead of REST and RETR
    LocalFile* file = nullptr;                 // downloads and uploads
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

    // --- the data phase (transfer.cpp) ------------------------------------
    // PORT (and REST), the transfer command, the data connection and the
    // final reply, with the transaction events around the data.
    void transfer(const TransferPlan& plan);

    void fireStart();
    void fireStop();

    FtpClient& q; // the settings
    platform::Application& app;
    ClientEvents events;
    ControlConnection control;
    DataConnection data;
    ListingParser listing; // its style holds for one control connection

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
