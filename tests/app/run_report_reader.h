#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace zavli::testing {

// The run's report at Path, parsed by a strict JSON parser (UTF-8 checked,
// nothing after the object) with its keys in their order: one line that
// ends in LF. A failure is recorded, and null returned, for anything else.
inline nlohmann::ordered_json ReadReport(const std::string& Path) {
  const std::string text = ReadFile(Path);
  EXPECT_FALSE(text.empty()) << "no report at " << Path;
  if (text.empty()) return nullptr;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line ending in LF: " << text;
  try {
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(text);
    EXPECT_TRUE(report.is_object()) << text;
    return report;
  } catch (const nlohmann::ordered_json::exception& e) {
    ADD_FAILURE() << "not valid JSON (" << e.what() << "): " << text;
    return nullptr;
  }
}

}  // namespace zavli::testing
