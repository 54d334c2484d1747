// Live takes recorded into a project on a share that holds one call: REC, Stop, REC while a
// take's writer waits keeps every take under its own name, a take that cannot be kept once it
// is no longer the open one is said with the system's reason, and a take whose folder answered
// late is stamped with the time of its first frame.
#include "capture/MocapController.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/StudioKeypointCache.h"
#include "support/TempDir.h"
#include "support/WriteFault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::Eventually;
using testing::HeldFileSystem;

// How long the first take may take to begin: it waits for the actor's calibration, which a
// machine whose cores are all busy may take minutes over.
constexpr std::chrono::minutes kCalibrated{5};

// The studio person who stands for two seconds, then walks, as a labelled 2D keypoint replay
// written to `folder`, off the share.
void WriteStandingReplay(const fs::path& folder) {
  testing::WriteStudioCache(
      folder,
      testing::StudioBuilder()
          .Cameras(2)
          .Frames(120)
          .Seed(3)
          .AddPerson(
              {.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 60})
          .Build(),
      {.label_actors = true, .hands = false});
}

// A project on the share, Mocap started on the replay with REC armed by `record`.
class HeldShare {
 public:
  explicit HeldShare(MocapRecordCommand record = {.start = true})
      : share_(dir_ / "backing"), record_(record) {}

  bool Mounted() const { return share_.Mounted(); }
  const std::string& Problem() const { return share_.Problem(); }
  HeldFileSystem& Share() { return share_; }
  CaptureProject& Setup() { return *setup_; }
  MocapController& Mocap() { return setup_->Mocap(); }
  // The take's folder as the program sees it, and as it lies behind the share.
  fs::path Take(const std::string& name) const { return setup_->TakesFolder() / name; }
  fs::path BehindTakes() const { return share_.Backing() / "project" / "takes"; }
  fs::path Behind(const std::string& name) const { return BehindTakes() / name; }

  // Opens the project on the share (after the test installed its hold).
  void Open() {
    setup_.emplace(testing::CaptureProjectOptions{.folder = share_.Root() / "project"});
  }

  // REC armed (or again), Mocap started on the replay the first time.
  void Rec() {
    MocapController& mocap = Mocap();
    if (!started_) {
      const fs::path replay = dir_ / "standing";
      WriteStandingReplay(replay);
      mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
      mocap.Post(record_);
      mocap.Post(MocapStartCommand{});
      mocap.Start();
      started_ = true;
      return;
    }
    mocap.Post(record_);
  }
  // Ends the request and waits until it has ended.
  bool Stop() {
    Mocap().Post(MocapRecordCommand{.start = false});
    return Eventually([&] { return !Mocap().Recording()->requested; });
  }
  // Whether the open take is made and holds at least `seconds`.
  bool OpenTakeHolds(double seconds) {
    const auto state = Mocap().Recording();
    return state->requested && state->recording && !state->take_name.empty() &&
           state->duration_s >= seconds;
  }

 private:
  testing::TempDir dir_;
  HeldFileSystem share_;
  MocapRecordCommand record_;
  // Declared after the share, so that the project is closed before the mount goes.
  std::optional<CaptureProject> setup_;
  bool started_ = false;
};

nlohmann::json ReadJson(const fs::path& file) {
  return nlohmann::json::parse(testing::ReadFile(file));
}

// Whether the take's record says it is finished. A take's writer that has not made its take
// yet is not counted as recording: the record is what says the take was written.
bool Finished(const fs::path& take) {
  const nlohmann::json record =
      nlohmann::json::parse(testing::ReadFile(take / "take.json"), nullptr, false);
  return record.is_object() && record.value("complete", false);
}

std::string ShownError(MocapController& mocap) {
  const std::shared_ptr<const std::string> error = mocap.LastError();
  return error ? *error : std::string("no error");
}

// The thread of the first call held of `operation` on `path`; 0 when none was.
pid_t HeldThread(const HeldFileSystem& share,
                 const std::string& operation,
                 const std::string& path) {
  for (const HeldFileSystem::Call& call : share.Calls()) {
    if (call.held && call.operation == operation && call.path == path) return call.thread;
  }
  return 0;
}

// Whether a call of `thread` is held now at `operation` on `path`, as noted since `from` calls.
bool HeldAt(const HeldFileSystem& share,
            std::size_t from,
            pid_t thread,
            const std::string& operation,
            const std::string& path) {
  const std::vector<HeldFileSystem::Call> calls = share.Calls();
  for (std::size_t i = from; i < calls.size(); ++i) {
    const HeldFileSystem::Call& call = calls[i];
    if (call.held && call.thread == thread && call.operation == operation && call.path == path) {
      return share.HeldNow() > 0;
    }
  }
  return false;
}

// REC, Stop, REC while a take's writer waits on the share: every take keeps its own name and
// its frames, whichever call waits, and a folder of the chosen name that another computer made
// meanwhile moves the take on to the next free name.
struct NamesCase {
  std::string label;
  // Presses REC for the first take and holds its writer where the case says.
  std::function<void(HeldShare& held)> hold_first;
  // Stop and REC again while the first take is held; `again_waits`: the second take's writer
  // waits behind the first one's held call, else the second take records meanwhile.
  bool again = false;
  bool again_waits = false;
  // Another computer makes the folder T001 while the first take is held.
  bool made_elsewhere = false;
  // The takes made, each whole and holding frames.
  std::vector<std::string> takes;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.label; }

class HeldTakeNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(HeldTakeNamesTest, EveryTakeKeepsItsOwnName) {
  const NamesCase& c = GetParam();
  HeldShare held;
  QUORVEL_NEED(held.Mounted(), "needs a FUSE mount: " << held.Problem());
  held.Open();
  MocapController& mocap = held.Mocap();
  testing::LogCapture log;
  c.hold_first(held);
  ASSERT_FALSE(HasFailure()) << log.Text();
  // Frames wait for the take's folder.
  ASSERT_TRUE(held.Setup().WaitForFrames(10));

  if (c.again) {
    ASSERT_TRUE(held.Stop());
    held.Rec();
    if (c.again_waits) {
      ASSERT_TRUE(held.Setup().WaitForFrames(10));
    } else {
      // The second take records while the first one waits.
      ASSERT_TRUE(Eventually([&] {
        return held.OpenTakeHolds(0.5) || mocap.LastError() != nullptr;
      })) << log.Text();
      EXPECT_EQ(mocap.Recording()->take_name, "T002") << ShownError(mocap);
      ASSERT_TRUE(held.Stop());
    }
  }
  if (c.made_elsewhere) {
    fs::create_directory(held.Behind("T001"));
    testing::WriteFile(held.Behind("T001") / "theirs.txt", "theirs");
  }
  EXPECT_FALSE(held.Share().GaveUp());
  held.Share().Release();
  if (mocap.Recording()->requested) {
    ASSERT_TRUE(Eventually([&] { return held.OpenTakeHolds(0.5) || mocap.LastError() != nullptr; }))
        << log.Text();
    ASSERT_TRUE(held.Stop());
  }
  for (const std::string& name : c.takes) {
    ASSERT_TRUE(Eventually([&] { return Finished(held.Take(name)); }))
        << name << " was not written; " << ShownError(mocap) << "\n"
        << log.Text();
  }
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; })) << log.Text();

  EXPECT_EQ(mocap.LastError(), nullptr) << ShownError(mocap);
  for (const std::string& name : c.takes) {
    SCOPED_TRACE(name);
    const nlohmann::json record = ReadJson(held.Take(name) / "take.json");
    EXPECT_EQ(record["name"], name);
    EXPECT_EQ(record["complete"], true);
    EXPECT_GT(record["frame_count"].get<int>(), 0);
  }
  if (c.made_elsewhere) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(held.Behind("T001"))) {
      entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"theirs.txt"}) << "the other folder was touched";
  }
}

// The take's writer's listing of the takes folder is held.
void HoldTheListing(HeldShare& held) {
  held.Share().HoldCalls({"project/takes", {}, {"readdir"}, {"take writer"}});
  held.Rec();
  EXPECT_TRUE(held.Share().WaitUntilHeld(kCalibrated))
      << "the take's writer never listed the takes folder";
}

const NamesCase kNames[] = {
    // The first take's writer has listed the takes folder and waits for a look at the project
    // folder: its take's folder is not made yet.
    {.label = "TheFirstTakeHeldAfterItsListing",
     .hold_first =
         [](HeldShare& held) {
           HoldTheListing(held);
           const pid_t writer = HeldThread(held.Share(), "readdir", "/project/takes");
           ASSERT_NE(writer, 0);
           const std::size_t from = held.Share().Calls().size();
           // The listing is let go, and the writer's next look at the project folder itself held.
           held.Share().HoldCalls({"project", {writer}, {"getattr"}, {}, false});
           ASSERT_TRUE(Eventually([&] {
             return HeldAt(held.Share(), from, writer, "getattr", "/project");
           })) << "the writer never looked at the project folder after its listing";
         },
     .again = true,
     .takes = {"T001", "T002"}},
    // The first take's writer's listing is held, and the second take's listing waits behind it:
    // both are answered together.
    {.label = "BothListingsAnsweredTogether",
     .hold_first = HoldTheListing,
     .again = true,
     .again_waits = true,
     .takes = {"T001", "T002"}},
    // Another computer makes the folder of the take's name while the take's making of it waits.
    {.label = "AFolderOfItsNameMadeElsewhere",
     .hold_first =
         [](HeldShare& held) {
           held.Share().HoldCalls({"project/takes/T001", {}, {"mkdir"}});
           held.Rec();
           EXPECT_TRUE(held.Share().WaitUntilHeld(kCalibrated))
               << "the take's writer never made its folder";
         },
     .made_elsewhere = true,
     .takes = {"T002"}},
};

INSTANTIATE_TEST_SUITE_P(Holds,
                         HeldTakeNamesTest,
                         ::testing::ValuesIn(kNames),
                         testing::CaseLabel());

// A take stopped while its writer waits on the share, whose writes then fail: what it recorded
// is not kept, and the capture's last error and the log say so with the system's reason, as
// they say it of the open take.
struct Said {
  // Patterns of the last error shown, and of the one log line that says it.
  std::string shown;
  std::string logged;
};

struct StoppedCase {
  std::string label;
  MocapRecordCommand record;
  // Holds the take's writer, and once it is held puts in place the fault its call meets when
  // let go; returns what is to be said.
  std::function<Said(HeldShare& held, std::optional<testing::FileSizeLimit>& limit)> hold;
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.label; }

class StoppedTakeFailureTest : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedTakeFailureTest, IsSaid) {
  const StoppedCase& c = GetParam();
  HeldShare held(c.record);
  QUORVEL_NEED(held.Mounted(), "needs a FUSE mount: " << held.Problem());
  held.Open();
  MocapController& mocap = held.Mocap();
  testing::LogCapture log;
  std::optional<testing::FileSizeLimit> limit;
  const Said said = c.hold(held, limit);
  ASSERT_FALSE(HasFailure()) << log.Text();
  ASSERT_TRUE(held.Stop());
  EXPECT_FALSE(held.Share().GaveUp());
  held.Share().Release();

  ASSERT_TRUE(Eventually([&] { return mocap.LastError() != nullptr; }))
      << "the stopped take's failure is not said\n"
      << log.Text();
  limit.reset();
  const std::string shown = *mocap.LastError();
  EXPECT_TRUE(std::regex_match(shown, std::regex(said.shown))) << shown;
  int logged = 0;
  for (const std::string& line : log.Lines()) {
    if (std::regex_match(line, std::regex(said.logged))) ++logged;
  }
  EXPECT_EQ(logged, 1) << log.Text();
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; })) << log.Text();
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
}

// `text` as a pattern that matches it alone.
std::string Literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const StoppedCase kStoppedFailures[] = {
    // Its folder is held, and the takes folder is removed meanwhile: the take cannot be made.
    {"ItsFolderCannotBeMade",
     {.start = true},
     [](HeldShare& held, std::optional<testing::FileSizeLimit>&) {
       held.Share().HoldCalls({"project/takes/T001", {}, {"mkdir"}});
       held.Rec();
       EXPECT_TRUE(held.Share().WaitUntilHeld(kCalibrated))
           << "the take's writer never met the hold";
       EXPECT_TRUE(held.Setup().WaitForFrames(10));
       fs::remove_all(held.BehindTakes());
       const std::string failure =
           Literally(
               "cannot start take: filesystem error: cannot create directory: No such "
               "file or directory [" +
               held.Take("T001").string() + "]; the ") +
           "[1-9][0-9]*" + Literally(" frames recorded for it are not saved");
       return Said{failure, Literally("warning|[MocapController] ") + failure};
     }},
    // Its keypoint lines are held while it records, and can no longer grow when let go.
    {"ItsFramesCannotBeWritten",
     {.start = true, .keypoints = true, .images = false, .animation = false},
     [](HeldShare& held, std::optional<testing::FileSizeLimit>& limit) {
       held.Rec();
       const fs::path lines = held.Behind("T001") / "keypoints2d" / "frames.jsonl";
       // Calibrated, and past the cache's first lines: from here on the take writes nothing but
       // keypoint lines until Stop.
       EXPECT_TRUE(Eventually(
           [&] {
             std::error_code error;
             const std::uintmax_t written = fs::file_size(lines, error);
             return !error && held.OpenTakeHolds(1.0) &&
                    fs::exists(held.Behind("T001") / "calibration.json", error) &&
                    written > 4 * fs::file_size(held.Behind("T001") / "take.json", error) && !error;
           },
           kCalibrated));
       held.Share().HoldCalls({"project/takes/T001/keypoints2d/frames.jsonl", {}, {"write"}});
       EXPECT_TRUE(held.Share().WaitUntilHeld()) << "the take's writer never met the hold";
       limit.emplace(fs::file_size(lines));
       const std::string failure = Literally(
           "cannot write " + (held.Take("T001") / "keypoints2d" / "frames.jsonl").string() +
           ": File too large");
       return Said{failure,
                   Literally("error|[Keypoints2DCacheWriter] ") + failure +
                       Literally("; the cache keeps its first ") + "[0-9]+" + Literally(" frames")};
     }},
};

INSTANTIATE_TEST_SUITE_P(Failures,
                         StoppedTakeFailureTest,
                         ::testing::ValuesIn(kStoppedFailures),
                         testing::CaseLabel());

// REC and Stop pressed in turn, each after a few frames, while the share holds one of the takes'
// writers' calls after another: the calls that list the takes folder, make a take's folder,
// look at the project folder, write a take's files or give take.json its name, or every call of
// theirs, each hold let go a few frames later. The counts of frames are drawn from a seed, so
// that a failure can be run again; the holds never last the frames a take's writer queues.
TEST(RandomHeldTakesTest, EveryTakeIsWholeUnderItsOwnName) {
  HeldShare held;
  QUORVEL_NEED(held.Mounted(), "needs a FUSE mount: " << held.Problem());
  held.Open();
  MocapController& mocap = held.Mocap();
  testing::LogCapture log;
  const std::set<std::string> writers{"take writer"};
  const std::vector<HeldFileSystem::Hold> holds = {
      {"project/takes", {}, {"readdir"}, writers},
      {"project/takes", {}, {"mkdir"}, writers},
      {"project", {}, {"getattr"}, writers, false},
      {"project/takes", {}, {"write"}, writers},
      {"project/takes", {}, {"rename"}, writers},
      {"", {}, {}, writers},
  };
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto frames = [&](int least, int most) {
    return std::uniform_int_distribution<int>(least, most)(random);
  };
  // The first take begins once the actor is calibrated; from then on every REC begins one.
  held.Rec();
  ASSERT_TRUE(Eventually([&] { return held.OpenTakeHolds(0.2); }, kCalibrated)) << log.Text();
  constexpr int kTakes = 12;
  for (int take = 1; take <= kTakes; ++take) {
    if (take > 1) held.Rec();
    // A hold begun, switched or let go at REC and at Stop, each kept for a few frames.
    for (int press = 0; press < 2; ++press) {
      const int choice = frames(0, static_cast<int>(holds.size()));
      if (choice == static_cast<int>(holds.size())) {
        held.Share().Release();
      } else {
        held.Share().HoldCalls(holds[static_cast<std::size_t>(choice)]);
      }
      ASSERT_TRUE(held.Setup().WaitForFrames(frames(3, 40)));
      if (press == 0) {
        ASSERT_TRUE(held.Stop());
        ASSERT_EQ(mocap.LastError(), nullptr) << "take " << take << ": " << ShownError(mocap);
      }
    }
  }
  EXPECT_FALSE(held.Share().GaveUp());
  held.Share().Release();

  std::vector<std::string> expected;
  for (int take = 1; take <= kTakes; ++take) {
    char name[8];
    std::snprintf(name, sizeof(name), "T%03d", take);
    expected.push_back(name);
  }
  for (const std::string& name : expected) {
    ASSERT_TRUE(Eventually([&] { return Finished(held.Take(name)); }))
        << name << " was not written; " << ShownError(mocap) << "\n"
        << log.Text();
  }
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; })) << log.Text();
  EXPECT_EQ(mocap.LastError(), nullptr) << ShownError(mocap);
  std::vector<std::string> made;
  for (const fs::directory_entry& entry : fs::directory_iterator(held.BehindTakes())) {
    made.push_back(entry.path().filename().string());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, expected) << log.Text();
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const nlohmann::json record = ReadJson(held.Take(name) / "take.json");
    EXPECT_EQ(record["name"], name);
    EXPECT_GT(record["frame_count"].get<int>(), 0);
  }
}

// "started_at" or "ended_at" of a take record, in seconds since the epoch.
std::time_t RecordTime(const nlohmann::json& record, const char* key) {
  const std::string text = record.at(key).get<std::string>();
  std::tm local{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S%z", &local);
  EXPECT_TRUE(end != nullptr && *end == '\0') << key << " " << text;
  const long offset = local.tm_gmtoff;
  return timegm(&local) - offset;
}

// A take whose folder answers only after seconds of frames were captured for it: its start is
// the time of its first frame, before the folder answered, and its record spans its frames.
TEST(HeldTakeStartTest, IsTheTimeOfItsFirstFrame) {
  HeldShare held;
  QUORVEL_NEED(held.Mounted(), "needs a FUSE mount: " << held.Problem());
  held.Open();
  MocapController& mocap = held.Mocap();
  testing::LogCapture log;
  held.Share().HoldCalls({"project/takes/T001", {}, {"mkdir"}});
  held.Rec();
  ASSERT_TRUE(held.Share().WaitUntilHeld(kCalibrated)) << "the take's writer never met the hold";
  // Four seconds of frames at the replay's pace, queued for the take.
  ASSERT_TRUE(held.Setup().WaitForFrames(120));
  ASSERT_TRUE(held.Stop());
  const std::time_t released_at =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_FALSE(held.Share().GaveUp());
  held.Share().Release();
  ASSERT_TRUE(Eventually([&] { return Finished(held.Take("T001")); })) << ShownError(mocap) << "\n"
                                                                       << log.Text();
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; })) << log.Text();

  EXPECT_EQ(mocap.LastError(), nullptr) << ShownError(mocap);
  const nlohmann::json record = ReadJson(held.Take("T001") / "take.json");
  ASSERT_EQ(record["complete"], true) << record.dump();
  const double duration_s = record["duration_s"].get<double>();
  ASSERT_GE(duration_s, 3.0) << "the frames queued while the folder was held";
  const std::time_t started_at = RecordTime(record, "started_at");
  EXPECT_LT(started_at, released_at) << record["started_at"] << ": the time its folder answered";
  // A second of rounding at each end, and one for a first frame taken late after its time.
  EXPECT_GE(static_cast<double>(RecordTime(record, "ended_at") - started_at), duration_s - 2.0)
      << record["started_at"] << " to " << record["ended_at"] << " for " << duration_s
      << " s of frames";
}

}  // namespace
}  // namespace quorvel
