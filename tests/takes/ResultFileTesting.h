// Damaging result files in bad-input tables: after a good write, the header and the first
// line of the line file are rewritten with a change applied.
#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace quorvel::testing {

// Applies `damage` to the parsed header and first line, then writes them back with a blank
// line before the first line (which makes it line 2) and the other lines as they were.
inline void DamageHeaderAndFirstLine(
    const std::filesystem::path& header_path,
    const std::filesystem::path& lines_path,
    const std::function<void(nlohmann::json& header, nlohmann::json& first_line)>& damage) {
  nlohmann::json header = nlohmann::json::parse(ReadFile(header_path));
  const std::string text = ReadFile(lines_path);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  nlohmann::json first = nlohmann::json::parse(line);
  damage(header, first);
  WriteFile(header_path, header.dump());
  WriteFile(lines_path, "\n" + first.dump() + "\n" + text.substr(line.size() + 1));
}

// One row of a bad-file table: the damage, and the file and part of the message the error
// must name.
struct DamagedFileCase {
  std::string label;
  std::function<void(nlohmann::json& header, nlohmann::json& first_line)> damage;
  std::string file;     // the file the error names, below the test's folder
  std::string message;  // part of the error
};

inline void PrintTo(const DamagedFileCase& c, std::ostream* os) { *os << c.label; }

// The error must name the file (with the line, where the row says so) and the problem.
inline void ExpectErrorNaming(const std::string& error,
                              const std::filesystem::path& folder,
                              const DamagedFileCase& c) {
  EXPECT_NE(error.find((folder / c.file).string()), std::string::npos) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

}  // namespace quorvel::testing
