// Names of value-parameterised test cases: ctest shows Suite/Case.Test/<name>
// instead of a dump of the case record's bytes. A case record gets a PrintTo
// that describes it; ReadableName turns that description into a test name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tarnenc_test {

// The case as gtest prints it, every character a test name may not hold
// replaced by '_' (runs of them kept to one).
struct ReadableName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    const std::string text = testing::PrintToString(info.param);
    std::string name;
    for (char c : text) {
      const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (ok)
        name += c;
      else if (!name.empty() && name.back() != '_')
        name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "case" + std::to_string(info.index) : name;
  }
};

}  // namespace tarnenc_test
