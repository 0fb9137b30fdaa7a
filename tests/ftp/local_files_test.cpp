// What the FTP client does to local files: a resumed upload reads its
// source in place.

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
