#include "job/transfer_driver.h"

#include "dialup/ag_ras.h"
#include "ftp/ftp_client.h"
#include "job/path_helpers.h"
#include "job/transfer_rows.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "platform/run_state.h"
#include "platform/text.h"
#include "platform/transfer_log.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace job {

namespace {

enum class Direction { Download, Upload };

// What the attempts of one row have done so far; it decides whether a
// retry may continue a partial file or must send the whole file again.
struct RowHistory {
    bool localWritten = false;  // a download attempt created or emptied the local file
    bool remoteStarted = false; // an upload attempt's STOR was accepted by the server
    bool resumeRefused = false; // the server refused to restart this row
    bool resuming = false;      // the current attempt continues a partial file
};

// The length of a local file, or 0 when there is none to continue.
std::int64_t ExistingFileLength(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

class Driver {
public:
    explicit Driver(JobContext& ctx)
        : ctx_(ctx), state_(ctx.state), job_(ctx.state.JobFile), list_(RequireLists(ctx.state))
    {
    }

    void Run()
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
            if (direction == Direction::Download)
                AddDownloadEntry(ascii, file, dest);
            else
                AddUploadEntry(ascii, file, dest);
        }

        TransferLoop(direction);

        job_.WriteInteger("FTP", "Finished", 1);
    }

private:
    static platform::TransferList& RequireLists(platform::RunState& state)
    {
        if (!state.Lists)
            throw std::logic_error("the transfer list does not exist");
        return *state.Lists;
    }

    void ChangeDirectory(const std::string& directory)
    {
        state_.RemoteDirectory = directory;
        ctx_.ftp.ChangeRemoteDir(directory);
    }

    // --- building the transfer list -------------------------------------

    void AddDownloadEntry(bool ascii, const std::string& file, const std::string& dest)
    {
        std::string name = file;
        if (file.find('/') != std::string::npos) {
            const RemotePath split = SplitRemotePath(file);
            ChangeDirectory(split.directory);
            name = split.name;
        }
        // The client selects the listed plain files that match the name as
        // a mask (a wildcard mask by its own rules on the whole listing).
        ctx_.ftp.ListRemote(name);
        const auto& names = ctx_.ftp.ListedFileNames();
        const auto& sizes = ctx_.ftp.ListedFileSizes();
        const std::string mode = ascii ? "1" : "0";

        if (IsWildcard(file)) {
            for (std::size_t j = 0; j < names.size(); ++j) {
                const auto local = ListedDownloadTarget(dest, names[j]);
                if (!local)
                    continue;
                AppendDownloadRow(list_, mode, names[j], *local, sizes.at(j));
                ctx_.log.WriteLog("Debug: " + names[j] + " (" + sizes.at(j) + ")  " + *local);
            }
            return;
        }

        const auto listed = FindListedEntry(names, name);
        // A name the listing did not return still gets a row with a size of
        // its own, so that the five lists stay aligned; its attempts then
        // report what the server says about the file.
        AppendDownloadRow(list_, mode, name, DownloadTarget(dest, name),
                          listed ? sizes.at(*listed) : kUnlistedSize);
        if (listed)
            ctx_.log.WriteLog("Debug: " + names[*listed] + " (" + sizes.at(*listed) + ")  " +
                              DownloadTarget(dest, names[*listed]));
    }

    void AddUploadEntry(bool ascii, const std::string& file, const std::string& dest)
    {
        if (IsWildcard(file)) {
            if (!dest.empty())
                ChangeDirectory(dest);
            ExpandLocalPattern(file, dest, ascii, list_, ctx_.log);
            return;
        }
        AppendUploadRow(list_, ascii ? "1" : "0", file, LocalFileSize(file), LastPathComponent(file));
        if (!dest.empty())
            ChangeDirectory(dest);
    }

    // --- the two loops ------------------------------------------------------

    void ShowRow(const std::string& fileText)
    {
        ctx_.view.setHostText(ctx_.ftp.Host);
        ctx_.view.setFileText(fileText);
        ctx_.view.setProgressRange(0, 100);
        ctx_.view.setProgressPosition(0);
    }

    void SetTransferType(std::size_t row) { ctx_.ftp.SetTransferType(IsAscii(row) ? 1 : 2); }
    bool IsAscii(std::size_t row) const { return list_.TransferModes.at(row) == "1"; }

    static const char* Prefix(Direction direction)
    {
        return direction == Direction::Download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
    }

    // Moves the rows one by one, from the remote to the local names for a
    // download and the other way for an upload.
    void TransferLoop(Direction direction)
    {
        const bool download = direction == Direction::Download;
        const auto& sources = download ? list_.RemoteFiles : list_.LocalFiles;
        const auto& targets = download ? list_.LocalFiles : list_.RemoteFiles;
        const auto& sizes = download ? list_.RemoteSizes : list_.LocalSizes;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (ctx_.app.terminating())
                break;
            const std::string& source = sources[i];
            state_.ExpectedSize = IntegerValue(sizes.at(i));
            ShowRow(source);
            // A download sets its type before its line, an upload after it.
            if (download)
                SetTransferType(i);
            ctx_.log.WriteLog(Prefix(direction) + source + " -> " + targets.at(i) + " (" + sizes[i] + " bytes)");
            if (!download)
                SetTransferType(i);
            if (!TransferRow(i, direction))
                break;
            if (state_.RemoveSource) {
                if (download)
                    RemoveRemoteSource(source);
                else
                    RemoveLocalSource(source);
            }
        }
    }

    void RemoveRemoteSource(const std::string& remote)
    {
        ctx_.log.WriteLog("Remove remote source file [TRANSFER]: " + remote);
        try {
            ctx_.ftp.DeleteRemoteFile(remote);
        } catch (const std::exception&) {
            ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + remote);
        }
    }

    void RemoveLocalSource(const std::string& local)
    {
        ctx_.log.WriteLog("Remove local source file [TRANSFER]: " + local);
        if (::unlink(local.c_str()) != 0)
            ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + local);
    }

    // --- the attempts of one row ------------------------------------------

    // Tries the row until it is done, the user cancelled, the application
    // is ending or a re-dial is impossible. True when the file was moved.
    bool TransferRow(std::size_t row, Direction direction)
    {
        const std::string prefix = Prefix(direction);
        RowHistory history;
        state_.Cancelled = false;
        for (int attempt = 0;; ++attempt) {
            ctx_.app.processMessages();
            bool done = false;
            bool giveUp = false;
            history.resuming = false;
            try {
                if (attempt == 0) {
                    FirstAttempt(row, direction, history);
                } else {
                    ctx_.view.setStatusText("Retrying in 10 seconds...");
                    platform::WaitSeconds(ctx_.app, ctx_.retryPauseSeconds);
                    ctx_.view.setStatusText("...");
                    // A close during the pause ends the row at once, as a
                    // cancel ends it after its attempt.
                    giveUp = ctx_.app.terminating() ||
                             (state_.DialupActive && !Redial(attempt, list_.RemoteFiles.at(row)));
                    if (!giveUp)
                        LaterAttempt(row, attempt, direction, history, prefix);
                }
                if (!giveUp) {
                    if (state_.PeerClosed)
                        throw std::runtime_error("Socket closed... ");
                    done = true;
                }
            } catch (const ftp::ReplyError& e) {
                if (history.resuming && IsResumeRefusal(e))
                    history.resumeRefused = true;
                ctx_.log.WriteLog(prefix + "*** Failed  " + e.what());
            } catch (const std::exception& e) {
                ctx_.log.WriteLog(prefix + "*** Failed  " + e.what());
            }
            if (done)
                return true;
            if (giveUp || state_.Cancelled || ctx_.app.terminating())
                return false;
        }
    }

    // A negative reply that says the server will not restart a transfer:
    // any refusal of REST, a permanent refusal of the RETR or APPE that
    // continues a file. 421 is a lost connection, and 4xx to RETR or APPE
    // is what a broken transfer ends with; neither says resuming is wrong.
    static bool IsResumeRefusal(const ftp::ReplyError& e)
    {
        if (e.code() == 421)
            return false;
        if (e.command() == ftp::Command::REST)
            return true;
        return (e.command() == ftp::Command::RETR || e.command() == ftp::Command::APPE) && e.code() >= 500;
    }

    void FirstAttempt(std::size_t row, Direction direction, RowHistory& history)
    {
        state_.PeerClosed = false;
        state_.ResumeOffset = 0;
        if (direction == Direction::Download) {
            state_.ExpectedSize = SizeOrOne(list_.RemoteSizes.at(row));
            Download(row, 0, history);
        } else {
            state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
            Upload(row, 0, history);
        }
    }

    void LaterAttempt(std::size_t row, int attempt, Direction direction, RowHistory& history,
                      const std::string& prefix)
    {
        state_.ResumeOffset = 0;
        const std::string& remote = list_.RemoteFiles.at(row);
        ctx_.log.WriteLog(prefix + "Try nr. " + std::to_string(attempt) + "  " + remote);
        state_.PeerClosed = false;
        ctx_.ftp.Connect();
        if (!state_.RemoteDirectory.empty())
            ctx_.ftp.ChangeRemoteDir(state_.RemoteDirectory);

        // A text transfer is never continued: its byte offsets mean nothing
        // once the server converts line ends.
        const bool mayResume = !IsAscii(row) && !history.resumeRefused;
        if (direction == Direction::Download) {
            SetTransferType(row);
            state_.ExpectedSize = SizeOrOne(list_.RemoteSizes.at(row));
            const std::int64_t offset =
                mayResume && history.localWritten ? ExistingFileLength(list_.LocalFiles.at(row)) : 0;
            Download(row, offset, history);
        } else {
            state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
            const std::int64_t offset = mayResume && history.remoteStarted ? RemoteLength(remote) : 0;
            SetTransferType(row);
            Upload(row, offset, history);
        }
    }

    // The size the server lists for a remote file of this row, 0 when the
    // listing holds no such file or no usable size.
    std::int64_t RemoteLength(const std::string& remote)
    {
        ctx_.ftp.ListRemote(remote);
        const auto listed = FindListedEntry(ctx_.ftp.ListedFileNames(), remote);
        if (!listed)
            return 0;
        const auto size = platform::ParseDecimal64(ctx_.ftp.ListedFileSizes().at(*listed));
        return size && *size > 0 ? *size : 0;
    }

    // offset 0: the whole file; otherwise the file is continued from there.
    void Download(std::size_t row, std::int64_t offset, RowHistory& history)
    {
        const std::string& remote = list_.RemoteFiles.at(row);
        const std::string& local = list_.LocalFiles.at(row);
        state_.ResumeOffset = offset;
        history.resuming = offset > 0;
        try {
            if (offset > 0)
                ctx_.ftp.ResumeRetrieve(remote, local);
            else
                ctx_.ftp.RetrieveFile(remote, local);
        } catch (...) {
            history.localWritten = history.localWritten || ctx_.ftp.LocalFileTouched();
            throw;
        }
        history.localWritten = history.localWritten || ctx_.ftp.LocalFileTouched();
    }

    void Upload(std::size_t row, std::int64_t offset, RowHistory& history)
    {
        const std::string& remote = list_.RemoteFiles.at(row);
        const std::string& local = list_.LocalFiles.at(row);
        state_.ResumeOffset = offset;
        history.resuming = offset > 0;
        try {
            if (offset > 0)
                ctx_.ftp.ResumeStore(local, remote, offset);
            else
                ctx_.ftp.StoreFile(local, remote);
        } catch (...) {
            history.remoteStarted = history.remoteStarted || ctx_.ftp.RemoteTransferStarted();
            throw;
        }
        history.remoteStarted = history.remoteStarted || ctx_.ftp.RemoteTransferStarted();
    }

    // False when the job gives no dial-up entry: the row is then given up.
    bool Redial(int attempt, const std::string& remote)
    {
        if (platform::TrimBlanksAndControls(state_.DialupService).empty()) {
            ctx_.log.WriteLog("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !");
            return false;
        }
        ctx_.dialup.SetService(state_.DialupService);
        ctx_.dialup.UserName = state_.DialupUser;
        ctx_.dialup.Password = state_.DialupPassword;
        if (!ctx_.dialup.IsConnected()) {
            ctx_.dialup.Dial();
            ctx_.log.WriteLog("Re-Dial [TRANSFER]: Try nr. " + std::to_string(attempt) + "  " + remote);
        }
        return true;
    }

    JobContext& ctx_;
    platform::RunState& state_;
    const platform::IniFile job_;
    platform::TransferList& list_;
};

} // namespace

void RunTransfers(JobContext& ctx)
{
    Driver(ctx).Run();
}

} // namespace job
