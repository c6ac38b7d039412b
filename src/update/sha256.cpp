/*
 * Computes SHA-256 through OpenSSL's EVP calls, for bytes in memory or for an open file. Both ways
 * take a context from start_digest, feed it, and end in finish_digest, which gives the hexadecimal
 * text. Inside, an empty string stands for failure; the file variant turns it into an error
 * message.
 */
#include "update/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace dz {
namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

std::string hex_of(const unsigned char* digest, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA5 gives "a", then "5".
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

DigestContext start_digest() {
    DigestContext context(EVP_MD_CTX_new());
    // A context that cannot be initialised is dropped, so callers test for null only.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

std::string finish_digest(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return {};
    return hex_of(digest.data(), length);
}

}  // namespace

std::string sha256_hex(std::span<const unsigned char> bytes) {
    DigestContext context = start_digest();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
    return finish_digest(context.get());
}

Result<std::string> sha256_hex_of_file(int fd) {
    DigestContext context = start_digest();
    if (!context) return fail("SHA-256 is not available");
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before any data arrived; reading again loses nothing.
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (count == 0) break;
        // Only `count` bytes are fresh; after a short read the rest of the buffer holds older
        // data.
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1)
            return fail("SHA-256 is not available");
    }
    std::string digest = finish_digest(context.get());
    if (digest.empty()) return fail("SHA-256 is not available");
    return digest;
}

}  // namespace dz
