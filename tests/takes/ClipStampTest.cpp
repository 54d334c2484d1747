/*
 * Checks the stamp that records a clip's name, size and modification time, and the test that
 * decides from it whether stored results are out of date. The stamp is made first and stored as
 * offline/clip.json in the results folder, then the clip or the stamp is changed and the two are
 * compared. Results count as stale only when a usable stamp disagrees with an existing clip, so a
 * missing or broken stamp is not stale.
 */
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/ClipStamp.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

TEST(ClipStampTest, RecordsTheClipsNameSizeAndFileClock) {
  TempDir dir;
  const std::filesystem::path clip = dir / "Schritt_über_Ä.fbx";
  WriteFile(clip, "0123456789");
  // Modified 2023-11-14 22:13:20.123456789 UTC: 1700000000 s and 123456789 ns after 1970.
  const timespec modified = {1700000000, 123456789};
  // utimensat takes the access time first and the modification time second.
  const std::array<timespec, 2> times = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times.data(), 0), 0);
  const json stamp = MakeClipStamp(clip);
  EXPECT_EQ(stamp["clip"], "Schritt_über_Ä.fbx");
  EXPECT_EQ(stamp["format_version"], "quorvel-clip/1");
  EXPECT_EQ(stamp["size_bytes"], 10);
  // The file clock counts nanoseconds from 2174-01-01 (6437664000 s after 1970).
  EXPECT_EQ(stamp["modified"].get<std::int64_t>(), -4737663999876543211);
  EXPECT_TRUE(stamp["size_bytes"].is_number_unsigned());
  EXPECT_TRUE(stamp["modified"].is_number_integer());
}

TEST(ClipStampTest, ADeletedClipCannotBeStamped) {
  TempDir dir;
  EXPECT_THROW(MakeClipStamp(dir / "gone.fbx"), std::filesystem::filesystem_error);
}

struct StaleCase {
  std::string label;
  // Changes the clip file and the stored stamp after the results were stamped.
  std::function<void(const std::filesystem::path& clip, json& stamp)> change;
  bool stale;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }

class ClipResultStaleTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(ClipResultStaleTest, ComparesSizeAndTime) {
  TempDir dir;
  const std::filesystem::path clip = dir / "clips" / "walk.fbx";
  WriteFile(clip, "fbx bytes");
  // Has to come before the change, so that the stamp describes the clip as it was.
  json stamp = MakeClipStamp(clip);
  GetParam().change(clip, stamp);
  if (!stamp.is_null()) WriteFile(dir / "results" / "offline" / "clip.json", stamp.dump(2) + "\n");
  EXPECT_EQ(IsClipResultStale(clip, dir / "results"), GetParam().stale);
}

// Moves the time without touching size or content. Setting it explicitly is needed because
// rewriting the file at once could leave it with the same time.
void Touch(const std::filesystem::path& clip) {
  std::filesystem::last_write_time(
      clip, std::filesystem::last_write_time(clip) + std::chrono::seconds(2));
}

// The clip has 9 bytes. Size decides alone when the stamp has no time, and a stamp without a size
// is not used even if the time differs. Numbers compare by value, so 9.0 still matches 9, but the
// text "9" does not.
const StaleCase kStaleCases[] = {
    {"Unchanged", [](const auto&, json&) {}, false},
    {"Touched", [](const auto& clip, json&) { Touch(clip); }, true},
    {"Resized", [](const auto& clip, json&) { WriteFile(clip, "other fbx bytes"); }, true},
    {"Deleted", [](const auto& clip, json&) { std::filesystem::remove(clip); }, false},
    {"NoStamp", [](const auto& clip, json& s) { s = nullptr; }, false},
    {"StampWithoutSize",
     [](const auto& clip, json& s) {
       s.erase("size_bytes");
       // The clip really is newer here, so the result false comes from the missing size alone.
       Touch(clip);
     },
     false},
    {"SameSizeWithoutTime", [](const auto&, json& s) { s.erase("modified"); }, false},
    {"OtherSizeWithoutTime",
     [](const auto&, json& s) {
       s.erase("modified");
       s["size_bytes"] = 3;
     },
     true},
    {"OtherNameAndVersion",
     [](const auto&, json& s) {
       // Name and version take no part in the comparison.
       s["clip"] = "run.fbx";
       s["format_version"] = "quorvel-clip/9";
     },
     false},
    {"SizeAsFraction",
     [](const auto&, json& s) { s["size_bytes"] = s["size_bytes"].get<double>(); },
     false},
    {"SizeAsText",
     [](const auto&, json& s) { s["size_bytes"] = std::to_string(s["size_bytes"].get<int>()); },
     true},
};

INSTANTIATE_TEST_SUITE_P(Clips,
                         ClipResultStaleTest,
                         ::testing::ValuesIn(kStaleCases),
                         testing::CaseLabel());

// Covers text that is not JSON and JSON that is not an object. Neither may throw.
TEST(ClipStampTest, ABrokenStampIsNotStale) {
  TempDir dir;
  WriteFile(dir / "walk.fbx", "fbx");
  WriteFile(dir / "results" / "offline" / "clip.json", "{\"size_bytes\": ");
  EXPECT_FALSE(IsClipResultStale(dir / "walk.fbx", dir / "results"));
  WriteFile(dir / "results" / "offline" / "clip.json", "[1]");
  EXPECT_FALSE(IsClipResultStale(dir / "walk.fbx", dir / "results"));
}

}  // namespace
}  // namespace quorvel
