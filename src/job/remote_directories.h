#pragma once

// RemoteDirectories: the remote directory of each row of the transfer list, and how the session reaches it.
//
// While the list is built, entries change the server's directory in entry
// order, as they name one; a relative name is taken from where the entry
// before left the session. Each directory is known by the chain of those
// changes since the login directory, cut at the last absolute name. When
// rows lie in more than one directory, the server is asked where it stands
// (PWD) in each of them that is not a single absolute name, before the
// session leaves it; a row's directory is then reached with one change to
// that name. A server that refuses PWD is followed by replaying the chain:
// from where the session stands when the chain continues from there, else
// from the login directory, which a new login returns to. The session's
// own position is tracked: the login directory after every login, a
// directory after a change to it succeeded, unchanged after a refusal.
// A job whose rows all lie in one directory sends no command for it beyond
// its entries' own changes, and on a new login the changes that reach it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ftp {
class FtpClient;
}

namespace job {

class RemoteDirectories {
public:
    using Id = std::size_t;

    explicit RemoteDirectories(ftp::FtpClient& ftp);

    // --- while the list is built -------------------------------------------
    // The change an entry names ("CWD " + name); errors leave as they come.
    void change(const std::string& name);
    // The directory the session stands in, which the rows added now are in.
    Id current() const { return building_; }
    void rowAdded() { dirs_[building_].hasRows = true; }
    // The list is complete: the directory the session stands in is learnt
    // too when rows lie in another one. From now on rows are entered.
    void listBuilt();

    // --- while the rows are moved --------------------------------------------
    // A new login: the session stands in the login directory.
    void loggedIn() { standing_.clear(); }
    // Moves the session into the directory, through returnToLogin (which
    // logs in anew) when only the login directory leads there.
    void enter(Id id, const std::function<void()>& returnToLogin);

    // The chain that reaches a directory (for tests and diagnostics).
    const std::vector<std::string>& chain(Id id) const { return dirs_.at(id).chain; }

private:
    struct Directory {
        std::vector<std::string> chain;
        std::optional<std::string> absolute; // a name that reaches it from anywhere
        bool hasRows = false;
    };

    Id find(const std::vector<std::string>& chain);
    // PWD in the directory the session stands in, where it is needed.
    void learn(Id id);
    void changeTo(const std::string& name, std::vector<std::string> reached);

    ftp::FtpClient& ftp_;
    std::vector<Directory> dirs_;         // [0] is the login directory
    Id building_ = 0;                     // where the entries have left the session
    std::vector<std::string> standing_;   // where the session stands while rows move
    bool pwdRefused_ = false;
};

} // namespace job
