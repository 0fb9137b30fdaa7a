// The Debian package that scripts/package builds: its name, files and
// control fields, lintian's verdict, and the agent it carries, unpacked
// (dpkg -x, nothing installed on this system) and run by a regular user
// against a real FTP server.

#include "install_support.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <map>
#include <iostream>
#include <set>
#include <sstream>

using namespace installtest;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

struct Output {
    bool ok = false;
    std::string text;
};

// Standard error stays out of the text unless mergeErrors is set, so a warning cannot spoil a
// value that is compared. A program that fails to start gives ok == false and empty text, which
// callers that read only the text see as an empty value.
Output Capture(const QString& program, const QStringList& arguments, bool mergeErrors = false)
{
    QProcess process;
    if (mergeErrors)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Output out;
    out.ok = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
             process.exitCode() == 0;
    out.text = process.readAllStandardOutput().toStdString();
    return out;
}

QString Architecture()
{
    return QString::fromStdString(Capture("dpkg", {"--print-architecture"}).text).trimmed();
}

// The one package in the folder scripts/package built it in.
QString Package()
{
    return QStringLiteral(AGENT_PACKAGE_DIR "/transfer-agent_" AGENT_VERSION "_") + Architecture() + ".deb";
}

TEST(Package, NamedAfterVersionAndArchitectureWithComputedDependencies)
{
    const QStringList debs = QDir(QStringLiteral(AGENT_PACKAGE_DIR)).entryList({"*.deb"}, QDir::Files);
    // The whole list is compared, so a package left over from another version or architecture
    // fails the test as well.
    ASSERT_EQ(debs, QStringList{QFileInfo(Package()).fileName()});

    // Given a single field name, dpkg-deb prints the bare value; trimming removes the newline at
    // its end.
    const auto field = [](const char* name) {
        return QString::fromStdString(Capture("dpkg-deb", {"--field", Package(), name}).text).trimmed().toStdString();
    };
    EXPECT_EQ(field("Package"), "transfer-agent");
    EXPECT_EQ(field("Version"), AGENT_VERSION);
    EXPECT_EQ(field("Architecture"), Architecture().toStdString());
    EXPECT_EQ(field("Section"), "net");
    // From the libraries the program links (dpkg-shlibdeps), with versions.
    const std::string depends = field("Depends");
    // libssh2 through the SFTP module.
    for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libqt6core6", "libqt6gui6", "libqt6network6",
                                "libqt6widgets6", "libssh2-1 (>= "})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " not in " << depends;
    const std::string description = field("Description");
    EXPECT_EQ(description.substr(0, description.find('\n')), "unattended FTP transfer agent driven by job files");
    // In a control file a line holding only " ." stands for a blank line, so finding one shows
    // that the description has more than one paragraph.
    EXPECT_NE(description.find("\n ."), std::string::npos) << "no extended description";
}

TEST(Package, HoldsTheProgramItsModuleClipManualPageAndDocumentsOwnedByRoot)
{
    const Output listing = Capture("dpkg-deb", {"--contents", Package()});
    ASSERT_TRUE(listing.ok);
    // Lines as tar shows them: mode, owner/group, size, date, time, path.
    std::map<std::string, std::string> files;
    // Collected from every entry, folders included, whereas files below takes regular files only.
    std::set<std::string> owners;
    std::istringstream lines(listing.text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        // Splitting at white space is enough because none of the expected paths contains a blank.
        fields >> mode >> owner >> size >> date >> time >> path;
        owners.insert(owner);
        // The first character of the mode is the entry type: '-' for a regular file, 'd' for a
        // folder.
        if (mode.front() == '-')
            files[path] = mode;
    }
    // Comparing whole maps makes an extra file fail just as a missing one or a wrong mode does.
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"./usr/bin/transfer-agent", "-rwxr-xr-x"},
                         {"./usr/lib/" AGENT_MULTIARCH "/transfer-agent/transfer-agent-sftp.so", "-rw-r--r--"},
                         {"./usr/share/doc/transfer-agent/README.md", "-rw-r--r--"},
                         {"./usr/share/doc/transfer-agent/changelog.gz", "-rw-r--r--"},
                         {"./usr/share/doc/transfer-agent/copyright", "-rw-r--r--"},
                         {"./usr/share/man/man1/transfer-agent.1.gz", "-rw-r--r--"},
                         {"./usr/share/transfer-agent/working.avi", "-rw-r--r--"}}));
    EXPECT_EQ(owners, std::set<std::string>{"root/root"});
}

TEST(Package, LintianFindsNoErrors)
{
    // With --fail-on error, warnings and notes leave the exit code at 0. Merged output keeps
    // lintian's own messages for the failure text.
    const Output lintian = Capture("lintian", {"--display-info", "--fail-on", "error", Package()}, true);
    std::string errors;
    std::istringstream lines(lintian.text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0)
            errors += line + "\n";
    EXPECT_EQ(errors, "");
    // Catches what the search for "E: " lines cannot: a lintian that is absent or breaks off
    // prints no such line, but ok is false.
    EXPECT_TRUE(lintian.ok) << lintian.text;
    // Printed on success too, so that warnings and notes remain visible.
    std::cout << "lintian:\n" << lintian.text << std::flush;
}

TEST(Package, UnpackedAgentDownloadsLogsInTheStateFolderAndFindsItsClip)
{
    // The agent as apt would place it, /usr/bin and /usr/share, below a
    // temporary folder, run by a regular user whose HOME is temporary too.
    RunFolders folders(User::Regular, "unpacked/usr");
    // The package's paths begin with ./usr, so unpacking into unpacked/ puts the program where the
    // prefix "unpacked/usr" expects it. This must come before the launcher below, which may make
    // bin/ unwritable.
    ASSERT_TRUE(Capture("dpkg-deb", {"-x", Package(), folders.base() + "/unpacked"}).ok);
    const Launcher launcher = AsUserWithUnwritableFolder(User::Regular, folders.bin());
    ASSERT_EQ(launcher.skipReason, "");

    testsupport::PyFtpdServer server;
    ASSERT_TRUE(QDir().mkpath(server.rootPath("outgoing")));
    std::string data;
    // 7919 is odd, so each run of 256 bytes holds every byte value once, starting 0, 239. NUL, CR
    // and LF are among them, and any conversion on the way would change the data.
    for (int i = 0; i < 40000; ++i)
        data += static_cast<char>((i * 7919) % 256);
    WriteFileBytes(server.rootPath("outgoing/data.bin"), data);

    // The agent writes the download here, so under root the folder must belong to the regular
    // user.
    const QString inbox = folders.makeRunnerFolder("work/inbox");
    const QString job = folders.work() + "/job.ini";
    // Type=0 makes this a download. Dest1 is an absolute path, so the result does not depend on
    // the current folder.
    WriteFileBytes(job, "[FTP]\nHost=" + server.host() + "\nPort=" + std::to_string(server.port()) +
                       "\nUserID=" + server.user() + "\nPassword=" + server.password() +
                       "\n[Files]\nType=0\nNum=1\nFile1=/outgoing/data.bin\nDest1=" + inbox.toStdString() + "\n");
    folders.giveToRunner(job);

    const QString clip = folders.prefix() + "/share/transfer-agent/working.avi";
    // Set after unpacking, since a watch needs an existing file, and before the run, since earlier
    // opens are not recorded.
    OpenWatch watch({clip});
    const AgentResult run = RunAgent(launcher, folders.agent(), {job}, RunEnvironment(folders), folders.work());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;

    EXPECT_EQ(ReadFileBytes(inbox + "/data.bin"), data);
    EXPECT_FALSE(QFile::exists(job));
    const std::string log = ReadFileBytes(folders.stateLog());
    EXPECT_NE(log.find(" [TRANSFER]: Connected to 127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Download [TRANSFER]: data.bin -> " + inbox.toStdString() + "/data.bin (40000 bytes)\r\n"),
              std::string::npos)
        << log;
    // The password stands in the job file, but must not reach the log.
    EXPECT_EQ(log.find(server.password()), std::string::npos);
    // bin/ is unwritable for this user, so the log belongs in the state folder and nothing may
    // appear beside the program.
    EXPECT_FALSE(QFile::exists(folders.bin() + "/transfer.log"));
    // Neither the current folder nor /usr/bin holds a clip: the one in
    // /usr/share/transfer-agent/ was opened.
    EXPECT_EQ(watch.opened(), QStringList{clip});
}

} // namespace
