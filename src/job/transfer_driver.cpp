#include "job/transfer_driver.h"

#include "dialup/ag_ras.h"
#include "ftp/ftp_client.h"
#include "job/path_helpers.h"
#include "job/remote_directories.h"
#include "job/transfer_rows.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "platform/run_state.h"
#include "platform/text.h"
#include "platform/transfer_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace job {

namespace {

enum class Direction { Download, Upload };

// What a listing says about one remote file.
struct ListedFile {
    std::string name;
    std::string size;
    std::string date;

    bool sameAs(const ListedFile& other) const { return size == other.size && date == other.date; }
};

// A local file as an upload read it: its size and modification time.
struct LocalStamp {
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const LocalStamp&) const = default;
};

std::optional<LocalStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return LocalStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec};
}

// What the attempts of one row have done so far; it decides whether a
// retry may continue a partial file or must send the whole file again.
struct RowHistory {
    bool localWritten = false;  // a download attempt created or emptied the local file
    bool remoteStarted = false; // an upload attempt's STOR was accepted by the server
    bool resumeRefused = false; // the server refused to restart this row
    bool resuming = false;      // the current attempt continues a partial file
    bool transferred = false;   // the file has moved; only the removal of its source may be left
    // The source that the part already moved came from: a download's remote
    // file as last listed, an upload's local file as last read whole.
    std::optional<ListedFile> listed;
    std::optional<LocalStamp> stamp;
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
        : ctx_(ctx), state_(ctx.state), job_(ctx.state.JobFile), list_(RequireLists(ctx.state)), dirs_(ctx.ftp)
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
        dirs_.change(directory);
    }

    // The rows appended since `from` lie in the directory the entries have
    // left the session in.
    void PlaceRows(std::size_t from)
    {
        for (std::size_t row = from; row < list_.RemoteFiles.size(); ++row) {
            rowDirs_.push_back(dirs_.current());
            dirs_.rowAdded();
        }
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
        const std::string mode = ascii ? "1" : "0";
        if (IsWildcard(file)) {
            ctx_.ftp.ListRemote(name);
            const auto& names = ctx_.ftp.ListedFileNames();
            const auto& sizes = ctx_.ftp.ListedFileSizes();
            for (std::size_t j = 0; j < names.size(); ++j) {
                if (!IsUsableName(names[j])) {
                    RefuseName(names[j]);
                    continue;
                }
                const std::string local = DownloadTarget(dest, names[j]);
                if (!FirstRowOf(DownloadSource(names[j]), local, names[j], Direction::Download))
                    continue;
                AppendDownloadRow(list_, mode, names[j], local, sizes.at(j));
                PlaceRows(list_.RemoteFiles.size() - 1);
                rowListings_.push_back(ListedFile{names[j], sizes.at(j), ctx_.ftp.ListedFileDates().at(j)});
                ctx_.log.WriteLog("Debug: " + names[j] + " (" + sizes.at(j) + ")  " + local);
            }
            return;
        }

        if (!IsUsableName(name)) {
            RefuseName(name);
            return;
        }
        const std::string local = DownloadTarget(dest, name);
        if (!FirstRowOf(DownloadSource(name), local, name, Direction::Download))
            return;
        const auto listed = ListOne(name);
        // A name the listing did not return still gets a row with a size of
        // its own, so that the five lists stay aligned; its attempts then
        // report what the server says about the file.
        AppendDownloadRow(list_, mode, name, local, listed ? listed->size : kUnlistedSize);
        PlaceRows(list_.RemoteFiles.size() - 1);
        rowListings_.push_back(listed);
        if (listed)
            ctx_.log.WriteLog("Debug: " + listed->name + " (" + listed->size + ")  " + local);
    }

    // Lists one plain name. Servers differ in how they answer for a name
    // they do not hold: an empty listing, 450 or 550; all three mean the
    // name is not listed. Any other refusal fails as it comes.
    std::optional<ListedFile> ListOne(const std::string& name)
    {
        if (!List(name))
            return std::nullopt;
        const auto listed = FindListedEntry(ctx_.ftp.ListedFileNames(), name);
        return listed ? std::optional(Listed(*listed)) : std::nullopt;
    }

    // The file of exactly this name in the remote directory. The listing's
    // masks never match a name without a dot, nor read '*', '?' and ';' as
    // characters; such a name is looked for in the whole listing.
    std::optional<ListedFile> FindInFolder(const std::string& name)
    {
        if (name.find('.') != std::string::npos && name.find_first_of("*?;") == std::string::npos)
            return ListOne(name);
        if (!List(""))
            return std::nullopt;
        const auto& names = ctx_.ftp.ListedFileNames();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? std::nullopt
                                 : std::optional(Listed(static_cast<std::size_t>(at - names.begin())));
    }

    // A listing, where 450 and 550 read as an empty one (false).
    bool List(const std::string& mask)
    {
        try {
            ctx_.ftp.ListRemote(mask);
        } catch (const ftp::ReplyError& e) {
            if (e.command() == ftp::Command::LIST && (e.code() == 450 || e.code() == 550))
                return false;
            throw;
        }
        return true;
    }

    ListedFile Listed(std::size_t entry) const
    {
        return ListedFile{ctx_.ftp.ListedFileNames().at(entry), ctx_.ftp.ListedFileSizes().at(entry),
                          ctx_.ftp.ListedFileDates().at(entry)};
    }

    // A remote name that cannot be a file of the destination folder.
    void RefuseName(const std::string& name)
    {
        ctx_.log.WriteLog(Prefix(Direction::Download) + "Name refused, not a file name in the destination folder  " +
                          name);
    }

    void AddUploadEntry(bool ascii, const std::string& file, const std::string& dest)
    {
        const std::size_t from = list_.RemoteFiles.size();
        if (IsWildcard(file)) {
            if (!dest.empty())
                ChangeDirectory(dest);
            ExpandLocalPattern(file, dest, ascii, list_, ctx_.log,
                               [this](const std::string& local, const std::string& remote) {
                                   return FirstRowOf(UploadSource(local), remote, local, Direction::Upload);
                               });
            PlaceRows(from);
            return;
        }
        // Measured before the change of directory, as the row is its
        // entry's first step; the row lies in the directory its entry names.
        const std::int64_t size = LocalFileSize(file);
        if (!dest.empty())
            ChangeDirectory(dest);
        const std::string remote = LastPathComponent(file);
        if (!FirstRowOf(UploadSource(file), remote, file, Direction::Upload))
            return;
        AppendUploadRow(list_, ascii ? "1" : "0", file, size, remote);
        PlaceRows(from);
    }

    // --- a file named twice ---------------------------------------------------

    // What a row reads: for a download the remote name in its directory,
    // for an upload the local file (its device and inode, so that a link
    // is the file it leads to). The text after '|' tells the target apart.
    std::string DownloadSource(const std::string& remote) const
    {
        return std::to_string(dirs_.current()) + "/" + remote;
    }
    std::string UploadSource(const std::string& local) const
    {
        struct stat st {};
        // A file that cannot be read is measured, and reported, as usual.
        if (::stat(local.c_str(), &st) != 0)
            return "?" + local;
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }

    // Whether a row for this source and target is the first: a source that
    // an earlier row moves to the same target, or removes after moving it,
    // gets no second row (which would move it again, or fail for ever once
    // it is gone); one line says so.
    bool FirstRowOf(const std::string& source, const std::string& target, const std::string& shown,
                    Direction direction)
    {
        const std::string where = direction == Direction::Download
                                      ? std::filesystem::path(target).lexically_normal().string()
                                      : std::to_string(dirs_.current()) + "/" + target;
        const bool known = state_.RemoveSource ? movedSources_.count(source) > 0
                                               : movedPairs_.count(source + "|" + where) > 0;
        if (known) {
            ctx_.log.WriteLog(Prefix(direction) + "Same file as an earlier row, skipped  " + shown);
            return false;
        }
        movedSources_.insert(source);
        movedPairs_.insert(source + "|" + where);
        return true;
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

    static std::string Prefix(Direction direction)
    {
        return direction == Direction::Download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
    }

    // Moves the rows one by one, from the remote to the local names for a
    // download and the other way for an upload.
    void TransferLoop(Direction direction)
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

    void LogRow(std::size_t row, Direction direction)
    {
        if (direction == Direction::Download)
            ctx_.log.WriteLog(Prefix(direction) + list_.RemoteFiles.at(row) + " -> " + list_.LocalFiles.at(row) +
                              " (" + list_.RemoteSizes.at(row) + " bytes)");
        else
            ctx_.log.WriteLog(Prefix(direction) + list_.LocalFiles.at(row) + " -> " + list_.RemoteFiles.at(row) +
                              " (" + list_.LocalSizes.at(row) + " bytes)");
    }

    // The removal of a row's source once its file has moved. A refusal is
    // reported and the run goes on; a lost connection fails the attempt, so
    // that the removal is tried again after the pause.
    void RemoveSource(std::size_t row, Direction direction, RowHistory& history)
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
            ctx_.ftp.DeleteRemoteFile(remote);
        } catch (const std::exception&) {
            if (!ctx_.ftp.ControlConnected())
                throw;
            ctx_.log.WriteLog("Unable to remove file [TRANSFER]: " + remote);
        }
    }

    // Before a binary upload's source goes: whether the server holds at
    // least the local file's size. A shorter file fails the attempt, which
    // the retry continues; a file the listing shows without a size (or not
    // at all: a drop box, a name the masks do not match) cannot be checked,
    // and its source stays.
    bool ServerHoldsAll(std::size_t row, RowHistory& history)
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

    // After a binary download whose row has a listed size: the local file
    // must hold that size. Short, the attempt fails and the retry continues
    // it; longer after a resume (a server that ignored REST), the attempt
    // fails and the row is moved whole from then on. A whole file longer
    // than listed is a file that grew.
    void CheckReceivedSize(std::size_t row, RowHistory& history)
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

    // --- the attempts of one row ------------------------------------------

    // Tries the row until it is done, the user cancelled, the application
    // is ending or a re-dial is impossible. True when the file was moved
    // (and its source removed, when the job asks for it). Every command of
    // an attempt runs under its guard: a lost connection anywhere is a
    // failed attempt, followed by the pause and a new login.
    bool TransferRow(std::size_t row, Direction direction)
    {
        const std::string prefix = Prefix(direction);
        RowHistory history;
        if (direction == Direction::Download)
            history.listed = rowListings_.at(row);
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
                    if (state_.RemoveSource)
                        RemoveSource(row, direction, history);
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
    // continues a file. A lost connection (421, or a session ended by a
    // 530), and 4xx to RETR or APPE, which a broken transfer ends with,
    // do not say that resuming is wrong.
    bool IsResumeRefusal(const ftp::ReplyError& e) const
    {
        if (e.code() == 421 || !ctx_.ftp.ControlConnected())
            return false;
        if (e.command() == ftp::Command::REST)
            return true;
        return (e.command() == ftp::Command::RETR || e.command() == ftp::Command::APPE) && e.code() >= 500;
    }

    // The first attempt of a row: its type and its line (a download sets
    // its type before the line, an upload after it), then the transfer.
    void FirstAttempt(std::size_t row, Direction direction, RowHistory& history)
    {
        if (direction == Direction::Download) {
            std::exception_ptr failure;
            try {
                EnterRowDirectory(row);
                SetTransferType(row);
            } catch (...) {
                failure = std::current_exception(); // fails the attempt once the row's line is out
            }
            LogRow(row, direction);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            LogRow(row, direction);
            EnterRowDirectory(row);
            SetTransferType(row);
        }
        state_.PeerClosed = false;
        state_.ResumeOffset = 0;
        if (direction == Direction::Download) {
            state_.ExpectedSize = SizeOrOne(list_.RemoteSizes.at(row));
            Download(row, 0, history);
        } else {
            state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
            history.stamp = StampOf(list_.LocalFiles.at(row));
            Upload(row, 0, history);
        }
        EndTransfer(row, direction, history);
    }

    void EnterRowDirectory(std::size_t row)
    {
        dirs_.enter(rowDirs_.at(row), [this] { ReturnToLoginDirectory(); });
    }

    // A new login, to stand in the login directory again (for a server
    // that does not say where the session stands). The agent's own close
    // is an expected one: it is not the peer's.
    void ReturnToLoginDirectory()
    {
        const bool cancelled = state_.Cancelled;
        state_.Cancelled = true;
        try {
            ctx_.ftp.Disconnect();
        } catch (const std::exception&) {
            // Dropped: the answer to QUIT changes nothing; the connection is closed.
        }
        state_.Cancelled = cancelled;
        ctx_.ftp.Connect();
    }

    // A transfer that returned is done unless the server closed the
    // connection meanwhile, or a download's file is not of its listed size.
    void EndTransfer(std::size_t row, Direction direction, RowHistory& history)
    {
        if (state_.PeerClosed)
            throw std::runtime_error("Socket closed... ");
        if (direction == Direction::Download)
            CheckReceivedSize(row, history);
        history.transferred = true;
    }

    void LaterAttempt(std::size_t row, int attempt, Direction direction, RowHistory& history,
                      const std::string& prefix)
    {
        state_.ResumeOffset = 0;
        const std::string& remote = list_.RemoteFiles.at(row);
        ctx_.log.WriteLog(prefix + "Try nr. " + std::to_string(attempt) + "  " + remote);
        state_.PeerClosed = false;
        if (!ctx_.ftp.ControlConnected())
            dirs_.loggedIn(); // the Connect below logs in anew
        ctx_.ftp.Connect();
        EnterRowDirectory(row);
        // Only the removal of the source is left.
        if (history.transferred)
            return;

        // A text transfer is never continued: its byte offsets mean nothing
        // once the server converts line ends.
        const bool mayResume = !IsAscii(row) && !history.resumeRefused;
        if (direction == Direction::Download) {
            std::int64_t offset = mayResume && history.localWritten ? ExistingFileLength(list_.LocalFiles.at(row)) : 0;
            if (offset > 0 && !RemoteSourceKept(history, remote, offset))
                offset = 0;
            SetTransferType(row);
            state_.ExpectedSize = SizeOrOne(history.listed ? history.listed->size : list_.RemoteSizes.at(row));
            Download(row, offset, history);
        } else {
            state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
            const bool resume = mayResume && history.remoteStarted && LocalSourceKept(history, row);
            const std::int64_t offset = resume ? RemoteLength(remote) : 0;
            if (offset == 0)
                history.stamp = StampOf(list_.LocalFiles.at(row)); // read whole from now on
            SetTransferType(row);
            Upload(row, offset, history);
        }
        EndTransfer(row, direction, history);
    }

    // Whether the remote file is still the one whose first part the local
    // file holds: listed again, of the same size and date as when that part
    // was read, and not shorter than it. Otherwise it is moved whole, and
    // the new listing describes the source from now on.
    bool RemoteSourceKept(RowHistory& history, const std::string& remote, std::int64_t offset)
    {
        const auto now = ListOne(remote);
        const auto size = now ? platform::ParseDecimal64(now->size) : std::nullopt;
        if (now && history.listed && now->sameAs(*history.listed) && size && *size >= offset)
            return true;
        ctx_.log.WriteLog(Prefix(Direction::Download) +
                          (now && history.listed ? "Source changed, transferring the whole file  "
                                                 : "Source not listed, transferring the whole file  ") +
                          remote);
        history.listed = now;
        return false;
    }

    // Whether the local file is still the one that the broken upload read:
    // of the same size and modification time. A file that only grew is
    // another file too.
    bool LocalSourceKept(const RowHistory& history, std::size_t row)
    {
        const auto now = StampOf(list_.LocalFiles.at(row));
        if (now && history.stamp && *now == *history.stamp)
            return true;
        ctx_.log.WriteLog(Prefix(Direction::Upload) + "Source changed, transferring the whole file  " +
                          list_.RemoteFiles.at(row));
        return false;
    }

    // The size the server lists for a remote file of this row, 0 when the
    // listing holds no such file or no usable size.
    std::int64_t RemoteLength(const std::string& remote)
    {
        const auto listed = ListOne(remote);
        if (!listed)
            return 0;
        const auto size = platform::ParseDecimal64(listed->size);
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
    RemoteDirectories dirs_;
    std::vector<RemoteDirectories::Id> rowDirs_;              // the directory of each row
    std::vector<std::optional<ListedFile>> rowListings_;      // a download row's file as first listed
    std::set<std::string> movedSources_;                       // what the rows read
    std::set<std::string> movedPairs_;                         // ... and where each goes
};

} // namespace

void RunTransfers(JobContext& ctx)
{
    Driver(ctx).Run();
}

} // namespace job
