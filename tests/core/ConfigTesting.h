// Tables of configuration reads shared by the configuration tests, and printers that show
// configuration values as their JSON in failure messages instead of raw bytes.
#pragma once

#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/Paths.h"
#include "core/UserSettings.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {

inline void PrintTo(const AppConfig& value, std::ostream* os) {
  *os << AppConfigToJson(value).dump();
}
inline void PrintTo(const PipelineConfig& value, std::ostream* os) {
  *os << PipelineConfigToJson(value).dump();
}
inline void PrintTo(const UiConfig& value, std::ostream* os) {
  *os << UiConfigToJson(value).dump();
}
inline void PrintTo(const ActorProfile& value, std::ostream* os) {
  *os << ActorProfileToJson(value).dump();
}
inline void PrintTo(const UserSettings& value, std::ostream* os) {
  nlohmann::json document;
  UserSettingsToJson(document, value);
  *os << document.dump();
}

// A fresh project folder as the config folder, for the files that live in it.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigDir(dir_.path()); }
  std::filesystem::path InConfig(const std::string& name) const { return dir_ / name; }
  testing::TempDir dir_;
};

// One row of a table of reads: the error the read must throw (without the JSON library's
// prefix), or, when `error` is empty, the change `expect` makes to a default T to give the
// value read.
template <typename T>
struct ReadCase {
  const char* label;
  const char* json;
  std::string error;
  std::function<void(T&)> expect;
};

template <typename T>
void PrintTo(const ReadCase<T>& c, std::ostream* os) {
  *os << c.label;
}

template <typename T>
void ExpectRead(const ReadCase<T>& c, const std::function<T()>& read) {
  if (!c.error.empty()) {
    EXPECT_EQ(testing::WithoutJsonPrefix(testing::Thrown([&] { read(); })), c.error);
    return;
  }
  T expected{};
  if (c.expect) c.expect(expected);
  EXPECT_EQ(read(), expected);
}

// One unreadable file: its content (nullptr: no file at all) and a part of the message that
// loading it must throw.
struct BadFileCase {
  const char* label;
  const char* content;
  std::string error;
};

inline void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

// Writes the case's file, loads it and expects the error; the file must be left as it was, for
// the caller to move aside whole.
inline void ExpectLoadFails(const std::filesystem::path& file,
                            const BadFileCase& c,
                            const std::function<void()>& load) {
  if (c.content != nullptr) testing::WriteFile(file, c.content);
  const std::string expected =
      c.content == nullptr ? "cannot find config file: " + file.string() : c.error;
  EXPECT_THAT(testing::Thrown(load), ::testing::HasSubstr(expected));
  if (c.content != nullptr) {
    EXPECT_EQ(testing::ReadFile(file), c.content);
  }
}

}  // namespace quorvel
