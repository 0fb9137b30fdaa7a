#pragma once

// Helpers of the network tests: the test certificates, whether the machine
// has an IPv6 loopback, and vsftpd as an FTPS server.

#include "ftp_test_support.h"
#include "support/ftp_servers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>
#include <string>

namespace ftptest {

// The certificates of tests/ftpserver/make_certs.py, made once per run.
class Certificates {
public:
    static const Certificates& get()
    {
        static const Certificates certificates;
        return certificates;
    }
    QString path(const char* file) const { return dir_.filePath(QString::fromLatin1(file)); }
    // The SHA-256 fingerprint as openssl prints it (upper case, colons).
    std::string fingerprint(const char* certificate) const
    {
        const auto certs = QSslCertificate::fromPath(path((std::string(certificate) + ".pem").c_str()));
        if (certs.isEmpty())
            return "";
        return certs.front().digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
    }

private:
    Certificates()
    {
        QProcess make;
        make.start(QString::fromLatin1(testsupport::kSystemPython),
                   {QStringLiteral(AGENT_TESTS_DIR) + "/ftpserver/make_certs.py", dir_.path()});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            throw std::runtime_error("make_certs.py failed: " + make.readAllStandardError().toStdString());
    }
    QTemporaryDir dir_;
};

inline bool HasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

inline constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// vsftpd in the foreground on 127.0.0.1 (or ::1), anonymous users only (no
// password asked; the writable folder is "pub"), TLS required on every
// connection, and a data connection must resume the control connection's
// TLS session (require_ssl_reuse).
class Vsftpd {
public:
    explicit Vsftpd(bool ipv6 = false) : ipv6_(ipv6)
    {
        QDir().mkpath(dir_.filePath("root/pub"));
        QFile::setPermissions(dir_.filePath("root"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(dir_.filePath("root/pub"), QFileDevice::Permissions(0x7777));
        // A few tries: the port is free when chosen, not necessarily when
        // vsftpd binds it.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt)
            tryStart(ftptest::FreePort());
        if (port_ == 0)
            throw std::runtime_error("vsftpd did not start: " + why_ + " " + ftptest::ReadFile(dir_.filePath("out.txt")));
    }
    ~Vsftpd()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    int port() const { return port_; }
    QString path(const QString& name) const { return dir_.filePath("root/pub/" + name); }

private:
    void tryStart(int port)
    {
        const QString config = dir_.filePath("vsftpd.conf");
        const std::string listen = ipv6_ ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                                         : "listen=YES\nlisten_address=127.0.0.1\n";
        ftptest::WriteFile(config, listen + "listen_port=" + std::to_string(port) +
                              "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
                              "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                              "anon_root=" + ftptest::Std(dir_.filePath("root")) +
                              "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
                              "anon_umask=022\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                              "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\n"
                              "rsa_cert_file=" + ftptest::Std(Certificates::get().path("server.pem")) +
                              "\nrsa_private_key_file=" + ftptest::Std(Certificates::get().path("server.key")) +
                              "\npasv_enable=YES\nport_enable=YES\nxferlog_enable=NO\n");
        process_.setStandardOutputFile(dir_.filePath("out.txt"));
        process_.setStandardErrorFile(dir_.filePath("out.txt"));
        process_.start(QString::fromLatin1(kVsftpd), {config});
        if (!process_.waitForStarted(10000)) {
            why_ = ftptest::Std(process_.errorString());
            return;
        }
        // Ready once it greets (a refused connect comes back at once: the
        // next look follows a pause).
        QElapsedTimer started;
        started.start();
        while (started.elapsed() < 10000 && process_.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(ipv6_ ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost,
                                static_cast<quint16>(port));
            if (probe.waitForReadyRead(1000)) {
                port_ = port;
                return;
            }
            QThread::msleep(50);
        }
        why_ = "exit code " + std::to_string(process_.exitCode()) + ", " + ftptest::Std(process_.errorString());
        process_.kill();
        process_.waitForFinished(5000);
    }

    bool ipv6_;
    QTemporaryDir dir_;
    QProcess process_;
    std::string why_; // why the last start failed
    int port_ = 0;
};

} // namespace ftptest
