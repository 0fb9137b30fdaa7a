// Uploads to a server that takes the data more slowly than the client
// sends it: the socket takes no more for a while, the wait for it runs the
// event loop, and every byte still arrives once and in order, with the
// packet events and the count of a transfer that never waited.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using ftptest::ReadFile;
using ftptest::SameBytes;
using ftptest::TestData;
using ftptest::WriteFile;

class UploadTest : public ftptest::ScriptedClientTest {};

TEST_F(UploadTest, AFullSocketIsAwaitedOnTheEventLoop)
{
    // Larger than what the socket buffers of both ends hold, and no multiple
    // of any block or chunk size; the resume starts inside a block.
    const std::string data = TestData(10'000'001, 12);
    const struct {
        const char* name;
        std::int64_t start; // 0: StoreFile, else ResumeStore from there
    } cases[] = {
        {"StoreFile", 0},
        {"ResumeStore", 3'333'333},
    };
    serve("when STOR : data-pace 1\nwhen APPE : data-pace 1\n");
    WriteFile(local("up.bin"), data);
    client().Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(server->rootPath("up.bin"), data.substr(0, static_cast<std::size_t>(c.start)));
        const std::int64_t size = static_cast<std::int64_t>(data.size()) - c.start;
        // A timer started at the first packet fires at the next turn of the
        // event loop: before the last packet only when the upload waited.
        int packets = 0;
        int packetsAtTurn = -1;
        QTimer turn;
        turn.setSingleShot(true);
        QObject::connect(&turn, &QTimer::timeout, [&] { packetsAtTurn = packets; });
        client().OnPacketSent = [&] {
            if (++packets == 1)
                turn.start(0);
        };
        if (c.start == 0)
            client().StoreFile(localPath("up.bin"), "");
        else
            client().ResumeStore(localPath("up.bin"), "", c.start);
        EXPECT_TRUE(SameBytes(ReadFile(server->rootPath("up.bin")), data));
        EXPECT_EQ(client().SentCount(), size);
        EXPECT_EQ(packets, (size + 16382) / 16383);
        EXPECT_GT(packetsAtTurn, 0);
        EXPECT_LT(packetsAtTurn, packets);
        client().OnPacketSent = nullptr;
    }
}

} // namespace
