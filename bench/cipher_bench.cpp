// What the SSH packet protection of a download costs the receiving side on
// this machine, with OpenSSL's libcrypto: the cipher and MAC that libssh2
// 1.10 negotiates (AES-128-CTR, one EVP_Cipher call and one 16-byte copy
// per block, as its transport decrypts; HMAC-SHA2-256 per packet, and the
// other MACs it offers), the same cipher called once per packet, and the
// AEAD ciphers that whole-packet SSH implementations offer (AES-128-GCM,
// ChaCha20-Poly1305).
//   cipher_bench [MIB]     (default 512)
// Prints the CPU seconds of each path for MIB MiB in 32 KiB packets.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPacketBytes = 32768;
constexpr std::size_t kBlockBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "cipher_bench: %s failed\n", what);
    std::exit(1);
}

CipherContext newContext(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv, 0) != 1)
        fail("EVP_CipherInit_ex");
    return context;
}

// Runs protect(packet) over `packets` packets and prints the CPU time taken.
void measure(const char* name, std::size_t packets, const std::function<void(unsigned char*)>& protect)
{
    std::vector<unsigned char> packet(kPacketBytes, 0x5a);
    const auto start = std::clock();
    for (std::size_t i = 0; i < packets; ++i)
        protect(packet.data());
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("  %-46s %6.3f s\n", name, seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 512;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: cipher_bench [MIB]\n");
        return 2;
    }
    const std::size_t packets = std::size_t(mib) * 1024 * 1024 / kPacketBytes;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    key.fill(0x11);
    iv.fill(0x22);
    std::printf("libcrypto paths for %ld MiB in %zu-byte packets (CPU time):\n", mib, kPacketBytes);

    {
        auto ctr = newContext(EVP_aes_128_ctr(), key.data(), iv.data());
        measure("aes128-ctr, one call per 16-byte block", packets, [&](unsigned char* packet) {
            unsigned char out[kBlockBytes];
            for (std::size_t at = 0; at < kPacketBytes; at += kBlockBytes) {
                if (EVP_Cipher(ctr.get(), out, packet + at, kBlockBytes) <= 0)
                    fail("EVP_Cipher");
                std::memcpy(packet + at, out, kBlockBytes);
            }
        });
        measure("aes128-ctr, one call per packet", packets, [&](unsigned char* packet) {
            if (EVP_Cipher(ctr.get(), packet, packet, kPacketBytes) <= 0)
                fail("EVP_Cipher");
        });
    }
    // libssh2's MACs: hmac-sha2-256 (its choice), hmac-sha2-512, hmac-sha1.
    const std::array<std::pair<const char*, const EVP_MD*>, 3> macs{{
        {"hmac-sha2-256 per packet", EVP_sha256()},
        {"hmac-sha2-512 per packet", EVP_sha512()},
        {"hmac-sha1 per packet", EVP_sha1()},
    }};
    for (const auto& [name, digest] : macs) {
        measure(name, packets, [&](unsigned char* packet) {
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (!HMAC(digest, key.data(), 32, packet, kPacketBytes, mac, &length))
                fail("HMAC");
        });
    }

    // The AEAD ciphers as a sender uses them: nonce per packet, then the tag.
    const auto aead = [&](const char* name, const EVP_CIPHER* cipher, int nonceBytes) {
        auto context = newContext(cipher, nullptr, nullptr);
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, nonceBytes, nullptr) != 1
            || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data()) != 1)
            fail("AEAD setup");
        measure(name, packets, [&](unsigned char* packet) {
            int length = 0;
            unsigned char tag[16];
            if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, nullptr, iv.data()) != 1
                || EVP_EncryptUpdate(context.get(), packet, &length, packet, int(kPacketBytes)) != 1
                || EVP_EncryptFinal_ex(context.get(), packet + length, &length) != 1
                || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) != 1)
                fail(name);
        });
    };
    aead("aes128-gcm per packet", EVP_aes_128_gcm(), 12);
    aead("chacha20-poly1305 per packet", EVP_chacha20_poly1305(), 12);
    return 0;
}
