/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest, giving none when it fails or returns
 * another length.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

namespace kestovane {

std::optional<Sha256Digest> Sha256(const uint8_t* bytes, size_t count) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes, count, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace kestovane
