/*
 * Decides whether a server's host key is known, and supplies the texts that describe the key. The
 * look-up reads the known_hosts file line by line, judges the marker lines itself and hands the
 * rest to a libssh2 collection, which is then asked once for the host's name. A revoked key
 * outranks a matching entry. The home folder functions supply the file used when no other is
 * configured.
 */
#include "sftp/host_key.h"

#include <QByteArray>
#include <QList>

#include <libssh2.h>

#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace sftp {

namespace {

// libssh2 numbers key types differently for a session and for known_hosts entries, hence the
// mapping. The bit limits the look-up to entries of the same algorithm: a host listed only with an
// RSA key that now presents an Ed25519 key comes out as NotFound, not as Mismatch.
int KnownHostKeyBit(int libssh2KeyType)
{
    switch (libssh2KeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// A collection of known_hosts entries, released with the object.
class KnownHosts {
public:
    // The init call can return null. Then add() does nothing and check() reports a failure, which
    // CheckKnownHosts() turns into NotFound, so the key is not accepted.
    explicit KnownHosts(LIBSSH2_SESSION* session) : hosts_(libssh2_knownhost_init(session)) {}
    ~KnownHosts()
    {
        if (hosts_)
            libssh2_knownhost_free(hosts_);
    }
    // A copy would free the same collection twice.
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    void add(const std::string& line)
    {
        // The result is ignored on purpose: a line libssh2 cannot parse is left out and the
        // following ones still count.
        if (hosts_)
            libssh2_knownhost_readline(hosts_, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }

    // The name is matched as written: OpenSSH's "[host]:port" for ports
    // other than 22 (libssh2 would also let a plain "host" entry answer for
    // every port).
    int check(const std::string& name, const char* key, std::size_t length, int keyBit)
    {
        if (!hosts_)
            return LIBSSH2_KNOWNHOST_CHECK_FAILURE;
        // RAW says that the key is the binary blob, not base64. PLAIN describes the name passed
        // in; hashed entries are still found, as libssh2 hashes the name to compare it.
        return libssh2_knownhost_checkp(hosts_, name.c_str(), -1, key, length,
                                        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBit,
                                        nullptr);
    }

private:
    LIBSSH2_KNOWNHOSTS* hosts_;
};

} // namespace

std::string Sha256Fingerprint(const unsigned char* digest)
{
    // The digest must hold 32 bytes, as no length is passed. They encode to 44 base64 characters,
    // the last one a "=", so 43 remain after the prefix.
    const QByteArray raw(reinterpret_cast<const char*>(digest), 32);
    return "SHA256:" + raw.toBase64(QByteArray::OmitTrailingEquals).toStdString();
}

std::string HostKeyTypeName(int libssh2KeyType)
{
    switch (libssh2KeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return "ssh-ed25519";
    default:
        return "unknown key type";
    }
}

KnownHostsAnswer CheckKnownHosts(LIBSSH2_SESSION* session, const std::string& file,
                                 const std::string& host, int port, const char* key,
                                 std::size_t keyLength, int libssh2KeyType)
{
    // libssh2 stops reading a file at the first line it cannot parse, so the
    // lines are handed over one at a time.
    KnownHosts known(session);
    const QByteArray keyBlob(key, static_cast<qsizetype>(keyLength));
    bool isRevoked = false;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // simplified() turns tabs and runs of blanks into single spaces, so "@revoked  *  ssh-rsa
        // KEY" gives four fields with the key at index 3. A blank line gives one empty field.
        const auto fields = QByteArray::fromStdString(line).simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty() || fields[0].startsWith('#'))
            continue;
        if (fields[0] == "@revoked") {
            // A revoked key is refused whatever hosts the line names.
            if (fields.size() >= 4 && QByteArray::fromBase64(fields[3]) == keyBlob)
                isRevoked = true;
            continue;
        }
        if (fields[0].startsWith('@'))
            continue; // certificate authorities: not used here
        known.add(line);
    }
    // Tested before the look-up, so a revoked key is refused even if another line lists it as
    // valid for this host.
    if (isRevoked)
        return KnownHostsAnswer::Revoked;

    const int keyBit = KnownHostKeyBit(libssh2KeyType);
    // Port 2222 on "example" gives "[example]:2222", while port 22 gives plain "example".
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    switch (known.check(name, key, keyLength, keyBit)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return KnownHostsAnswer::Match;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        return KnownHostsAnswer::Mismatch;
    default:
        return KnownHostsAnswer::NotFound;
    }
}

std::string UserHomeDirectory()
{
    // The user database comes first, so a changed HOME does not move the folder. The result is
    // empty when neither source has one.
    const passwd* user = ::getpwuid(::getuid());
    std::string home = user && user->pw_dir ? user->pw_dir : "";
    if (home.empty())
        if (const char* env = ::getenv("HOME"))
            home = env;
    return home;
}

std::string DefaultKnownHostsFile()
{
    return UserHomeDirectory() + "/.ssh/known_hosts";
}

} // namespace sftp
