#include "job/transfer_driver.h"

#include "job/driver.h"
#include "job/path_helpers.h"
#include "job/transfer_rows.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/text.h"
#include "platform/transfer_log.h"
#include "remote/session.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace job {

std::optional<LocalStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return LocalStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec};
}

std::int64_t ExistingFileLength(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

void Driver::Run()
{
    const std::int32_t type = job_.ReadInteger("Files", "Type", 0);
    if (type < 0 || type > 255)
        throw std::runtime_error("Range check error");
    const Direction direction = type == 0 ? Direction::Download : Direction::Upload;

    const std::int32_t count = job_.ReadInteger("Files", "Num", 0);
    for (std::int32_t n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        const bool ascii = job_.ReadBool("Files", "TransType" + number, false);
        const std::string file = job_.ReadString("Files", "File" + number, "");
        const std::string dest = job_.ReadString("Files", "Dest" + number, "");
        if (file.empty()) {
            // An entry that Num counts but the file does not hold.
            ctx_.log.WriteLog(Prefix(direction) + "File" + number + " is empty, no file to transfer");
            continue;
        }
        if (direction == Direction::Download)
            AddDownloadEntry(ascii, file, dest);
        else
            AddUploadEntry(ascii, file, dest);
    }

    dirs_.listBuilt();
    TransferLoop(direction);

    job_.WriteInteger("FTP", "Finished", 1);
}

platform::TransferList& Driver::RequireLists(platform::RunState& state)
{
    if (!state.Lists)
        throw std::logic_error("the transfer list does not exist");
    return *state.Lists;
}

void Driver::ShowRow(const std::string& fileText)
{
    ctx_.view.setHostText(session_.Host());
    ctx_.view.setFileText(fileText);
    ctx_.view.setProgressRange(0, 100);
    ctx_.view.setProgressPosition(0);
}

std::string Driver::Prefix(Direction direction)
{
    return direction == Direction::Download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
}

void Driver::TransferLoop(Direction direction)
{
    const bool download = direction == Direction::Download;
    const auto& sources = download ? list_.RemoteFiles : list_.LocalFiles;
    const auto& sizes = download ? list_.RemoteSizes : list_.LocalSizes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (ctx_.app.terminating())
            break;
        state_.ExpectedSize = IntegerValue(sizes.at(i));
        ShowRow(sources[i]);
        if (!TransferRow(i, direction))
            break;
    }
}

void Driver::LogRow(std::size_t row, Direction direction)
{
    if (direction == Direction::Download)
        ctx_.log.WriteLog(Prefix(direction) + list_.RemoteFiles.at(row) + " -> " + list_.LocalFiles.at(row) +
                          " (" + list_.RemoteSizes.at(row) + " bytes)");
    else
        ctx_.log.WriteLog(Prefix(direction) + list_.LocalFiles.at(row) + " -> " + list_.RemoteFiles.at(row) +
                          " (" + list_.LocalSizes.at(row) + " bytes)");
}

void Driver::RemoveSource(std::size_t row, Direction direction, RowHistory& history)
{
    if (direction == Direction::Upload) {
        const std::string& local = list_.LocalFiles.at(row);
        if (!IsAscii(row) && !ServerHoldsAll(row, history)) {
            ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + local);
            return;
        }
        ctx_.log.WriteLog("Remove local source file [TRANSFER]: " + local);
        if (::unlink(local.c_str()) != 0)
            ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + local);
        return;
    }
    const std::string& remote = list_.RemoteFiles.at(row);
    ctx_.log.WriteLog("Remove remote source file [TRANSFER]: " + remote);
    try {
        session_.DeleteRemoteFile(remote);
    } catch (const std::exception&) {
        if (!session_.ControlConnected())
            throw;
        ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + remote);
    }
}

bool Driver::ServerHoldsAll(std::size_t row, RowHistory& history)
{
    const std::string& remote = list_.RemoteFiles.at(row);
    const auto listed = FindInFolder(remote);
    const std::int64_t held = listed ? platform::ParseDecimal64(listed->size).value_or(-1) : -1;
    const std::int64_t size = ExistingFileLength(list_.LocalFiles.at(row));
    if (held < 0 || (held == 0 && size > 0)) {
        ctx_.log.WriteLog(Prefix(Direction::Upload) + "No size listed by the server, the source is kept  " + remote);
        return false;
    }
    if (held >= size)
        return true;
    history.transferred = false;
    throw std::runtime_error("the server holds " + std::to_string(held) + " of " + std::to_string(size) + " bytes");
}

void Driver::CheckReceivedSize(std::size_t row, RowHistory& history)
{
    if (IsAscii(row) || !history.listed)
        return;
    const auto listed = platform::ParseDecimal64(history.listed->size);
    if (!listed)
        return;
    const std::int64_t local = ExistingFileLength(list_.LocalFiles.at(row));
    if (local == *listed || (local > *listed && !history.resuming))
        return;
    if (local > *listed)
        history.resumeRefused = true;
    throw std::runtime_error("received " + std::to_string(local) + " of " + std::to_string(*listed) + " bytes");
}

void RunTransfers(JobContext& ctx)
{
    Driver(ctx).Run();
}

} // namespace job
