// The installed layout, built by cmake --install from this build: what it
// holds, where the installed agent finds its clip, and where it writes its
// log, for a regular user and for root.

#include "install_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>

#include <map>
#include <set>
#include <sys/stat.h>

using namespace installtest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

std::set<QString> FilesBelow(const QString& folder)
{
    std::set<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(folder).relativeFilePath(it.next()));
    return files;
}

TEST(InstallTree, HoldsTheProgramItsModuleClipManualPageAndDocumentsOnly)
{
    RunFolders folders(User::Regular);
    std::string why;
    ASSERT_TRUE(folders.installBuild(&why)) << why;

    // No test program, test library or helper tool is installed.
    EXPECT_EQ(FilesBelow(folders.prefix()),
              (std::set<QString>{"bin/transfer-agent", AGENT_MODULE_INSTALL_DIR "/transfer-agent-sftp.so",
                                 "share/transfer-agent/working.avi",
                                 "share/man/man1/transfer-agent.1.gz", "share/doc/transfer-agent/README.md",
                                 "share/doc/transfer-agent/copyright", "share/doc/transfer-agent/changelog.gz"}));
    EXPECT_EQ(ModeOf(folders.agent()), 0755u);
    EXPECT_EQ(ModeOf(folders.prefix() + "/" AGENT_MODULE_INSTALL_DIR "/transfer-agent-sftp.so"), 0644u);
    EXPECT_EQ(ModeOf(folders.prefix() + "/share/transfer-agent/working.avi"), 0644u);
    EXPECT_EQ(ReadFileBytes(folders.prefix() + "/share/transfer-agent/working.avi"),
              ReadFileBytes(QStringLiteral(AGENT_SOURCE_DIR "/assets/working.avi")));
}

// Which copy of the clip the agent opens: the first of the current folder,
// its own folder and ../share/transfer-agent/ that holds one.
struct ClipCase {
    const char* name;
    bool inCurrentFolder;
    bool besideAgent;
    bool inShare;
    const char* opened; // "work", "bin", "share" or "" for none
};

TEST(ClipSearch, CurrentFolderThenBesideTheAgentThenShare)
{
    const std::vector<ClipCase> cases = {
        {"all three", true, true, true, "work"},
        {"beside the agent and in share", false, true, true, "bin"},
        {"in share only (installed)", false, false, true, "share"},
        {"nowhere", false, false, false, ""},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const User self = RunningAsRoot() ? User::Root : User::Regular;
        RunFolders folders(self);
        std::string why;
        ASSERT_TRUE(folders.installBuild(&why)) << why;
        const QString share = folders.prefix() + "/share/transfer-agent/working.avi";
        const std::map<QString, QString> places = {
            {"work", folders.work() + "/working.avi"}, {"bin", folders.bin() + "/working.avi"}, {"share", share}};
        if (c.inCurrentFolder) {
            ASSERT_TRUE(QFile::copy(share, places.at("work")));
        }
        if (c.besideAgent) {
            ASSERT_TRUE(QFile::copy(share, places.at("bin")));
        }
        if (!c.inShare) {
            ASSERT_TRUE(QFile::remove(share));
        }

        OpenWatch watch({places.at("work"), places.at("bin"), places.at("share")});
        // Without a job the window shows briefly and the agent ends: the
        // clip is opened when the window is made.
        const AgentResult run =
            RunAgent(AsUser(self), folders.agent(), {}, RunEnvironment(folders), folders.work());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.standardError;
        const QStringList expected = *c.opened ? QStringList{places.at(c.opened)} : QStringList{};
        EXPECT_EQ(watch.opened(), expected);
    }
}

// --- where the log lies -----------------------------------------------------

enum class Folder { OwnFolder, Writable, Unwritable, UnwritableWithStateHome, NoWriteBits, NamedByVariable };

struct LogPlaceCase {
    User user;
    Folder folder;
    const char* expected; // "beside", "state", "xdg-state" or "named"
};

// Test names carry the case; gtest need not print its bytes.
void PrintTo(const LogPlaceCase& c, std::ostream* out)
{
    *out << UserName(c.user) << " -> " << c.expected;
}

std::string CaseName(const testing::TestParamInfo<LogPlaceCase>& info)
{
    static const std::map<Folder, std::string> folders = {
        {Folder::OwnFolder, "WritableFolderOfItsOwn"},
        {Folder::Writable, "WritableFolder"},
        {Folder::Unwritable, "UnwritableFolder"},
        {Folder::UnwritableWithStateHome, "UnwritableFolderWithXdgStateHome"},
        {Folder::NoWriteBits, "FolderWithoutWriteBits"},
        {Folder::NamedByVariable, "TransferAgentLogSet"},
    };
    return std::string(info.param.user == User::Root ? "Root" : "RegularUser") + "_" + folders.at(info.param.folder);
}

class LogPlace : public testing::TestWithParam<LogPlaceCase> {};

// A port on loopback that nobody listens on: the job's connection is
// refused at once, after the job load has logged its lines.
int ClosedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return server.serverPort();
}

TEST_P(LogPlace, AgentWritesWhereTheRuleSays)
{
    const LogPlaceCase& c = GetParam();
    RunFolders folders(c.user);
    std::string why;
    ASSERT_TRUE(folders.installBuild(&why)) << why;

    QProcessEnvironment env = RunEnvironment(folders);
    const QString stateHome = folders.makeRunnerFolder("state");
    const QString named = folders.work() + "/agent.log";
    const std::map<std::string, QString> places = {{"beside", folders.bin() + "/transfer.log"},
                                                   {"state", folders.stateLog()},
                                                   {"xdg-state", stateHome + "/transfer-agent/transfer.log"},
                                                   {"named", named}};
    Launcher launcher;
    switch (c.folder) {
    case Folder::OwnFolder:
        // Without share/transfer-agent beside bin/, the agent is a copy in
        // a folder of its own rather than an installation.
        ASSERT_TRUE(QDir(folders.prefix() + "/share/transfer-agent").removeRecursively());
        folders.giveToRunner(folders.bin());
        launcher = AsUser(c.user);
        break;
    case Folder::Writable:
        folders.giveToRunner(folders.bin());
        launcher = AsUser(c.user);
        break;
    case Folder::NamedByVariable:
        folders.giveToRunner(folders.bin());
        env.insert("TRANSFER_AGENT_LOG", named);
        launcher = AsUser(c.user);
        break;
    case Folder::UnwritableWithStateHome:
        env.insert("XDG_STATE_HOME", stateHome);
        launcher = AsUserWithUnwritableFolder(c.user, folders.bin());
        break;
    case Folder::Unwritable:
        launcher = AsUserWithUnwritableFolder(c.user, folders.bin());
        break;
    case Folder::NoWriteBits:
        ASSERT_TRUE(QDir(folders.prefix() + "/share/transfer-agent").removeRecursively());
        ASSERT_EQ(::chmod(QFile::encodeName(folders.bin()).constData(), 0555), 0);
        launcher = AsUser(c.user);
        break;
    }
    if (!launcher.skipReason.empty())
        GTEST_SKIP() << UserName(c.user) << ": " << launcher.skipReason;

    const QString job = folders.work() + "/job.ini";
    WriteFileBytes(job, "[FTP]\nHost=127.0.0.1\nPort=" + std::to_string(ClosedPort()) + "\nUserID=agent\n");
    folders.giveToRunner(job);
    const AgentResult run = RunAgent(launcher, folders.agent(), {job}, env, folders.work());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_FALSE(QFile::exists(job)) << "the run did not reach its close";

    for (const auto& [place, path] : places) {
        if (place == c.expected) {
            EXPECT_NE(ReadFileBytes(path).find("Debug: 127.0.0.1\r\n"), std::string::npos) << path.toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        }
    }
    if (std::string(c.expected) == "state") {
        // Made by the agent for its user, private as state folders are.
        const QString folder = folders.home() + "/.local/state/transfer-agent";
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(OwnerOf(folder), OwnerOf(folders.home()));
    }
}

// The installed agent finds its SFTP module in the installed module folder:
// an SFTP job gets as far as its connection, which the closed port refuses.
TEST(InstalledAgent, LoadsItsSftpModuleForAnSftpJob)
{
    const User self = RunningAsRoot() ? User::Root : User::Regular;
    RunFolders folders(self);
    std::string why;
    ASSERT_TRUE(folders.installBuild(&why)) << why;
    QProcessEnvironment env = RunEnvironment(folders);
    const QString log = folders.work() + "/agent.log";
    env.insert("TRANSFER_AGENT_LOG", log);
    const QString job = folders.work() + "/job.ini";
    WriteFileBytes(job, "[FTP]\nProtocol=SFTP\nHost=127.0.0.1\nPort=" + std::to_string(ClosedPort()) +
                            "\nUserID=agent\n");
    folders.giveToRunner(job);

    const AgentResult run = RunAgent(AsUser(self), folders.agent(), {job}, env, folders.work());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_FALSE(QFile::exists(job)) << "the run did not reach its close";
    const std::string lines = ReadFileBytes(log);
    EXPECT_NE(lines.find("Debug: 127.0.0.1\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[TRANSFER]: Connect error: "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("SFTP module"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogPlace,
    testing::Values(LogPlaceCase{User::Regular, Folder::OwnFolder, "beside"},
                    // An installation's bin folder is never written, even when it could be.
                    LogPlaceCase{User::Regular, Folder::Writable, "state"},
                    LogPlaceCase{User::Regular, Folder::Unwritable, "state"},
                    LogPlaceCase{User::Regular, Folder::UnwritableWithStateHome, "xdg-state"},
                    LogPlaceCase{User::Regular, Folder::NamedByVariable, "named"},
                    LogPlaceCase{User::Root, Folder::OwnFolder, "beside"},
                    LogPlaceCase{User::Root, Folder::Writable, "state"},
                    // Root ignores permission bits: a copy in such a folder of its own logs beside itself.
                    LogPlaceCase{User::Root, Folder::NoWriteBits, "beside"},
                    LogPlaceCase{User::Root, Folder::Unwritable, "state"},
                    LogPlaceCase{User::Root, Folder::UnwritableWithStateHome, "xdg-state"},
                    LogPlaceCase{User::Root, Folder::NamedByVariable, "named"}),
    CaseName);

} // namespace
