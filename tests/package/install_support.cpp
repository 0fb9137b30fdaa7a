/*
 * Provides the stages of one agent run: a private folder tree, a launcher for the chosen user, an
 * environment, the run itself and a record of the files it opened. The RunFolders object comes
 * first and must outlive the run, since the other stages use paths below it. The installation has
 * to be in place before a launcher with an unwritable folder is asked for, because that call may
 * take the write permission away. Set-up calls that fail throw std::runtime_error, while something
 * the system cannot offer comes back as a skipReason for the test to act on.
 */
#include "install_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace installtest {

const char* UserName(User user)
{
    return user == User::Root ? "root" : "regular user";
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

namespace {

struct stat StatOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("cannot stat " + path.toStdString());
    return st;
}

void SetMode(const QString& path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        throw std::runtime_error("cannot chmod " + path.toStdString());
}

// Runs a command to its end; true when it exits 0.
bool Succeeds(const QString& program, const QStringList& arguments, std::string* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started, crashes or runs for more than two minutes counts as failed
    // too. One that is still running is killed when process is destroyed.
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output)
        *output = process.readAll().toStdString();
    return ok;
}

} // namespace

unsigned ModeOf(const QString& path)
{
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100755 becomes 0755.
    return StatOf(path).st_mode & 07777;
}

unsigned OwnerOf(const QString& path)
{
    return StatOf(path).st_uid;
}

// Creates home/ and work/ but not the prefix folder, which the install or unpack step fills.
RunFolders::RunFolders(User user, const QString& prefix) : user_(user), prefix_(prefix)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    // Others may pass through (the regular user of runs under root).
    SetMode(base(), 0755);
    makeRunnerFolder("home");
    makeRunnerFolder("work");
}

// Runs before dir_ is destroyed and deletes the tree, which needs a writable bin/. It calls chmod
// directly because SetMode throws, and a destructor must not.
RunFolders::~RunFolders()
{
    // A folder made unwritable for the run may be cleared away again.
    if (QFileInfo::exists(bin()))
        ::chmod(QFile::encodeName(bin()).constData(), 0755);
}

QString RunFolders::makeRunnerFolder(const QString& relative) const
{
    const QString path = dir_.filePath(relative);
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create " + path.toStdString());
    // Only the last folder is handed over; parents that mkpath had to create keep the tests' user
    // as owner.
    giveToRunner(path);
    return path;
}

void RunFolders::giveToRunner(const QString& path) const
{
    // The chown is tried only when root runs the tests for the regular user. It is not recursive,
    // so what a folder already holds keeps its owner.
    if (user_ == User::Regular && RunningAsRoot() &&
        ::chown(QFile::encodeName(path).constData(), kRegularId, kRegularId) != 0)
        throw std::runtime_error("cannot hand " + path.toStdString() + " to the regular user");
}

bool RunFolders::installBuild(std::string* why) const
{
    return Succeeds(QStringLiteral(CMAKE_COMMAND),
                    {"--install", QStringLiteral(AGENT_BINARY_DIR), "--prefix", prefix()}, why);
}

Launcher AsUser(User user)
{
    Launcher launcher;
    if (user == User::Root) {
        if (!RunningAsRoot())
            launcher.skipReason = "runs as root only (the tests run as a regular user)";
    } else if (RunningAsRoot()) {
        const QString id = QString::number(kRegularId);
        // Without --clear-groups the run would keep root's supplementary groups and the access
        // they give.
        launcher.prefix = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    return launcher;
}

Launcher AsUserWithUnwritableFolder(User user, const QString& folder)
{
    Launcher launcher = AsUser(user);
    if (!launcher.skipReason.empty())
        return launcher;
    if (user == User::Regular) {
        // Installed by root, the folder is root's already; the tests' own
        // user takes its own write permission away.
        if (!RunningAsRoot())
            SetMode(folder, 0555);
        return launcher;
    }
    // Root writes whatever the permission bits say: only a read-only mount
    // stops it. The mount lives in a namespace of the run's own.
    const QStringList readOnly = {"sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", folder};
    // The first form needs the right to mount; the second gains it inside a user namespace.
    // Private propagation keeps the mount from showing outside the run.
    const std::vector<QStringList> namespaces = {
        {"unshare", "--mount", "--propagation", "private", "--"},
        {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--"},
    };
    std::string said;
    for (const QStringList& ns : namespaces) {
        std::string output;
        // Tries the whole chain with the harmless command true in the agent's place, so a refused
        // mount leads to a skip and not to a failed run.
        if (Succeeds(ns.front(), ns.mid(1) + readOnly + QStringList{"true"}, &output)) {
            launcher.prefix = ns + readOnly;
            return launcher;
        }
        said += " " + output;
    }
    launcher.skipReason = "no mount namespace for a read-only folder on this system:" + said;
    return launcher;
}

QProcessEnvironment RunEnvironment(const RunFolders& folders)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TRANSFER_AGENT_LOG", "XDG_STATE_HOME",
                             "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", folders.home());
    // Qt wants a private runtime folder; it lies in home/ like the rest.
    env.insert("XDG_RUNTIME_DIR", folders.makeRunnerFolder("home/.runtime"));
    SetMode(folders.home() + "/.runtime", 0700);
    return env;
}

AgentResult RunAgent(const Launcher& launcher, const QString& agent, const QStringList& arguments,
                     const QProcessEnvironment& environment, const QString& workingDirectory, int timeoutMs)
{
    QStringList command = launcher.prefix + QStringList{agent} + arguments;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    // The first word is the program: setpriv or unshare when the launcher has a prefix, otherwise
    // the agent itself.
    process.setProgram(command.takeFirst());
    process.setArguments(command);
    process.start();
    AgentResult result;
    if (!process.waitForStarted(10000))
        throw std::runtime_error("the agent did not start");
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A run that crashed or was killed after the time limit has no exit code of its own and gets
    // -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardError = process.readAllStandardError().toStdString();
    return result;
}

OpenWatch::OpenWatch(const QStringList& files)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), files_(files), seen_(files.size(), false)
{
    if (fd_ < 0)
        throw std::runtime_error("no inotify");
    // A file that does not exist yields -1, which is kept so that watches_ stays in step with
    // files_. Such a file is not picked up if it appears later.
    for (const QString& file : files_)
        watches_.push_back(::inotify_add_watch(fd_, QFile::encodeName(file).constData(), IN_OPEN));
}

OpenWatch::~OpenWatch()
{
    ::close(fd_);
}

QStringList OpenWatch::opened()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue makes read return -1 and ends the loop.
        // Call this after the run, when its events are queued.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            for (std::size_t i = 0; i < watches_.size(); ++i)
                if (watches_[i] >= 0 && watches_[i] == event->wd && (event->mask & IN_OPEN))
                    seen_[i] = true;
            // Records vary in length: a fixed header, then len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    QStringList result;
    for (qsizetype i = 0; i < files_.size(); ++i)
        if (seen_[static_cast<std::size_t>(i)])
            result << files_[i];
    return result;
}

} // namespace installtest
