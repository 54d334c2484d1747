// Names the rows of a parameterised test after their `label`, so that a failing row reads
// ".../TruncatedFile":
//   INSTANTIATE_TEST_SUITE_P(Files, MyTest, ::testing::ValuesIn(kCases), testing::CaseLabel());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quorvel::testing {

struct CaseLabel {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.label;
  }
};

}  // namespace quorvel::testing
