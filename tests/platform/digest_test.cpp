// The digest the listings and the journal give every image: the system's
// provider on each platform, checked against the standard's test vectors.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovane {
namespace {

struct DigestCase {
  std::string input;
  size_t repeat;
  const char* hex;
};

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Vectors, GiveTheStandardsDigest) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < GetParam().repeat; ++i) bytes.insert(bytes.end(), GetParam().input.begin(), GetParam().input.end());
  EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(
    Digest, Sha256Vectors,
    ::testing::Values(DigestCase{"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      // Two blocks: the padding spills into a second one.
                      DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

}  // namespace
}  // namespace kestovane
