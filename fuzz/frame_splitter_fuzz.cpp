// The simulator finds frame ends in a byte stream that arrives in pieces. A
// frame's end must not depend on bytes after it, a shorter piece may only
// ask for more, and no stream may keep it waiting beyond the longest frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "frame_splitter.h"

using kestovane::sim::SplitNext;
using kestovane::sim::SplitRules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Bit 0 picks the family's framing, bit 1 whether the device has been spoken to.
  SplitRules rules = (data[0] & 1) ? SplitRules{.headerLength = 5, .blockSize = 256}
                                   : SplitRules{.headerLength = 4, .blockSize = 64};
  rules.spokenTo = (data[0] & 2) != 0;
  const std::span<const uint8_t> stream(data + 1, size - 1);
  // A command frame of 255 payload bytes, or a full block frame.
  const size_t longest = std::max<size_t>(4 + 255, rules.headerLength + rules.blockSize + 1);

  size_t at = 0;
  while (at < stream.size()) {
    const auto rest = stream.subspan(at);
    const auto split = SplitNext(rest, rules);
    if (!split) {
      if (rest.size() >= longest) std::abort();
      break;
    }
    if (split->length < 1 || split->length > rest.size()) std::abort();
    for (size_t n = 1; n <= split->length; ++n) {
      const auto piece = SplitNext(rest.first(n), rules);
      if (n == split->length && !piece) std::abort();
      if (piece && (piece->kind != split->kind || piece->length != split->length)) std::abort();
    }
    at += split->length;
  }
  return 0;
}
