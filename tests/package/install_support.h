#pragma once

// What the install and package tests share: an agent in an installed
// layout (<prefix>/bin, <prefix>/share) with a private HOME, run as a
// regular user or as root, with its executable's folder made unwritable in
// a way that holds for the user in question; and a watch that tells which
// files a run opened.

#include "support/agent_sandbox.h" // ReadFileBytes, WriteFileBytes

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace installtest {

enum class User { Regular, Root };
const char* UserName(User user);

// The regular user of runs under root: the unprivileged "nobody" id.
constexpr unsigned kRegularId = 65534;

bool RunningAsRoot();

// A file's or folder's permission bits and owner.
unsigned ModeOf(const QString& path);
unsigned OwnerOf(const QString& path);

// One run's folders under a private temporary folder: prefix/ (where the
// agent is installed or unpacked), home/ (HOME), work/ (the current folder,
// holding the job file). home/ and work/ belong to the user who runs the
// agent.
class RunFolders {
public:
    // prefix: the installation's folder below the temporary one.
    explicit RunFolders(User user, const QString& prefix = QStringLiteral("prefix"));
    ~RunFolders();
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;

    User user() const { return user_; }
    QString base() const { return dir_.path(); }
    QString prefix() const { return dir_.filePath(prefix_); }
    QString bin() const { return prefix() + "/bin"; }
    QString agent() const { return bin() + "/transfer-agent"; }
    QString home() const { return dir_.filePath("home"); }
    QString work() const { return dir_.filePath("work"); }
    QString stateLog() const { return dir_.filePath("home/.local/state/transfer-agent/transfer.log"); }

    // A new folder (with its parents) that the runner may write.
    QString makeRunnerFolder(const QString& relative) const;
    // Hands a path to the user who runs the agent (a no-op unless root runs
    // the tests for a regular user).
    void giveToRunner(const QString& path) const;

    // Installs the build into prefix/ (cmake --install); false with *why.
    bool installBuild(std::string* why) const;

private:
    User user_;
    QTemporaryDir dir_;
    QString prefix_;
};

// How a run is started: a program prefix (for example setpriv) or none.
struct Launcher {
    QStringList prefix;
    std::string skipReason; // non-empty: this system cannot do it
};

// Runs as the given user with the folder left as it is.
Launcher AsUser(User user);
// Runs as the given user with the folder unwritable for that user: for the
// regular user by its permission bits (the folder belongs to root, or to
// the user with mode 0555); for root, whom permission bits do not stop, by
// a read-only bind mount in a private mount namespace (set up with
// unshare(1), with or without a user namespace). skipReason says why not,
// where the system allows neither.
// The folder's mode is restored when the RunFolders go.
Launcher AsUserWithUnwritableFolder(User user, const QString& folder);

struct AgentResult {
    bool finished = false; // false: killed after the time limit
    int exitCode = -1;
    std::string standardError;
};

// The environment of a run: offscreen, HOME and the XDG folders inside
// home/, no display, no TRANSFER_AGENT_LOG, no XDG_STATE_HOME.
QProcessEnvironment RunEnvironment(const RunFolders& folders);

AgentResult RunAgent(const Launcher& launcher, const QString& agent, const QStringList& arguments,
                     const QProcessEnvironment& environment, const QString& workingDirectory,
                     int timeoutMs = 60000);

// Records which of the given files are opened from now on (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const QStringList& files);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // The files opened since the watch began, in the order given.
    QStringList opened();

private:
    int fd_ = -1;
    QStringList files_;
    std::vector<int> watches_;
    std::vector<bool> seen_;
};

} // namespace installtest
