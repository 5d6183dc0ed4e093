// The SHA-256 of firmware images and of the firmware set's manifest, as the
// journal and the listings give them: a station checks from them which
// image went into a device. The system's own cryptography computes it
// (OpenSSL on POSIX systems, CNG elsewhere); the hexadecimal text is ours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestovane {

using Sha256Digest = std::array<uint8_t, 32>;

// None when the system could not compute it.
std::optional<Sha256Digest> Sha256(const uint8_t* bytes, size_t count);

// The digest in lower-case hexadecimal; "" when there is none.
std::string Sha256Hex(const uint8_t* bytes, size_t count);

}  // namespace kestovane
