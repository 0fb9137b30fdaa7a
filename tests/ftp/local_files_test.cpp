// What the FTP client does to local files: a download touches its local
// file only once the server sends, a resumed upload reads its source in
// place.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using ftptest::ReadFile;
using ftptest::Std;
using ftptest::TestData;
using ftptest::WriteFile;
using Lines = std::vector<std::string>;

class LocalFilesTest : public ftptest::ScriptedClientTest {};

// Under root, the file access of an ordinary user for as long as it lives:
// an unprivileged id (nobody's) as the effective user and group. The tests
// run single-threaded between their own calls, so the switch holds for
// every file operation of the client meanwhile.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::geteuid() != 0)
            return;
        switched_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~AsOrdinaryUser()
    {
        if (!switched_)
            return;
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // False when running as root and the switch failed.
    bool ok() const { return switched_ || ::geteuid() != 0; }

private:
    static constexpr uid_t kNobody = 65534;
    bool switched_ = false;
};

// A download opens its local file only once the server has answered the
// RETR with a preliminary reply: a refusal at any step before leaves an
// existing file as it was.
TEST_F(LocalFilesTest, RefusedDownloadLeavesTheLocalFileAsItWas)
{
    enum class Op { Retrieve, Resume };
    const struct {
        const char* name;
        std::string script;
        Op op;
        std::string error;
        bool touched; // the server agreed to send: the file was opened
    } cases[] = {
        {"RETR refused", "", Op::Retrieve, "550 gone.bin: No such file or directory.", false},
        {"PORT refused", "when PORT : reply 500 No.", Op::Retrieve, "500 No.", false},
        {"RETR refused, data connection already open", "connect-on-port", Op::Retrieve,
         "550 gone.bin: No such file or directory.", false},
        {"complete without sending", "when RETR : reply 226 Nothing to send.", Op::Retrieve,
         "Error creating Data Connection", false},
        {"REST refused", "when REST : reply 502 No restarts.", Op::Resume, "502 No restarts.", false},
        {"RETR after REST refused", "", Op::Resume, "550 gone.bin: No such file or directory.", false},
        {"RETR after REST refused, data connection already open", "connect-on-port", Op::Resume,
         "550 gone.bin: No such file or directory.", false},
        {"agreed, then no data", "when RETR : reply 150 Sending. ; reply 425 No connection.",
         Op::Retrieve, "425 No connection.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::RecordedClient r(app);
        testsupport::ScriptedFtpServer s(c.script);
        r.target(s.port());
        r.client->Connect();
        WriteFile(local("gone.bin"), "yesterday's file");
        const std::string error = ftptest::ErrorOf([&] {
            if (c.op == Op::Retrieve)
                r.client->RetrieveFile("gone.bin", localPath("gone.bin"));
            else
                r.client->ResumeRetrieve("gone.bin", localPath("gone.bin"));
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(local("gone.bin")), c.touched ? "" : "yesterday's file");
        EXPECT_EQ(r.client->LocalFileTouched(), c.touched);
        // The control connection goes on.
        EXPECT_NO_THROW(r.client->ChangeRemoteDir("/"));
    }
}

// A server that connects early and sends without a preliminary reply still
// has its bytes written: the ready data connection is its agreement.
TEST_F(LocalFilesTest, DataWithoutAPreliminaryReplyIsStillWritten)
{
    serve("connect-on-port\nwhen RETR : preliminary 226 Sent at once.\n");
    const std::string data = TestData(50000, 22);
    WriteFile(server->rootPath("a.bin"), data);
    WriteFile(local("a.bin"), "yesterday's file");
    client().Connect();
    client().RetrieveFile("a.bin", localPath("a.bin"));
    EXPECT_TRUE(ReadFile(local("a.bin")) == data);
    EXPECT_TRUE(client().LocalFileTouched());
}

// A resumed upload reads the rest of its source where it lies: a name of
// the longest length a folder takes, and a folder the agent may only read,
// both resume, and nothing is left beside the source.
TEST_F(LocalFilesTest, ResumedUploadReadsTheSourceInPlace)
{
    const struct {
        const char* name;
        std::string fileName;
        bool readOnlyFolder;
    } cases[] = {
        {"255-byte name", std::string(251, 'n') + ".bin", false},
        {"read-only folder", "up.bin", true},
    };
    serve();
    client().Connect();
    // Others may pass through the test's folder (the ordinary user's run).
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    const std::string data = TestData(200000, 21);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = local(QString::fromLatin1(c.name).replace(' ', '-'));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString source = folder + "/" + QString::fromStdString(c.fileName);
        WriteFile(source, data);
        WriteFile(server->rootPath(QString::fromStdString(c.fileName)), data.substr(0, 75000));
        if (c.readOnlyFolder) {
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                           QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        std::string error;
        {
            AsOrdinaryUser user;
            ASSERT_TRUE(user.ok());
            error = ftptest::ErrorOf([&] { client().ResumeStore(Std(source), "", 75000); });
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(ReadFile(server->rootPath(QString::fromStdString(c.fileName))) == data);
        EXPECT_EQ(client().SentCount(), 125000);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QString::fromStdString(c.fileName)});
        EXPECT_EQ(server->commands().back(), "APPE " + c.fileName);
    }
}

} // namespace
