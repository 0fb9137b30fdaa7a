/*
 * Sends single SFTP requests and turns their answers into results or errors. The public operations
 * here first take a Busy scope and call requireConnected, then build on the helpers: remotePath
 * makes the name, run or runPointer repeats the libssh2 call until it is done, and judge sorts the
 * outcome. A status from the server leaves the session open, while another failure closes it.
 * Opened handles are kept in the handles list, which teardown and OpenHandle both rely on to
 * release each one once.
 */
#include "sftp/session_impl.h"

#include "platform/text.h"
#include "sftp/status_text.h"

#include <algorithm>

namespace sftp {

// Counts and lengths are also passed in as rc, so zero and above is success. For a protocol error
// the real reason is the SFTP status, such as 2 for a missing file, which is logged, kept in
// lastStatus and thrown with the path.
void SftpSession::Impl::judge(long long rc, const char* request, const std::string& path)
{
    if (rc >= 0) {
        lastStatus = 0;
        return;
    }
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
        const int code = static_cast<int>(libssh2_sftp_last_error(sftp));
        lastStatus = code;
        status("SFTP: status " + std::to_string(code) + " " + StatusText(code));
        throw SftpError(SftpError::Kind::Status, StatusMessage(code, path), code, request);
    }
    // The message is fetched as an argument, before lost tears down the session that holds it.
    lost(libraryMessage());
}

std::string SftpSession::Impl::remotePath(const std::string& name) const
{
    if (name.empty())
        return cwd;
    if (name.front() == '/')
        return name;
    // With cwd "/data", "a.txt" gives "/data/a.txt"; with cwd "/" it gives "/a.txt". An empty cwd
    // leaves the name relative, for the server to resolve.
    return cwd.empty() || cwd.back() == '/' ? cwd + name : cwd + "/" + name;
}

std::string SftpSession::Impl::realPath(const std::string& path)
{
    status("SFTP: realpath " + path);
    char target[kNameBuffer];
    const int rc = run([&] {
        return libssh2_sftp_symlink_ex(sftp, path.data(), static_cast<unsigned int>(path.size()), target,
                                       sizeof target - 1, LIBSSH2_SFTP_REALPATH);
    });
    // On success rc is the length of the resolved path. judge has to come first, since a negative
    // rc would turn into a huge length below.
    judge(rc, "realpath", path);
    ok();
    return std::string(target, static_cast<std::size_t>(rc));
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> SftpSession::Impl::statPath(const std::string& path, bool mayFail)
{
    status("SFTP: stat " + path);
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    const int rc = run([&] {
        return libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned int>(path.size()),
                                    LIBSSH2_SFTP_STAT, &attributes);
    });
    try {
        judge(rc, "stat", path);
    } catch (const SftpError& e) {
        // Only a status from the server may be forgiven; a lost connection has already closed the
        // session and must reach the caller.
        if (mayFail && e.kind() == SftpError::Kind::Status)
            return std::nullopt;
        throw;
    }
    ok();
    return attributes;
}

LIBSSH2_SFTP_HANDLE* SftpSession::Impl::open(const std::string& path, unsigned long flags, int type, const std::string& shown)
{
    status("SFTP: " + shown);
    auto* handle = runPointer([&] {
        return libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned int>(path.size()), flags,
                                    LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP |
                                        LIBSSH2_SFTP_S_IROTH,
                                    type);
    });
    if (!handle)
        judge(libssh2_session_last_errno(session), type == LIBSSH2_SFTP_OPENDIR ? "opendir" : "open", path);
    // From here teardown can release the handle if the session ends before its owner closes it.
    handles.push_back(handle);
    ok();
    return handle;
}

// teardown empties the list, so this tells OpenHandle's destructor not to close a handle that is
// already released.
bool SftpSession::Impl::isOpen(LIBSSH2_SFTP_HANDLE* handle) const
{
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

void SftpSession::Impl::close(LIBSSH2_SFTP_HANDLE* handle, const std::string& path)
{
    status("SFTP: close " + path);
    const int rc = run([&] { return libssh2_sftp_close_handle(handle); });
    // libssh2 has released the handle whatever the answer was.
    handles.erase(std::find(handles.begin(), handles.end(), handle));
    // judge may end in teardown, which closes what is still listed, so the handle must be off the
    // list before this call.
    judge(rc, "close", path);
    ok();
}

void SftpSession::Impl::listRemote(const std::string& maskArgument)
{
    Busy busyScope(*this);
    requireConnected();
    names.clear();
    sizes.clear();
    dates.clear();
    const std::string mask = std::string(platform::TrimSpacesAndTabs(maskArgument));
    const std::string folder = cwd;
    OpenHandle dir(*this, open(folder, 0, LIBSSH2_SFTP_OPENDIR, "opendir " + folder), folder);
    dataPhase([&] {
        char name[kNameBuffer];
        // A positive n is the length of one entry's name and 0 is the end of the folder. An error
        // or abort midway leaves the entries found so far in the lists.
        for (;;) {
            LIBSSH2_SFTP_ATTRIBUTES attributes {};
            const int n = libssh2_sftp_readdir_ex(dir.handle, name, sizeof name, nullptr, 0, &attributes);
            if (n == LIBSSH2_ERROR_EAGAIN) {
                waitSocket();
                continue;
            }
            progressed();
            judge(n, "readdir", folder);
            if (n == 0)
                break;
            const std::string entry(name, static_cast<std::size_t>(n));
            if (platform::MatchesMaskList(entry, mask))
                addListed(entry, attributes);
            checkAborted();
        }
    });
    status("SFTP: listed " + std::to_string(names.size()) + " files");
    dir.close();
}

// The three lists stay parallel: one entry adds one element to each, with "0" or an empty string
// for a size or time the server did not send. Without permissions the kind of entry is unknown, so
// it is left out.
void SftpSession::Impl::addListed(const std::string& entry, LIBSSH2_SFTP_ATTRIBUTES attributes)
{
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
        return;
    if (LIBSSH2_SFTP_S_ISLNK(attributes.permissions)) {
        // statPath follows the link, so size and time are the target's. A link whose target cannot
        // be read is skipped and does not end the listing.
        const auto target = statPath(remotePath(entry), true);
        if (!target || !(target->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
            return;
        attributes = *target;
    }
    if (!LIBSSH2_SFTP_S_ISREG(attributes.permissions))
        return;
    names.push_back(entry);
    sizes.push_back(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE ? std::to_string(attributes.filesize) : "0");
    dates.push_back(attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME ? std::to_string(attributes.mtime) : "");
}

void SftpSession::Impl::changeDir(const std::string& dir)
{
    Busy busyScope(*this);
    requireConnected();
    const std::string resolved = realPath(remotePath(std::string(platform::TrimSpacesAndTabs(dir))));
    const auto attributes = statPath(resolved, false);
    // A server that sends no permissions gets the benefit of the doubt. The status is set by hand
    // because the stat itself succeeded.
    if ((attributes->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(attributes->permissions)) {
        lastStatus = LIBSSH2_FX_NOT_A_DIRECTORY;
        status("SFTP: " + resolved + " is not a directory");
        throw SftpError(SftpError::Kind::Status, StatusMessage(LIBSSH2_FX_NOT_A_DIRECTORY, resolved),
                        LIBSSH2_FX_NOT_A_DIRECTORY, "stat");
    }
    // Assigned only after both requests passed, so a failed change keeps the old folder.
    cwd = resolved;
    status("SFTP: working directory " + cwd);
}

void SftpSession::Impl::deleteFile(const std::string& name)
{
    Busy busyScope(*this);
    requireConnected();
    const std::string path = remotePath(name);
    status("SFTP: remove " + path);
    const int rc = run([&] {
        return libssh2_sftp_unlink_ex(sftp, path.data(), static_cast<unsigned int>(path.size()));
    });
    judge(rc, "remove", path);
    ok();
}

} // namespace sftp
