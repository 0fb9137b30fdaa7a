// Moves files with the agent's SFTP session, for the SFTP benchmark
// (bench/sftp_bench.sh). Each transfer does what the agent does for a file:
// a listing for its size, the transfer with a progress handler per chunk.
//
//   sftp_bench down  HOST PORT USER KEYFILE FINGERPRINT REMOTE_FILE LOCAL_FILE
//   sftp_bench up    HOST PORT USER KEYFILE FINGERPRINT REMOTE_FILE LOCAL_FILE
//   sftp_bench mdown HOST PORT USER KEYFILE FINGERPRINT REMOTE_DIR/MASK LOCAL_DIR
//   sftp_bench mup   HOST PORT USER KEYFILE FINGERPRINT REMOTE_DIR LOCAL_DIR/MASK

#include "platform/application.h"
#include "platform/text.h"
#include "sftp/sftp_session.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The percentage arithmetic of the agent's progress handler.
struct Progress {
    // Divisor in show(), so it must not be zero; main passes at least 1 for both directions.
    std::int64_t expected = 1;
    // Starts outside 0 to 100 so that a first result of 0 already counts as a step.
    int percent = -1;
    int steps = 0;
    void show(std::int64_t count)
    {
        // The cast cuts off the fraction: with 200000 expected, 32768 bytes give 16.384 and so 16.
        // At 33000 bytes the result is still 16 and no step is added. Results outside 0 to 100 are
        // ignored, as when a file turns out longer than its expected size.
        const int now = static_cast<int>(static_cast<double>(count) / static_cast<double>(expected) * 100.0);
        if (now != percent && now >= 0 && now <= 100) {
            percent = now;
            ++steps;
        }
    }
};

std::pair<std::string, std::string> Split(const std::string& path)
{
    const auto cut = path.rfind('/');
    if (cut == std::string::npos)
        return {".", path};
    return {path.substr(0, cut), path.substr(cut + 1)};
}

// Returns bare names, so the caller has to put the directory back in front. Subdirectories and
// symbolic links are not DT_REG and are skipped. A directory that cannot be opened gives an empty
// list, which main ends up reporting through its exit status.
std::vector<std::string> LocalFiles(const std::string& dir, const std::string& mask)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (entry->d_type == DT_REG && platform::MatchesMaskList(entry->d_name, mask))
                names.push_back(entry->d_name);
        ::closedir(d);
    }
    // readdir promises no order; sorting makes the upload order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives 1 for an empty file as well as for a failed stat, since the result becomes the divisor in
// Progress.
std::int64_t LocalSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? st.st_size : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qt(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc != 9 || (mode != "down" && mode != "up" && mode != "mdown" && mode != "mup")) {
        std::fprintf(stderr, "usage: %s down|up|mdown|mup HOST PORT USER KEYFILE FINGERPRINT REMOTE LOCAL\n",
                     argv[0]);
        return 2;
    }
    platform::Application app;
    sftp::SftpSession session(app);
    session.Host = argv[2];
    session.Port = std::atoi(argv[3]);
    session.UserID = argv[4];
    session.KeyFile = argv[5];
    session.HostKeyFingerprint = argv[6];
    session.Timeout = 60000;
    const std::string remote = argv[7];
    const std::string local = argv[8];

    Progress progress;
    session.OnPacketRecvd = [&] { progress.show(session.ReceivedCount()); };
    session.OnPacketSent = [&] { progress.show(session.SentCount()); };
    std::int64_t bytes = 0;
    int files = 0;
    try {
        session.Connect();
        if (mode == "down" || mode == "mdown") {
            // For "down" the file name itself serves as the listing mask, so both download modes
            // share this loop.
            const auto [dir, mask] = Split(remote);
            session.ChangeRemoteDir(dir);
            session.ListRemote(mask);
            // Copies of the listing, taken before the first transfer; names[i] and sizes[i] must
            // describe the same file.
            const auto names = session.ListedFileNames();
            const auto sizes = session.ListedFileSizes();
            for (std::size_t i = 0; i < names.size(); ++i) {
                // A fresh Progress clears percent and steps for each file. The handlers refer to
                // this same variable, so it has to be replaced before the transfer starts.
                progress = Progress{std::max<std::int64_t>(1, std::atoll(sizes[i].c_str()))};
                session.SetTransferType(2);
                session.RetrieveFile(names[i], mode == "down" ? local : local + "/" + names[i]);
                // The sum, like the percentage, takes the counter to cover the current file alone.
                bytes += session.ReceivedCount();
                ++files;
            }
        } else {
            // Both upload modes fill this list first, so that a single loop below does the
            // transfers.
            std::vector<std::pair<std::string, std::string>> uploads; // local path, remote name
            if (mode == "up") {
                const auto [dir, name] = Split(remote);
                session.ChangeRemoteDir(dir);
                uploads.emplace_back(local, name);
            } else {
                session.ChangeRemoteDir(remote);
                const auto [dir, mask] = Split(local);
                for (const auto& name : LocalFiles(dir, mask))
                    uploads.emplace_back(dir + "/" + name, name);
            }
            for (const auto& [path, name] : uploads) {
                progress = Progress{LocalSize(path)};
                session.SetTransferType(2);
                session.StoreFile(path, name);
                bytes += session.SentCount();
                ++files;
            }
        }
        session.Disconnect();
    } catch (const std::exception& e) {
        // An exception abandons the remaining files, and the totals are not printed.
        std::fprintf(stderr, "sftp_bench: %s\n", e.what());
        return 1;
    }
    // bytes and files cover the whole run, but percent and steps belong to the last file; without
    // a transfer percent is still -1.
    std::fprintf(stderr, "sftp_bench: %d files, %lld bytes, last bar at %d%% after %d steps\n", files,
                 static_cast<long long>(bytes), progress.percent, progress.steps);
    // A mask that matched nothing counts as failure, so an empty run cannot pass for a
    // measurement.
    return files > 0 ? 0 : 1;
}
