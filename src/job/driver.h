#pragma once

// Driver: the transfer driver's state and steps, shared by the files that make it up.
//
// transfer_driver.cpp: the run, the loop over the rows, the checks before
// a row is done; driver_list.cpp: the transfer list built from the job's
// entries; driver_attempts.cpp: the attempts of one row, retries, resumes
// and re-dials. Not for use outside src/job.

#include "job/job_load.h"
#include "job/remote_directories.h"
#include "platform/ini_file.h"
#include "platform/run_state.h"
#include "remote/connection.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace job {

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

// What the attempts of one row have done so far; it decides whether a
// retry may continue a partial file or must send the whole file again.
struct RowHistory {
    bool localWritten = false;  // a download attempt created or emptied the local file
    bool remoteStarted = false; // the server opened an upload attempt's remote file
    bool resumeRefused = false; // the server refused to restart this row
    bool resuming = false;      // the current attempt continues a partial file
    bool transferred = false;   // the file has moved; only the removal of its source may be left
    // The source that the part already moved came from: a download's remote
    // file as last listed, an upload's local file as last read whole.
    std::optional<ListedFile> listed;
    std::optional<LocalStamp> stamp;
};

std::optional<LocalStamp> StampOf(const std::string& path);

// The length of a local file, or 0 when there is none to continue.
std::int64_t ExistingFileLength(const std::string& path);

class Driver {
public:
    explicit Driver(JobContext& ctx)
        : ctx_(ctx), state_(ctx.state), job_(ctx.state.JobFile), list_(RequireLists(ctx.state)),
          session_(ctx.remote.session()), dirs_(session_)
    {
    }

    void Run();

private:
    static platform::TransferList& RequireLists(platform::RunState& state);

    void ChangeDirectory(const std::string& directory);

    // The rows appended since `from` lie in the directory the entries have
    // left the session in.
    void PlaceRows(std::size_t from);

    // --- building the transfer list -------------------------------------

    void AddDownloadEntry(bool ascii, const std::string& file, const std::string& dest);

    // Lists one plain name. Servers differ in how they answer for a name
    // they do not hold: an empty listing, or a refusal that the session
    // reads as "not there" (FTP's 450 and 550); both mean the name is not
    // listed. Any other refusal fails as it comes.
    std::optional<ListedFile> ListOne(const std::string& name);

    // The file of exactly this name in the remote directory. The listing's
    // masks never match a name without a dot, nor read '*', '?' and ';' as
    // characters; such a name is looked for in the whole listing.
    std::optional<ListedFile> FindInFolder(const std::string& name);

    // A listing, where a refusal that means the name is not there (FTP's
    // 450 and 550) reads as an empty one (false).
    bool List(const std::string& mask);

    ListedFile Listed(std::size_t entry) const;

    // A remote name that cannot be a file of the destination folder.
    void RefuseName(const std::string& name);

    void AddUploadEntry(bool ascii, const std::string& file, const std::string& dest);

    // --- a file named twice ---------------------------------------------------

    // What a row reads: for a download the remote name in its directory,
    // for an upload the local file (its device and inode, so that a link
    // is the file it leads to). The text after '|' tells the target apart.
    std::string DownloadSource(const std::string& remote) const;
    std::string UploadSource(const std::string& local) const;

    // Whether a row for this source and target is the first: a source that
    // an earlier row moves to the same target, or removes after moving it,
    // gets no second row (which would move it again, or fail for ever once
    // it is gone); one line says so.
    bool FirstRowOf(const std::string& source, const std::string& target, const std::string& shown,
                    Direction direction);

    // --- the two loops ------------------------------------------------------

    void ShowRow(const std::string& fileText);

    void SetTransferType(std::size_t row) { session_.SetTransferType(IsAscii(row) ? 1 : 2); }
    bool IsAscii(std::size_t row) const { return list_.TransferModes.at(row) == "1"; }

    static std::string Prefix(Direction direction);

    // Moves the rows one by one, from the remote to the local names for a
    // download and the other way for an upload.
    void TransferLoop(Direction direction);

    void LogRow(std::size_t row, Direction direction);

    // The removal of a row's source once its file has moved. A refusal is
    // reported and the run goes on; a lost connection fails the attempt, so
    // that the removal is tried again after the pause.
    void RemoveSource(std::size_t row, Direction direction, RowHistory& history);

    // Before a binary upload's source goes: whether the server holds at
    // least the local file's size. A shorter file fails the attempt, which
    // the retry continues; a file the listing shows without a size (or not
    // at all: a drop box, a name the masks do not match) cannot be checked,
    // and its source stays.
    bool ServerHoldsAll(std::size_t row, RowHistory& history);

    // After a binary download whose row has a listed size: the local file
    // must hold that size. Short, the attempt fails and the retry continues
    // it; longer after a resume (a server that ignored REST), the attempt
    // fails and the row is moved whole from then on. A whole file longer
    // than listed is a file that grew.
    void CheckReceivedSize(std::size_t row, RowHistory& history);

    // --- the attempts of one row ------------------------------------------

    // Tries the row until it is done, the user cancelled, the application
    // is ending or a re-dial is impossible. True when the file was moved
    // (and its source removed, when the job asks for it). Every command of
    // an attempt runs under its guard: a lost connection anywhere is a
    // failed attempt, followed by the pause and a new login.
    bool TransferRow(std::size_t row, Direction direction);

    // The first attempt of a row: its type and its line (a download sets
    // its type before the line, an upload after it), then the transfer.
    void FirstAttempt(std::size_t row, Direction direction, RowHistory& history);

    void EnterRowDirectory(std::size_t row);

    // A new login, to stand in the login directory again (for a server
    // that does not say where the session stands). The agent's own close
    // is an expected one: it is not the peer's.
    void ReturnToLoginDirectory();

    // A transfer that returned is done unless the server closed the
    // connection meanwhile, or a download's file is not of its listed size.
    void EndTransfer(std::size_t row, Direction direction, RowHistory& history);

    void LaterAttempt(std::size_t row, int attempt, Direction direction, RowHistory& history,
                      const std::string& prefix);

    // Whether the remote file is still the one whose first part the local
    // file holds: listed again, of the same size and date as when that part
    // was read, and not shorter than it. Otherwise it is moved whole, and
    // the new listing describes the source from now on.
    bool RemoteSourceKept(RowHistory& history, const std::string& remote, std::int64_t offset);

    // Whether the local file is still the one that the broken upload read:
    // of the same size and modification time. A file that only grew is
    // another file too.
    bool LocalSourceKept(const RowHistory& history, std::size_t row);

    // The size the server lists for a remote file of this row, 0 when the
    // listing holds no such file or no usable size.
    std::int64_t RemoteLength(const std::string& remote);

    // offset 0: the whole file; otherwise the file is continued from there.
    void Download(std::size_t row, std::int64_t offset, RowHistory& history);

    void Upload(std::size_t row, std::int64_t offset, RowHistory& history);

    // Sets the resume state for offset, runs call, and runs remember after
    // it whether the call succeeds or fails.
    template <typename Call, typename Remember>
    void RunTransferCall(std::int64_t offset, RowHistory& history, Call call, Remember remember);

    // False when the job gives no dial-up entry: the row is then given up.
    bool Redial(int attempt, const std::string& remote);

    JobContext& ctx_;
    platform::RunState& state_;
    const platform::IniFile job_;
    platform::TransferList& list_;
    remote::Session& session_;
    RemoteDirectories dirs_;
    std::vector<RemoteDirectories::Id> rowDirs_;              // the directory of each row
    std::vector<std::optional<ListedFile>> rowListings_;      // a download row's file as first listed
    std::set<std::string> movedSources_;                       // what the rows read (jobs that remove sources)
    std::set<std::string> movedPairs_;                         // ... and where each goes (jobs that copy)
};

} // namespace job
