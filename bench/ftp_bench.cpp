// Moves one file with the agent's FTP client in active mode, for the
// component benchmark (bench/ftp_bench.sh). The packet handlers do the work
// of the agent's progress handlers on a window that draws nothing.
//
//   ftp_bench down|up HOST PORT USER REMOTE LOCAL
//   (the password comes from the environment variable FTP_BENCH_PASSWORD)

#include "ftp/ftp_client.h"
#include "ftp/progress.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/run_state.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <sys/stat.h>

namespace {

// Runs one transfer through ftp::FtpClient and reports the byte count, the last bar position and
// the number of repaints on stderr. main connects, sets the transfer type and fills
// state.ExpectedSize before it starts the transfer, because the packet handlers pass that state to
// ftp::ShowProgress on every call. The view, the run state and the painted value live in main and
// are captured by reference, so they keep their values from packet to packet. An exception from
// any client call ends the run with status 1.
class NoView : public platform::AgentView {
public:
    void setStatusText(const std::string&) override {}
    void setHostText(const std::string&) override {}
    void setFileText(const std::string&) override {}
    void setProgressRange(int, int) override {}
    void setProgressPosition(int position) override { last = position; }
    void repaintProgress() override { ++repaints; }
    void setTrayAnimated(bool) override {}
    void startAnimation() override {}
    void stopAnimation() override {}
    void setCaption(const std::string&) override {}
    void hideForJob() override {}

    int last = 0;
    int repaints = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Qt takes argc by reference and may remove options it recognises, so the arguments are
    // counted only after this line.
    QCoreApplication qt(argc, argv);
    if (argc != 7 || (std::string(argv[1]) != "down" && std::string(argv[1]) != "up")) {
        std::fprintf(stderr, "usage: %s down|up HOST PORT USER REMOTE LOCAL\n", argv[0]);
        return 2;
    }
    const bool down = std::string(argv[1]) == "down";
    const char* password = std::getenv("FTP_BENCH_PASSWORD");

    platform::Application app;
    ftp::FtpClient client(app);
    client.Host = argv[2];
    client.Port = std::atoi(argv[3]);
    client.UserID = argv[4];
    // getenv returns null for an unset variable, and a std::string must not be assigned from null;
    // the password is then empty.
    client.Password = password ? password : "";
    client.Timeout = 60000;

    platform::RunState state;
    NoView view;
    int painted = -1;
    client.OnPacketRecvd = [&] { ftp::ShowProgress(client.ReceivedCount(), state, view, painted); };
    client.OnPacketSent = [&] { ftp::ShowProgress(client.SentCount(), state, view, painted); };
    try {
        client.Connect();
        client.SetTransferType(2);
        if (down) {
            client.ListRemote(argv[5]);
            // An empty listing gives 1 instead of reading element 0, which would be out of range.
            state.ExpectedSize = client.ListedFileSizes().empty() ? 1 : std::atoll(client.ListedFileSizes()[0].c_str());
            client.RetrieveFile(argv[5], argv[6]);
        } else {
            struct stat st {};
            // If stat fails the size is taken as 1 and the upload is still attempted.
            state.ExpectedSize = ::stat(argv[6], &st) == 0 ? st.st_size : 1;
            client.StoreFile(argv[6], argv[5]);
        }
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ftp_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "ftp_bench: %lld bytes, bar at %d%%, %d repaints\n",
                 static_cast<long long>(down ? client.ReceivedCount() : client.SentCount()), view.last,
                 view.repaints);
    return 0;
}
