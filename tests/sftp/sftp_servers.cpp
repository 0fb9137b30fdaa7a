/*
 * Sets up real SSH servers as child processes and makes the keys and known_hosts lines that
 * clients need to reach them. Each server constructor fills a temporary folder, starts its process
 * and returns only once the process has announced its port; otherwise it throws with the server's
 * own output. External programs go through one helper that turns a failure into an exception. When
 * run as root, the sshd part also creates a system account, under a lock shared between test
 * processes, and deletes it after sshd has stopped.
 */
#include "sftp_servers.h"

#include "support/agent_sandbox.h"
#include "support/child_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sftptest {

namespace {

// Used for each wait on its own, so Run may take this long to start a program and as long again to
// see it end.
constexpr int kStartTimeoutMs = 30000;
constexpr const char* kSshd = "/usr/sbin/sshd";       // sshd re-executes itself: an absolute path
constexpr const char* kAccountPrefix = "sftpt";       // throwaway accounts: sftpt<pid of the test>
constexpr const char* kAccountLock = "/run/lock/transfer-agent-sftp-tests.lock";

// Runs a program to its end; its standard output, or an error with what it
// said on failure.
std::string Run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("cannot start " + program.toStdString());
    if (!input.isEmpty())
        process.write(input);
    // Ends the program's input; without this, one that reads to end of file, as chpasswd does,
    // would keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(kStartTimeoutMs);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

// The alphabet has no l, o, I, O, 0 or 1, which are easily confused, and no colon or line break,
// which would break the "user:password" line for chpasswd. The -1 leaves out the string's closing
// null.
std::string RandomText(int length)
{
    static const char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text;
    for (int i = 0; i < length; ++i)
        text += kChars[QRandomGenerator::system()->bounded(static_cast<int>(sizeof kChars - 1))];
    return text;
}

// Serialises the account changes of test processes that run side by side.
class AccountLock {
public:
    // Waits until no other holder is left. Each object opens the file anew, so a second lock in
    // the same process would wait for the first as well; RemoveStaleAccounts therefore takes none
    // and relies on its caller's. O_CLOEXEC keeps the descriptor out of the programs run
    // meanwhile, where a copy would hold the lock on.
    AccountLock() : fd_(::open(kAccountLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor releases the lock; the file itself stays for the next process.
    ~AccountLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

private:
    int fd_;
};

// Accounts left by test processes that ended without their clean-up.
void RemoveStaleAccounts()
{
    QFile passwd("/etc/passwd");
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        const QByteArray name = line.left(line.indexOf(':'));
        if (!name.startsWith(kAccountPrefix))
            continue;
        bool ok = false;
        // For "sftpt4711" this gives 4711. A name with anything but digits after the prefix fails
        // the conversion and is left alone.
        const long pid = name.mid(static_cast<qsizetype>(std::strlen(kAccountPrefix))).toLong(&ok);
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH means it
        // is gone; EPERM would mean that it runs under another user, so its account must stay.
        if (ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            try {
                // A leftover that cannot be removed must not fail the test that happens to find
                // it.
                Run("userdel", {QString::fromUtf8(name)});
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace

// The public half lands beside the private one with ".pub" added. The name must be new in the
// folder, because ssh-keygen asks before it overwrites a key.
KeyPair MakeKey(const QString& folder, const QString& name, const std::string& passphrase)
{
    const QString path = QDir(folder).filePath(name);
    Run("ssh-keygen", {"-q", "-t", "ed25519", "-C", "sftp-test", "-N", QString::fromStdString(passphrase), "-f", path});
    return KeyPair{path.toStdString(), (path + ".pub").toStdString(), passphrase};
}

std::string Fingerprint(const std::string& publicKeyPath)
{
    // The output reads like "256 SHA256:... comment (ED25519)", so the second field is the
    // fingerprint.
    const auto fields = QString::fromStdString(
                            Run("ssh-keygen", {"-l", "-E", "sha256", "-f", QString::fromStdString(publicKeyPath)}))
                            .split(' ');
    if (fields.size() < 2)
        throw std::runtime_error("ssh-keygen printed no fingerprint");
    return fields[1].toStdString();
}

// Trims the file's final line break, so callers add their own when they join lines.
std::string PublicKeyLine(const std::string& publicKeyPath)
{
    return QString::fromStdString(testsupport::ReadFileBytes(QString::fromStdString(publicKeyPath)))
        .trimmed()
        .toStdString();
}

std::string KnownHostsLine(const std::string& host, int port, const std::string& publicKeyPath, bool hashed)
{
    // Only the key type and the key itself are used; the comment field is dropped.
    const auto fields = QString::fromStdString(PublicKeyLine(publicKeyPath)).split(' ');
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    std::string line = name + " " + fields.value(0).toStdString() + " " + fields.value(1).toStdString() + "\n";
    if (!hashed)
        return line;
    QTemporaryDir dir;
    const QString file = dir.filePath("known_hosts");
    testsupport::WriteFileBytes(file, line);
    // ssh-keygen -H rewrites the file in place, so the hashed line is read back from the same
    // path. It also leaves an unhashed ".old" copy, which goes with the temporary folder.
    Run("ssh-keygen", {"-q", "-H", "-f", file});
    return testsupport::ReadFileBytes(file);
}

// --- Sshd -------------------------------------------------------------------

Sshd::Sshd()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for sshd");
    // sshd and the account read keys and folders below it.
    ::chmod(dir_.path().toLocal8Bit().constData(), 0755);
    QDir(dir_.path()).mkpath("home");
    QDir(dir_.path()).mkpath("scratch");

    if (::geteuid() == 0) {
        createAccount();
    } else {
        // Without root, sshd can only log in the user it runs as. The password stays empty, so
        // passwordLogin() is false and tests have to use a key. The getpwuid record is static
        // storage, hence the copies.
        const passwd* me = ::getpwuid(::getuid());
        if (!me)
            throw std::runtime_error("no account for the current user");
        user_ = me->pw_name;
        uid_ = me->pw_uid;
        gid_ = me->pw_gid;
    }

    Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_.filePath("host_ed25519")});
    hostPublicKey_ = dir_.filePath("host_ed25519.pub").toStdString();
    key_ = MakeKey(scratch(), "client_key");
    passphraseKey_ = MakeKey(scratch(), "client_key_pp", "pass phrase 7");
    testsupport::WriteFileBytes(dir_.filePath("authorized_keys"),
                                PublicKeyLine(key_.publicKey) + "\n" + PublicKeyLine(passphraseKey_.publicKey) + "\n");
    ::chmod(dir_.filePath("authorized_keys").toLocal8Bit().constData(), 0644);

    // The privilege-separation folder that sshd insists on.
    if (::geteuid() == 0 && !QDir("/run/sshd").exists())
        ::mkdir("/run/sshd", 0755);

    // Binding to ::1 on any port shows whether the machine has an IPv6 loopback; the configuration
    // names that address only if it does.
    QTcpServer probe6;
    ipv6_ = probe6.listen(QHostAddress::LocalHostIPv6, 0);
    probe6.close();
    // Another process can take the port between FreePort and sshd's own bind, so a failed start is
    // tried again with a new port, up to five times.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = testsupport::FreePort();
        const std::string config = "Port " + std::to_string(port_) +
                                   "\n"
                                   "ListenAddress 127.0.0.1\n" + (ipv6_ ? "ListenAddress [::1]\n" : "") +
                                   "HostKey " + dir_.filePath("host_ed25519").toStdString() +
                                   "\n"
                                   "PidFile none\n"
                                   "UsePAM no\n"
                                   "PasswordAuthentication yes\n"
                                   "PermitEmptyPasswords no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PubkeyAuthentication yes\n"
                                   "AuthorizedKeysFile " + dir_.filePath("authorized_keys").toStdString() +
                                   "\n"
                                   "StrictModes no\n"
                                   "AllowUsers " + user_ +
                                   "\n"
                                   "Subsystem sftp internal-sftp\n"
                                   "LogLevel DEBUG1\n";
        testsupport::WriteFileBytes(dir_.filePath("sshd_config"), config);
        auto process = std::make_unique<QProcess>();
        // With -e sshd logs to standard error, and this file is truncated at each start, so log()
        // never shows a line from an earlier attempt. With -D it stays in the foreground, which
        // keeps the QProcess tied to the server itself.
        process->setStandardErrorFile(dir_.filePath("sshd.log"));
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(kSshd, {"-D", "-e", "-f", dir_.filePath("sshd_config")});
        if (!process->waitForStarted(kStartTimeoutMs))
            throw std::runtime_error("cannot start sshd");
        const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
        QElapsedTimer timer;
        timer.start();
        // waitForFinished doubles as a 20 ms pause that ends early if sshd exits, for example
        // because the port was taken.
        while (log().find(listening) == std::string::npos && process->state() == QProcess::Running &&
               timer.elapsed() < kStartTimeoutMs)
            process->waitForFinished(20);
        // Checked again because the loop also ends on a timeout or an exit. Only a server that is
        // both alive and listening is kept, and that ends the attempts.
        if (process->state() == QProcess::Running && log().find(listening) != std::string::npos)
            process_ = std::move(process);
        else
            testsupport::StopChildProcess(process);
    }
    if (!process_) {
        const std::string said = log();
        // The destructor does not run for an object whose constructor throws, so the account has
        // to be removed here.
        removeAccount();
        throw std::runtime_error("sshd did not start: " + said);
    }
}

Sshd::~Sshd()
{
    // The order matters: userdel refuses an account that still has running processes.
    testsupport::StopChildProcess(process_);
    removeAccount();
}

// The name is built from the pid alone, so one process can hold one such account at a time. The
// lock covers everything from the clean-up to the final chown.
void Sshd::createAccount()
{
    user_ = kAccountPrefix + std::to_string(::getpid());
    password_ = RandomText(20);
    const AccountLock lock;
    RemoveStaleAccounts();
    // An earlier process with the same pid may have left this very account. RemoveStaleAccounts
    // skips it, since that pid is alive again: it is our own.
    if (::getpwnam(user_.c_str()))
        Run("userdel", {QString::fromStdString(user_)});
    // -M because the home folder already exists in the temporary folder. The nologin shell does no
    // harm, as internal-sftp runs inside sshd without a shell.
    Run("useradd", {"-M", "-d", home(), "-s", "/usr/sbin/nologin", "-K", "MAIL_DIR=/dev/null",
                    QString::fromStdString(user_)});
    // Marks the account as ours to delete; in a run without root the flag stays false and
    // removeAccount does nothing.
    ownAccount_ = true;
    // The password goes through standard input, so it does not show in the process list.
    Run("chpasswd", {}, QByteArray::fromStdString(user_ + ":" + password_ + "\n"));
    const passwd* account = ::getpwnam(user_.c_str());
    if (!account)
        throw std::runtime_error("the test account was not created");
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    if (::chown(home().toLocal8Bit().constData(), uid_, gid_) != 0)
        throw std::runtime_error("cannot hand the home folder to the test account");
}

void Sshd::removeAccount()
{
    if (!ownAccount_)
        return;
    // Cleared first, so that a second call does nothing. Errors from userdel are swallowed because
    // this also runs in the destructor, where an escaping exception would end the process.
    ownAccount_ = false;
    const AccountLock lock;
    try {
        Run("userdel", {QString::fromStdString(user_)});
    } catch (const std::exception&) {
    }
}

QString Sshd::home() const
{
    return dir_.filePath("home");
}

QString Sshd::homePath(const QString& relative) const
{
    return QDir(home()).filePath(relative);
}

void Sshd::putFile(const QString& relative, const std::string& data) const
{
    testsupport::WriteFileBytes(homePath(relative), data);
    // Without root the ids are the current user's own, so this changes nothing; as root it lets
    // the account write to the file.
    if (::chown(homePath(relative).toLocal8Bit().constData(), uid_, gid_) != 0)
        throw std::runtime_error("cannot hand a file to the test account");
}

void Sshd::makeDir(const QString& relative) const
{
    // Missing parents are made too, but only the last folder changes owner. For "a/b" to be wholly
    // the account's, make "a" first.
    QDir(home()).mkpath(relative);
    if (::chown(homePath(relative).toLocal8Bit().constData(), uid_, gid_) != 0)
        throw std::runtime_error("cannot hand a folder to the test account");
}

QString Sshd::scratch(const QString& relative) const
{
    return relative.isEmpty() ? dir_.filePath("scratch") : QDir(dir_.filePath("scratch")).filePath(relative);
}

std::string Sshd::log() const
{
    return testsupport::ReadFileBytes(dir_.filePath("sshd.log"));
}

bool Sshd::waitForLog(const std::string& text) const
{
    QElapsedTimer timer;
    timer.start();
    // Reads the whole log again every 20 ms. The thread sleeps without processing Qt events, so a
    // session on the same thread makes no progress meanwhile.
    while (timer.elapsed() < 20000) {
        if (log().find(text) != std::string::npos)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// --- FaultSftpServer ----------------------------------------------------------

FaultSftpServer::FaultSftpServer(const std::string& fault, const QString& hostKey, int port)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the SFTP server");
    QDir(dir_.path()).mkpath("root");
    QDir(dir_.path()).mkpath("scratch");
    // A key path from the caller lies outside this server's folder and outlives it, so a later
    // server can present the same key.
    hostKey_ = hostKey.isEmpty() ? dir_.filePath("host_key") : hostKey;
    client_ = MakeKey(scratch(), "client_key");
    testsupport::WriteFileBytes(dir_.filePath("authorized_keys"), PublicKeyLine(client_.publicKey) + "\n");

    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(dir_.filePath("server.err"));
    // -u turns off Python's output buffering; otherwise the port line could sit in the buffer
    // while the loop below waits for it.
    process_->start("/usr/bin/python3",
                    {"-u", QStringLiteral(AGENT_TESTS_DIR) + "/sftp/sftp_fault_server.py", "--root", root(),
                     "--port", QString::number(port), "--host-key", hostKey_, "--user",
                     QString::fromStdString(user()), "--password", QString::fromStdString(password()),
                     "--authorized-keys", dir_.filePath("authorized_keys"), "--auth-log", dir_.filePath("auth.log"),
                     "--fault", QString::fromStdString(fault)});
    if (!process_->waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("cannot start python3");
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains('\n') && timer.elapsed() < kStartTimeoutMs) {
        // A plain timeout only starts another round; the loop ends early when the process has
        // stopped and has nothing more to read.
        if (!process_->waitForReadyRead(200) && process_->state() == QProcess::NotRunning)
            break;
        output += process_->readAllStandardOutput();
    }
    // "PORT 40123" gives 40123. Without a line break, left(-1) takes the whole output, and
    // anything that does not start with "PORT " leaves the port at 0, which counts as a failed
    // start.
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (line.startsWith("PORT "))
        port_ = line.mid(5).toInt();
    if (port_ <= 0) {
        const std::string said = testsupport::ReadFileBytes(dir_.filePath("server.err"));
        stop();
        throw std::runtime_error("the SFTP server did not start: " + output.toStdString() + " " + said);
    }
}

FaultSftpServer::~FaultSftpServer()
{
    stop();
}

void FaultSftpServer::stop()
{
    testsupport::StopChildProcess(process_);
}

std::string FaultSftpServer::hostPublicKey() const
{
    // Follows ssh-keygen's naming, also for a key path given by the caller.
    return (hostKey_ + ".pub").toStdString();
}

QString FaultSftpServer::root() const
{
    return dir_.filePath("root");
}

QString FaultSftpServer::rootPath(const QString& relative) const
{
    return QDir(root()).filePath(relative);
}

QString FaultSftpServer::scratch(const QString& relative) const
{
    return relative.isEmpty() ? dir_.filePath("scratch") : QDir(dir_.filePath("scratch")).filePath(relative);
}

std::string FaultSftpServer::authLog() const
{
    return testsupport::ReadFileBytes(dir_.filePath("auth.log"));
}

} // namespace sftptest
