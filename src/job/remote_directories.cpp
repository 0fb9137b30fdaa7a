/*
 * Remembers each remote directory as the chain of names that leads to it from the login directory
 * or the root, and brings the session back there later. While the list is built, change() moves on
 * and learns absolute names; listBuilt() closes that phase, and enter() then sends only the
 * changes needed, judged against standing_, the chain the session is in.
 */
#include "job/remote_directories.h"

#include "ftp/ftp_client.h"

#include <algorithm>

namespace job {

namespace {

bool IsAbsolute(const std::string& name)
{
    return !name.empty() && name.front() == '/';
}

bool ContinuesFrom(const std::vector<std::string>& chain, const std::vector<std::string>& start)
{
    return start.size() <= chain.size() && std::equal(start.begin(), start.end(), chain.begin());
}

} // namespace

RemoteDirectories::RemoteDirectories(ftp::FtpClient& ftp) : ftp_(ftp), dirs_(1) {}

void RemoteDirectories::change(const std::string& name)
{
    std::vector<std::string> chain;
    if (!IsAbsolute(name))
        chain = dirs_[building_].chain;
    chain.push_back(name);
    const Id target = find(chain);
    // Asked before the move, since the server can only name the directory the session is in now.
    if (target != building_)
        learn(building_);
    ftp_.ChangeRemoteDir(name);
    building_ = target;
}

RemoteDirectories::Id RemoteDirectories::find(const std::vector<std::string>& chain)
{
    for (Id id = 0; id < dirs_.size(); ++id)
        if (dirs_[id].chain == chain)
            return id;
    Directory dir;
    dir.chain = chain;
    if (chain.size() == 1 && IsAbsolute(chain.front()))
        dir.absolute = chain.front();
    dirs_.push_back(std::move(dir));
    return dirs_.size() - 1;
}

void RemoteDirectories::learn(Id id)
{
    Directory& dir = dirs_[id];
    if (!dir.hasRows || dir.absolute || pwdRefused_)
        return;
    try {
        std::string name = ftp_.RemoteWorkingDir();
        // A name that no command could carry is no help.
        if (!name.empty() && name.find('\0') == std::string::npos)
            dir.absolute = std::move(name);
    } catch (const ftp::ReplyError&) {
        // A lost connection ends the building of the list as every error
        // there does; a refusal leaves the chain to replay.
        if (!ftp_.ControlConnected())
            throw;
        pwdRefused_ = true;
    }
}

// The last directory was not left through change(), so its name is asked here, and only when rows
// lie in several directories.
void RemoteDirectories::listBuilt()
{
    const auto withRows = std::count_if(dirs_.begin(), dirs_.end(), [](const Directory& d) { return d.hasRows; });
    if (withRows > 1)
        learn(building_);
    standing_ = dirs_[building_].chain;
}

void RemoteDirectories::enter(Id id, const std::function<void()>& returnToLogin)
{
    const Directory& dir = dirs_.at(id);
    if (standing_ == dir.chain)
        return;
    if (dir.absolute) {
        changeTo(*dir.absolute, dir.chain);
        return;
    }
    // Replay without an absolute name: from {a} to {a, b} sends only b; from {c} to {a, b} needs a
    // new login and sends both.
    std::size_t from = 0;
    if (ContinuesFrom(dir.chain, standing_)) {
        from = standing_.size();
    } else if (dir.chain.empty() || !IsAbsolute(dir.chain.front())) {
        standing_.clear();
        returnToLogin();
    }
    for (std::size_t i = from; i < dir.chain.size(); ++i)
        changeTo(dir.chain[i],
                 std::vector<std::string>(dir.chain.begin(), dir.chain.begin() + static_cast<std::ptrdiff_t>(i + 1)));
}

void RemoteDirectories::changeTo(const std::string& name, std::vector<std::string> reached)
{
    // standing_ moves only after the command succeeds, so after a failure halfway enter() can
    // continue from the last step reached.
    ftp_.ChangeRemoteDir(name);
    standing_ = std::move(reached);
}

} // namespace job
