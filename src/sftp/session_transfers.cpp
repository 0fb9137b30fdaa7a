/*
 * Moves file data between local disk and server in blocks, through one buffer that both directions
 * share. Each transfer takes the Busy scope, opens both files, and runs its loop inside dataPhase,
 * which fires the start and stop events and resets the counters. In the loop, EAGAIN leads to
 * waitSocket and another try, and judge ends the transfer on an error. The remote handle is closed
 * after the stop event.
 */
#include "sftp/session_impl.h"

#include "platform/file_error.h"
#include "platform/local_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sftp {

// Allocated on first use and then kept for later transfers. Sharing is possible because Busy lets
// only one operation run at a time.
char* SftpSession::Impl::block()
{
    if (buffer.empty())
        buffer.resize(std::max(kReadBlock, kWriteBlock));
    return buffer.data();
}

std::size_t SftpSession::Impl::readBlockFor(LIBSSH2_SFTP_HANDLE* handle, const std::string& path, std::int64_t offset)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    const int rc = run([&] { return libssh2_sftp_fstat_ex(handle, &attributes, 0); });
    judge(rc, "stat", path);
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
        return kReadBlock;
    const auto left = static_cast<std::int64_t>(attributes.filesize) - offset;
    constexpr std::int64_t kSmallest = 8192;
    // With 100000 bytes left the size is 25001, so four reads ahead just cover the rest. 10000
    // left gives 2501, raised to 8192; an offset past the end gives 8192 too, and large files stop
    // at kReadBlock.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(left / 4 + 1, kSmallest, kReadBlock));
}

void SftpSession::Impl::download(const std::string& remoteName, const std::string& localPath, bool resume)
{
    Busy busyScope(*this);
    localTouched = false;
    requireConnected();
    const std::string path = remotePath(remoteName);
    const std::string local = localPath.empty() ? platform::LastComponent(remoteName) : localPath;
    std::optional<platform::LocalFile> file;
    std::int64_t offset = 0;
    // Resuming needs the local file first, because its size is the offset to go on from: 1000
    // bytes on disk make the remote read start at byte 1000.
    if (resume) {
        file.emplace(local, platform::LocalFile::Mode::Append);
        localTouched = true;
        offset = file->size();
    }
    OpenHandle remote(*this,
                      open(path, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE,
                           "open " + path + " for reading" + (resume ? " from " + std::to_string(offset) : "")),
                      path);
    // The local file is created or emptied only once the server has
    // opened the remote one.
    if (!resume) {
        file.emplace(local, platform::LocalFile::Mode::CreateTruncate);
        localTouched = true;
    }
    libssh2_sftp_seek64(remote.handle, static_cast<libssh2_uint64_t>(offset));
    const std::size_t readSize = readBlockFor(remote.handle, path, offset);
    char* data = block();
    dataPhase([&] {
        for (;;) {
            const ssize_t n = libssh2_sftp_read(remote.handle, data, readSize);
            if (n == LIBSSH2_ERROR_EAGAIN) {
                waitSocket();
                continue;
            }
            progressed();
            judge(n, "read", path);
            if (n == 0)
                break;
            file->writeAll(data, static_cast<std::size_t>(n));
            received += n;
            if (q.OnPacketRecvd)
                q.OnPacketRecvd();
            // Needed besides the check in waitSocket: while data keeps coming, reads may succeed
            // without a single wait.
            checkAborted();
        }
    });
    status("SFTP: received " + std::to_string(received) + " bytes");
    remote.close();
    file->close();
}

void SftpSession::Impl::upload(const std::string& localPath, const std::string& remoteName, std::optional<std::int64_t> start)
{
    Busy busyScope(*this);
    remoteStarted = false;
    requireConnected();
    if (start && *start < 0)
        throw platform::FileError(EINVAL);
    platform::LocalFile file(localPath, platform::LocalFile::Mode::Read);
    const std::string path = remotePath(remoteName.empty() ? platform::LastComponent(localPath) : remoteName);
    // A start offset leaves out the truncation, which would wipe the remote bytes that the upload
    // is to continue after.
    const unsigned long flags =
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (start ? 0UL : static_cast<unsigned long>(LIBSSH2_FXF_TRUNC));
    OpenHandle remote(*this,
                      open(path, flags, LIBSSH2_SFTP_OPENFILE,
                           "open " + path + " for writing" + (start ? " at " + std::to_string(*start) : "")),
                      path);
    remoteStarted = true;
    // Both files move to the same offset, so each local byte lands at its own position in the
    // remote file.
    if (start) {
        file.seek(*start);
        libssh2_sftp_seek64(remote.handle, static_cast<libssh2_uint64_t>(*start));
    }
    char* data = block();
    // data[begin, end) is sent or waiting to be sent and not yet
    // acknowledged; libssh2 remembers how much of it is on the wire.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool endOfFile = false;
    dataPhase([&] {
        for (;;) {
            // With begin at 524288 and end at 1048576, half the block is acknowledged: the other
            // half moves to the front and up to 524288 new bytes follow it. The unacknowledged
            // bytes keep their content and order, which libssh2 needs when the write is repeated.
            if (!endOfFile && end - begin <= kWriteBlock / 2) {
                if (begin > 0) {
                    std::memmove(data, data + begin, end - begin);
                    end -= begin;
                    begin = 0;
                }
                // A short read is not the end of the file; only a read of 0 bytes is.
                while (!endOfFile && end < kWriteBlock) {
                    const std::size_t n = file.read(data + end, kWriteBlock - end);
                    endOfFile = n == 0;
                    end += n;
                }
            }
            // An empty block is refilled above unless the file has ended, so this means that
            // everything has been read and acknowledged.
            if (begin == end)
                break;
            const ssize_t n = libssh2_sftp_write(remote.handle, data + begin, end - begin);
            if (n == LIBSSH2_ERROR_EAGAIN) {
                waitSocket();
                continue;
            }
            progressed();
            judge(n, "write", path);
            // n counts acknowledged bytes, not bytes handed over, so sent never runs ahead of the
            // server.
            begin += static_cast<std::size_t>(n);
            sent += n;
            if (n > 0 && q.OnPacketSent)
                q.OnPacketSent();
            checkAborted();
        }
    });
    status("SFTP: sent " + std::to_string(sent) + " bytes");
    // Closing here lets an error from the server reach the caller; the destructor would swallow
    // it.
    remote.close();
}

} // namespace sftp
