#pragma once

// remote::Session: what the transfer driver asks of a file-transfer session, whatever its protocol.
//
// Each operation returns when it is complete and keeps the event loop
// running while it waits, as the protocol clients do. Errors leave the
// operations as the client threw them (their what() is the text the
// transfer log shows); the driver asks the session what an error means.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace remote {

class Session {
public:
    virtual ~Session() = default;

    // --- state ----------------------------------------------------------
    virtual const std::string& Host() const = 0;
    virtual bool ControlConnected() const = 0;
    // The last listing: plain files only, with their sizes and dates as
    // texts ("" where the server gave no date; only compared).
    virtual const std::vector<std::string>& ListedFileNames() const = 0;
    virtual const std::vector<std::string>& ListedFileSizes() const = 0;
    virtual const std::vector<std::string>& ListedFileDates() const = 0;
    // The last retrieve created, emptied or opened its local file.
    virtual bool LocalFileTouched() const = 0;
    // The last store had its remote file opened for writing.
    virtual bool RemoteTransferStarted() const = 0;

    // --- operations -----------------------------------------------------
    virtual void Connect() = 0;    // does nothing while connected
    virtual void Disconnect() = 0;
    virtual void AbortTransfer() = 0;
    virtual void ChangeRemoteDir(const std::string& dir) = 0;
    // The absolute name of the directory the session stands in; nullopt
    // when the server will not say and the session goes on. A lost
    // connection fails as usual.
    virtual std::optional<std::string> WorkingDirectory() = 0;
    virtual void DeleteRemoteFile(const std::string& name) = 0;
    virtual void SetTransferType(int type) = 0; // 1 text, 2 binary
    virtual void ListRemote(const std::string& mask) = 0;
    virtual void RetrieveFile(const std::string& remoteName, const std::string& localPath) = 0;
    virtual void ResumeRetrieve(const std::string& remoteName, const std::string& localPath) = 0;
    virtual void StoreFile(const std::string& localPath, const std::string& remoteName) = 0;
    virtual void ResumeStore(const std::string& localPath, const std::string& remoteName,
                             std::int64_t startPosition) = 0;

    // --- what an error of the operations above means ---------------------
    // A refused listing that means the name listed is not there.
    virtual bool IsNotListed(const std::exception& error) const = 0;
    // A refusal that says the server will not continue a partial file.
    virtual bool RefusesResume(const std::exception& error) const = 0;
};

} // namespace remote
