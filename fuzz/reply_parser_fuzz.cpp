// The reply parser keeps its state between polls, so the bytes of one answer
// may come in any number of reads: splitting the same bytes differently must
// leave the same identity, and no input may take the parser out of its states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/reply_parser.h"

namespace {

using kestovane::DeviceIdentity;
using kestovane::Identity;

bool Same(const DeviceIdentity& a, const DeviceIdentity& b) {
  return a.bootloaderVersion == b.bootloaderVersion && a.deviceCode == b.deviceCode && a.printCode == b.printCode &&
         a.preparationCode == b.preparationCode && a.pendingVersion == b.pendingVersion &&
         a.pendingDeviceCode == b.pendingDeviceCode && a.pendingPrintCode == b.pendingPrintCode &&
         a.pendingPreparationCode == b.pendingPreparationCode && a.identityByteCount == b.identityByteCount &&
         a.identitySeen == b.identitySeen && a.ackReceived == b.ackReceived && a.nakReceived == b.nakReceived &&
         a.infoState == b.infoState && a.infoCount == b.infoCount && a.infoLength == b.infoLength &&
         std::memcmp(a.infoText, b.infoText, sizeof a.infoText) == 0 &&
         std::memcmp(a.protectedStartRaw, b.protectedStartRaw, sizeof a.protectedStartRaw) == 0 &&
         std::memcmp(a.protectedCountRaw, b.protectedCountRaw, sizeof a.protectedCountRaw) == 0 &&
         a.infoComplete == b.infoComplete;
}

void Start(uint8_t committedVersion) {
  Identity = DeviceIdentity{};
  // The committed version decides whether 'R' opens an info record.
  Identity.bootloaderVersion = committedVersion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t version = data[0];
  const uint8_t cuts = data[1];  // the read sizes of the split delivery, cycled
  data += 2;
  size -= 2;

  Start(version);
  kestovane::ParseReplyBytes(data, size);
  const DeviceIdentity whole = Identity;

  Start(version);
  size_t at = 0;
  for (unsigned n = 0; at < size; ++n) {
    const size_t read = 1 + ((cuts >> (n % 8)) & 0x7) + (n % 3);
    const size_t take = read < size - at ? read : size - at;
    kestovane::ParseReplyBytes(data + at, take);
    at += take;
  }
  if (!Same(whole, Identity)) std::abort();

  // Whatever came, the parser stays within its states and its texts stay terminated.
  if (Identity.infoState < 0 || Identity.infoState > 3) std::abort();
  if (Identity.identityByteCount > 3 && Identity.identityByteCount != kestovane::kNoIdentityRecord) std::abort();
  if (std::memchr(Identity.infoText, 0, sizeof Identity.infoText) == nullptr) std::abort();
  if (Identity.protectedStartRaw[2] != 0 || Identity.protectedCountRaw[2] != 0) std::abort();
  return 0;
}
