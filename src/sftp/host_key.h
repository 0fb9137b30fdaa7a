#pragma once

// The server's host key: its fingerprint in OpenSSH's form, its type name,
// and the look-up in an OpenSSH known_hosts file.

#include <cstddef>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace sftp {

// "SHA256:" followed by the unpadded base64 of a 32-byte digest, as
// `ssh-keygen -l -E sha256` prints it.
std::string Sha256Fingerprint(const unsigned char* digest);

// The key's algorithm name ("ssh-ed25519", "ecdsa-sha2-nistp256", ...) for a
// libssh2 host key type.
std::string HostKeyTypeName(int libssh2KeyType);

enum class KnownHostsAnswer {
    Match,    // an entry for the host holds this key
    Mismatch, // entries for the host hold other keys only
    NotFound, // no entry for the host (or no readable file)
    Revoked,  // the key is marked @revoked
};

// Looks the key up in an OpenSSH known_hosts file: plain and hashed host
// names, "[host]:port" for ports other than 22. Lines that libssh2 cannot
// read (other key types, certificate authorities) are skipped.
KnownHostsAnswer CheckKnownHosts(LIBSSH2_SESSION* session, const std::string& file,
                                 const std::string& host, int port, const char* key,
                                 std::size_t keyLength, int libssh2KeyType);

// The home folder of the user the process runs as (HOME when the user
// database has none).
std::string UserHomeDirectory();

// ~/.ssh/known_hosts of the user the process runs as.
std::string DefaultKnownHostsFile();

} // namespace sftp
