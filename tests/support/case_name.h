// Readable names for parameterised cases: the case's own description with
// every character that cannot stand in a test name made an underscore.
#pragma once

#include <cctype>
#include <string>

namespace kestovane::testing {

inline std::string CaseName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text.empty() ? std::string("empty") : text;
}

}  // namespace kestovane::testing

#include <gtest/gtest.h>

namespace kestovane::testing {

// A name generator for INSTANTIATE_TEST_SUITE_P: the case as it prints (its
// operator<<), made a valid name.
struct ByPrintedValue {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return CaseName(::testing::PrintToString(info.param));
  }
};

}  // namespace kestovane::testing
