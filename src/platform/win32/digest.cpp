#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace kestovane {

// The system's own cryptography provider: nothing to ship beside the program.
std::optional<Sha256Digest> Sha256(const uint8_t* bytes, size_t count) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Sha256Digest digest{};
  bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  // BCryptHashData takes at most a ULONG at a time.
  while (done && count > 0) {
    const ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    done = BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0) == 0;
    bytes += piece;
    count -= piece;
  }
  done = done && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return std::nullopt;
  return digest;
}

}  // namespace kestovane
