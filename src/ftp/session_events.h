#pragma once

// The handlers of the FTP client's eleven events: the dialogue and errors go
// to the transfer log, disconnects set PeerClosed, transactions switch the
// animations, packets move the progress bar.

#include <cstdint>
#include <string>

#include "ftp/ftp_client.h"
#include "platform/forward.h"

namespace ftp {

class FtpSessionEvents {
public:
    FtpSessionEvents(FtpClient& client, platform::RunState& state, platform::TransferLog& log,
                     platform::AgentView& view);

    // Binds every handler below to the client's events.
    void Wire();

    void FTPStatus(const std::string& status);
    void FTPError(std::uint16_t errorNumber, const std::string& message);
    void FTPDisconnect();
    void FTPInvalidHost(bool& handled);
    void FTPTransactionStart();
    void FTPTransactionStop();
    void FTPPacketRecvd();
    void FTPPacketSent();
    void FTPAuthenticationNeeded(bool& handled);
    void FTPAuthenticationFailed(bool& handled);
    void FTPFailure(bool& handled, TransType transType);

private:
    void progress(std::int64_t counter);

    FtpClient& client_;
    platform::RunState& state_;
    platform::TransferLog& log_;
    platform::AgentView& view_;
    int lastPercent_ = -1; // the last percentage painted in this transfer
};

} // namespace ftp
