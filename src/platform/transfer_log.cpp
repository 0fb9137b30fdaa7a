#include "platform/transfer_log.h"

#include "platform/file_io.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

std::string Join(std::string folder, const std::string& name)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + name;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = Environment("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    return home;
}

std::string CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// mkdir -p with mode 0700 for each folder it makes; existing ones stay as they are.
void CreateFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

// <prefix>/bin with <prefix>/share/transfer-agent beside it.
bool IsInstalledLayout(const std::string& executableDir)
{
    std::string dir = executableDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos || dir.compare(slash + 1, std::string::npos, "bin") != 0)
        return false;
    struct stat st {};
    const std::string share = dir.substr(0, slash + 1) + "share/transfer-agent";
    return ::stat(share.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

LogPlace ChooseLogPlace(const LogPlaceFacts& facts)
{
    if (!facts.explicitPath.empty()) {
        if (IsAbsolute(facts.explicitPath) || facts.currentDir.empty())
            return {facts.explicitPath, {}};
        return {Join(facts.currentDir, facts.explicitPath), {}};
    }
    const std::string beside = Join(facts.executableDir, "transfer.log");
    if (facts.executableDirWritable && !facts.installedLayout)
        return {beside, {}};
    if (!IsAbsolute(facts.stateHome) && !IsAbsolute(facts.home))
        return {beside, {}}; // no state folder to be found: the lines fail as they would beside
    const std::string stateHome =
        IsAbsolute(facts.stateHome) ? facts.stateHome : Join(facts.home, ".local/state");
    const std::string folder = Join(stateHome, "transfer-agent");
    return {Join(folder, "transfer.log"), folder};
}

LogPlaceFacts CurrentLogPlaceFacts()
{
    LogPlaceFacts facts;
    facts.executableDir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    // The effective user's rights as the kernel judges them: permission
    // bits and ACLs, but also read-only mounts and the immutable flag,
    // which hold for root as well.
    facts.executableDirWritable =
        ::faccessat(AT_FDCWD, facts.executableDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    facts.installedLayout = IsInstalledLayout(facts.executableDir);
    facts.explicitPath = Environment("TRANSFER_AGENT_LOG");
    facts.stateHome = Environment("XDG_STATE_HOME");
    facts.home = HomeFolder();
    if (!facts.explicitPath.empty() && !IsAbsolute(facts.explicitPath))
        facts.currentDir = CurrentFolder();
    return facts;
}

TransferLog::TransferLog(std::string path) : path_(std::move(path)) {}

std::string TransferLog::DefaultPath()
{
    const LogPlace place = ChooseLogPlace(CurrentLogPlaceFacts());
    if (!place.folderToCreate.empty())
        CreateFolders(place.folderToCreate);
    return place.path;
}

void TransferLog::WriteLog(const std::string& message)
{
    if (statusSink_)
        statusSink_("Log: " + message);

    // One open, one write and one close per line: every line is on disk
    // when this returns, and readers may follow the file meanwhile.
    std::string line;
    line.reserve(message.size() + 2);
    line.append(message).append("\r\n");
    AppendToFile(path_, line);
}

} // namespace platform
