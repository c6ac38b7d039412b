// SHA-256 through OpenSSL's libcrypto. Any thread.
#pragma once
#include <span>
#include <string>

#include "base/result.h"

namespace dz {

// The digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const unsigned char> bytes);

// The digest of an open file read from its current offset to its end, in reads of 64 KiB; an
// error text from the system when a read fails.
Result<std::string> sha256_hex_of_file(int fd);

}  // namespace dz
