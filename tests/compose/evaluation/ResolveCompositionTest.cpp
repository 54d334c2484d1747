#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ResolveLookups.h"
#include "core/FileUtil.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigSignature.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/PlaybackResults.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/FrameTimes.h"
#include "takes/TakeEdits.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PlaybackTake;

// Rewrites a file with its own bytes through a rename, as the application's writers do.
void Touch(const fs::path& file) { WriteFileAtomic(file, testing::ReadFile(file)); }

// Loaders that count what they read, by path.
struct CountingLoaders {
  std::map<std::string, int> reads;
  ResolveLoaders loaders;

  CountingLoaders() {
    const ResolveLoaders real = DefaultResolveLoaders();
    loaders.rig = [this, real](const fs::path& file) {
      ++reads[file.string()];
      return real.rig(file);
    };
    loaders.animation = [this, real](const fs::path& folder, const std::string& character) {
      ++reads[folder.string()];
      return real.animation(folder, character);
    };
    loaders.prop = [this, real](const fs::path& file) {
      ++reads[file.string()];
      return real.prop(file);
    };
  }
  int Total() const {
    int total = 0;
    for (const auto& [path, count] : reads) total += count;
    return total;
  }
};

Entity Character(const std::string& id, const std::string& character) {
  Entity entity;
  entity.id = id;
  entity.character = CharacterComponent{character, std::nullopt};
  entity.animation.emplace();
  return entity;
}

ClipInstance Clip(const std::string& id,
                  const std::string& take,
                  std::uint64_t actor = 0,
                  ClipSourceKind kind = ClipSourceKind::kTake) {
  ClipInstance clip;
  clip.id = id;
  clip.source = ClipSource{kind, take, actor};
  clip.out = 1.0;
  return clip;
}

Entity Prop(const std::string& id,
            const std::string& mesh,
            PrimitiveShape shape = PrimitiveShape::kMesh) {
  Entity entity;
  entity.id = id;
  entity.prop = PropComponent();
  entity.prop->mesh = mesh;
  entity.prop->shape = shape;
  return entity;
}

// The playback take's project with a crate prop, a prop file without a mesh, and takes whose
// hero animation is broken (T002), made for another rig (T003) or a 30 fps animation whose edits
// keep frames 30 to 89 (T004).
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    take_ = testing::WritePlaybackTake(dir_.path());
    project_ = take_.project;
    fs::create_directories(project_ / "props");
    fs::copy_file(fbx::testing::FixturePath("prop_crate.fbx"), project_ / "props" / "crate.fbx");
    testing::WriteFile(project_ / "props" / "bones.fbx",
                       testing::RigFbxText(testing::SyntheticRig().Build()));

    const fs::path broken =
        TakeCharacterResultsDir(project_ / "takes" / "T002", PlaybackTake::kCharacter);
    fs::create_directories(broken);
    testing::WriteFile(broken / "animation.json",
                       "{\"format_version\": \"quorvel-anim/1\", \"fps\": ");

    CharacterPerformance other = testing::CmuPerformance(*take_.skeleton, 10, 30.0, 0);
    other.rig_signature = "another rig";
    WriteCharacterPerformance(
        TakeCharacterResultsDir(project_ / "takes" / "T003", PlaybackTake::kCharacter), other);

    const CharacterPerformance thirty = testing::CmuPerformance(*take_.skeleton, 120, 30.0, 0);
    WriteCharacterPerformance(
        TakeCharacterResultsDir(project_ / "takes" / "T004", PlaybackTake::kCharacter), thirty);
    EditDocument edits;
    edits.used_range = EditRange{30, 90};
    TakeEdits::Save(project_ / "takes" / "T004", edits, FrameTimes(thirty));

    auto characters = std::make_shared<ProjectCharacters>();
    CharacterEntry hero;
    hero.info = CharacterInfo{PlaybackTake::kCharacter, "Hero", PlaybackTake::kRig};
    hero.rig_path = take_.rig_file;
    hero.usable = true;
    CharacterEntry broken_rig;
    broken_rig.info = CharacterInfo{"ghost", "Ghost", "Ghost"};
    broken_rig.rig_path = project_ / "rigs" / "Ghost.fbx";
    characters->characters = {hero, broken_rig};
    characters_ = characters;
    // An imported clip "run" that nobody was put on yet.
    AnimationFileInfo run;
    run.name = "run";
    run.path = project_ / "animations" / "run.fbx";
    run.results_dir = project_ / "derived" / "run";
    animations_ = std::make_shared<const std::vector<AnimationFileInfo>>(std::vector{run});
    ListTakes();
  }

  // The look-ups over the take folders there are now, as the project's listing shows them.
  void ListTakes() {
    auto takes = std::make_shared<std::vector<TakeInfo>>();
    for (const fs::directory_entry& entry : fs::directory_iterator(project_ / "takes")) {
      if (!entry.is_directory()) continue;
      TakeInfo take;
      take.name = entry.path().filename().string();
      take.path = entry.path();
      takes->push_back(std::move(take));
    }
    lookups_ =
        MakeResolveLookups(ResolveListings{characters_, animations_, std::move(takes), nullptr},
                           project_ / "takes",
                           project_);
  }

  ResolvedComposition Resolve(const CompositionDocument& document,
                              const ResolvedComposition* previous = nullptr) {
    return ResolveComposition(document, lookups_, previous, &counting_.loaders);
  }

  testing::TempDir dir_;
  PlaybackTake take_;
  fs::path project_;
  std::shared_ptr<const ProjectCharacters> characters_;
  std::shared_ptr<const std::vector<AnimationFileInfo>> animations_;
  ResolveLookups lookups_;
  CountingLoaders counting_;
};

// Every note of a document that names something of each kind that cannot be shown.
TEST_F(ResolveTest, NotesSayWhatCannotBeShown) {
  // A take of nobody's results.
  fs::create_directories(project_ / "takes" / "T005");
  ListTakes();
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation = std::vector<ClipInstance>{Clip("ok", "T001"),
                                             Clip("second", "T001", 1),
                                             Clip("none", "T009"),
                                             Clip("bare", "T005"),
                                             Clip("no_actor", "T001", 7),
                                             Clip("broken", "T002"),
                                             Clip("other", "T003"),
                                             Clip("imported", "walk", 0, ClipSourceKind::kClip),
                                             Clip("listed", "run", 0, ClipSourceKind::kClip),
                                             Clip("outside", "..", 0, ClipSourceKind::kTake)};
  document.entities = {hero,
                       Character("ghost", "ghost"),
                       Character("nobody", "nobody"),
                       Prop("crate", "crate"),
                       Prop("missing", "missing"),
                       Prop("bones", "bones"),
                       Prop("box", "", PrimitiveShape::kBox),
                       Entity()};
  Entity both = Character("both", PlaybackTake::kCharacter);
  both.prop = PropComponent();
  document.entities.push_back(both);

  const ResolvedComposition resolved = Resolve(document);
  const ResolvedEntity& h = resolved.entities.at("hero");
  EXPECT_EQ(h.note, "");
  EXPECT_EQ(h.skeleton, resolved.rigs.at(take_.rig_file.string()).skeleton);
  EXPECT_TRUE(h.mesh);
  EXPECT_EQ(h.clip_performances.size(), 2u);
  EXPECT_EQ(h.clip_spans.size(), 2u);
  // A missing source says so; one that is there only needs putting on the character.
  EXPECT_EQ(h.clip_notes.at("none"), "its take is not in the project");
  EXPECT_EQ(h.clip_notes.at("imported"), "its clip file is not in the project");
  EXPECT_EQ(h.clip_notes.at("outside"), "its take is not in the project");
  EXPECT_EQ(h.clip_notes.at("bare"), "not put on this character yet");
  EXPECT_EQ(h.clip_notes.at("no_actor"), "not put on this character yet");
  EXPECT_EQ(h.clip_notes.at("listed"), "not put on this character yet");
  EXPECT_NE(h.clip_notes.at("broken"), "");
  EXPECT_NE(h.clip_notes.at("broken"), "not put on this character yet");
  EXPECT_EQ(h.clip_notes.at("other"), "made with another rig of the character: retarget it again");
  EXPECT_EQ(resolved.entities.at("ghost").note, "the character ghost cannot be used");
  EXPECT_EQ(resolved.entities.at("nobody").note, "the character nobody cannot be used");
  EXPECT_FALSE(resolved.entities.at("ghost").skeleton);
  EXPECT_EQ(resolved.entities.at("crate").note, "");
  EXPECT_EQ(resolved.entities.at("crate").skeleton, DefaultSkeleton());
  EXPECT_FALSE(resolved.entities.at("crate").mesh->indices.empty());
  EXPECT_EQ(resolved.entities.at("missing").note, "there is no prop missing in the project");
  EXPECT_EQ(resolved.entities.at("bones").note, "the file has no mesh");
  EXPECT_FALSE(resolved.entities.at("bones").skeleton);
  EXPECT_EQ(resolved.entities.at("box").skeleton, DefaultSkeleton());
  EXPECT_FALSE(resolved.entities.at("box").mesh->indices.empty());
  EXPECT_EQ(resolved.entities.count(""), 0u);
  EXPECT_EQ(resolved.entities.at("both").skeleton, h.skeleton);  // a character, not a prop
  EXPECT_EQ(resolved.rigs.size(), 1u);  // the ghost's rig is not usable: never loaded
  // The fist section is baked into the edited animation.
  const auto& performance = *h.clip_performances.at("ok");
  EXPECT_EQ(performance.FrameCount(), static_cast<std::size_t>(PlaybackTake::kFrames));
}

TEST_F(ResolveTest, AnEmptyDocumentAndNoProjectResolveToNotes) {
  EXPECT_TRUE(Resolve(CompositionDocument()).entities.empty());
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation->push_back(Clip("ok", "T001"));
  document.entities = {hero, Prop("crate", "crate")};
  lookups_ = MakeResolveLookups(
      ResolveListings{characters_, nullptr, nullptr, nullptr}, fs::path(), fs::path());
  const ResolvedComposition resolved = Resolve(document);
  EXPECT_EQ(resolved.entities.at("hero").note, "the character hero cannot be used");
  EXPECT_EQ(resolved.entities.at("crate").note, "there is no prop crate in the project");
  EXPECT_EQ(counting_.Total(), 0);
}

TEST_F(ResolveTest, TheSpanEndsAtTheLastKeptFrame) {
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation->push_back(Clip("k1", "T004"));
  document.entities = {hero};
  // By the stamps (frame 89 stamped 2967 ms), divided in double.
  ClipSpan span = Resolve(document).entities.at("hero").clip_spans.at("k1");
  EXPECT_DOUBLE_EQ(span.first, 1.0);
  EXPECT_DOUBLE_EQ(span.last, 2.967);

  // With a stamp missing the frame rate gives the times: 1.0 to 89/30 s. (The edits still read
  // through the stamps there are.)
  const auto read = counting_.loaders.animation;
  counting_.loaders.animation = [read](const fs::path& folder, const std::string& character) {
    std::optional<CharacterPerformance> animation = read(folder, character);
    if (animation) animation->ts_ms.pop_back();
    return animation;
  };
  span = Resolve(document).entities.at("hero").clip_spans.at("k1");
  EXPECT_DOUBLE_EQ(span.first, 1.0);
  EXPECT_DOUBLE_EQ(span.last, 89.0 / 30.0);
}

TEST_F(ResolveTest, StampsInMillisecondsKeepTheirFraction) {
  // The second actor's animation is stamped from 500 ms at 60 fps: 16.67 ms apart.
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation->push_back(Clip("k1", "T001", 1));
  document.entities = {hero};
  const ResolvedComposition resolved = Resolve(document);
  const ClipSpan span = resolved.entities.at("hero").clip_spans.at("k1");
  const auto& performance = *resolved.entities.at("hero").clip_performances.at("k1");
  EXPECT_EQ(span.first, 0.0);
  EXPECT_DOUBLE_EQ(span.last, (performance.ts_ms.back() - performance.ts_ms.front()) / 1000.0);
  EXPECT_NE(span.last, std::floor(span.last));
}

TEST_F(ResolveTest, ASecondPassSharesEverythingAndReadsNothing) {
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation =
      std::vector<ClipInstance>{Clip("a", "T001"), Clip("b", "T001", 1), Clip("c", "T002")};
  Entity twin = hero;
  twin.id = "twin";
  document.entities = {hero,
                       twin,
                       Prop("crate", "crate"),
                       Prop("box", "", PrimitiveShape::kBox),
                       Prop("box2", "", PrimitiveShape::kBox)};
  const ResolvedComposition first = Resolve(document);
  // Two entities share one rig and one entry per clip source; equal primitives share a mesh.
  EXPECT_EQ(first.rigs.size(), 1u);
  EXPECT_EQ(first.clips.size(), 3u);
  EXPECT_EQ(first.props.size(), 2u);
  EXPECT_EQ(first.entities.at("hero").clip_performances.at("a"),
            first.entities.at("twin").clip_performances.at("a"));
  EXPECT_EQ(first.entities.at("box").mesh, first.entities.at("box2").mesh);
  const int reads = counting_.Total();
  EXPECT_EQ(reads, 1 + 3 + 1);  // the rig, three clip sources (one broken), the crate

  const ResolvedComposition second = Resolve(document, &first);
  EXPECT_EQ(counting_.Total(), reads);
  for (const auto& [id, entity] : first.entities) {
    const ResolvedEntity& again = second.entities.at(id);
    EXPECT_EQ(again.skeleton, entity.skeleton) << id;
    EXPECT_EQ(again.mesh, entity.mesh) << id;
    EXPECT_EQ(again.clip_performances, entity.clip_performances) << id;
    EXPECT_EQ(again.clip_notes, entity.clip_notes) << id;
  }

  // A primitive of another size gets a mesh of its own, however close the size.
  document.entities[4].prop->size.x() = std::nextafter(1.0, 2.0);
  const ResolvedComposition third = Resolve(document, &second);
  EXPECT_NE(third.entities.at("box").mesh, third.entities.at("box2").mesh);
  EXPECT_EQ(third.entities.at("box").mesh, second.entities.at("box").mesh);

  // Removing entities drops their entries at the next pass.
  document.entities.resize(1);
  document.entities[0].animation->resize(1);
  const ResolvedComposition fourth = Resolve(document, &third);
  EXPECT_EQ(fourth.clips.size(), 1u);
  EXPECT_TRUE(fourth.props.empty());
}

// A pass that reads no file takes what the last read brought even while the project's files
// are gone from under it, and leaves what no pass read yet undrawn and without a note; the next
// pass that reads takes it from there, reading only what is new.
TEST_F(ResolveTest, APassThatReadsNoFileTakesWhatTheLastReadBrought) {
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation = std::vector<ClipInstance>{Clip("a", "T001"), Clip("c", "T002")};
  document.entities = {hero, Prop("box", "", PrimitiveShape::kBox)};
  const ResolvedComposition first = Resolve(document);
  const int reads = counting_.Total();

  // The project's folder goes away: every file it held would read as changed or missing.
  const fs::path away = dir_.path() / "away";
  fs::rename(project_, away);
  document.entities.push_back(Prop("crate", "crate"));
  Entity twin = Character("twin", PlaybackTake::kCharacter);
  twin.animation = std::vector<ClipInstance>{Clip("a", "T001"), Clip("d", "T004")};
  document.entities.push_back(twin);
  const ResolvedComposition unread =
      ResolveComposition(document, lookups_, &first, &counting_.loaders, ResolveReads::kNone);
  EXPECT_EQ(counting_.Total(), reads);
  const ResolvedEntity& h = unread.entities.at("hero");
  EXPECT_EQ(h.note, "");
  EXPECT_EQ(h.skeleton, first.entities.at("hero").skeleton);
  EXPECT_EQ(h.clip_performances, first.entities.at("hero").clip_performances);
  EXPECT_EQ(h.clip_notes, first.entities.at("hero").clip_notes);
  EXPECT_EQ(unread.entities.at("box").mesh, first.entities.at("box").mesh);
  // Not read yet: nothing drawn, nothing said.
  const ResolvedEntity& crate = unread.entities.at("crate");
  EXPECT_EQ(crate.note, "");
  EXPECT_FALSE(crate.mesh);
  const ResolvedEntity& t = unread.entities.at("twin");
  EXPECT_EQ(t.clip_performances.at("a"), h.clip_performances.at("a"));
  EXPECT_EQ(t.clip_performances.count("d"), 0u);
  EXPECT_EQ(t.clip_notes.count("d"), 0u);

  fs::rename(away, project_);
  const ResolvedComposition read = Resolve(document, &unread);
  EXPECT_EQ(counting_.reads.at((project_ / "props" / "crate.fbx").string()), 1);
  EXPECT_EQ(counting_.Total(), reads + 2);  // the crate and T004, nothing read before
  EXPECT_FALSE(read.entities.at("crate").mesh->indices.empty());
  EXPECT_EQ(read.entities.at("twin").clip_performances.count("d"), 1u);
  EXPECT_EQ(read.entities.at("hero").clip_performances.at("a"), h.clip_performances.at("a"));
}

struct TouchCase {
  const char* label;
  // The file rewritten, from the test's project.
  fs::path (*file)(const PlaybackTake& take);
  // Reads expected of the next pass: rig, clip T001, clip T002 (broken), crate.
  int rig;
  int t001;
  int t002;
  int crate;
};

void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.label; }

class TouchTest : public ResolveTest, public ::testing::WithParamInterface<TouchCase> {};

// Rewriting one file reads again exactly what was read from it (a rig's clips with it, as their
// stamps hold the rig's); a broken file is read again only once touched.
TEST_P(TouchTest, RewritingAFileReloadsExactlyItsEntry) {
  const TouchCase& c = GetParam();
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation = std::vector<ClipInstance>{Clip("a", "T001"), Clip("c", "T002")};
  document.entities = {hero, Prop("crate", "crate")};
  const ResolvedComposition first = Resolve(document);
  const ResolvedComposition second = Resolve(document, &first);  // reads nothing
  const std::map<std::string, int> before = counting_.reads;

  const fs::path file = c.file(take_);
  if (fs::exists(file)) {
    Touch(file);
  } else {
    WriteJointMap(file.string(), JointMap{});
  }
  const ResolvedComposition third = Resolve(document, &second);
  const auto read = [&](const fs::path& path) {
    const auto now = counting_.reads.find(path.string());
    const auto then = before.find(path.string());
    return (now == counting_.reads.end() ? 0 : now->second) -
           (then == before.end() ? 0 : then->second);
  };
  EXPECT_EQ(read(take_.rig_file), c.rig);
  EXPECT_EQ(read(take_.take), c.t001);
  EXPECT_EQ(read(take_.project / "takes" / "T002"), c.t002);
  EXPECT_EQ(read(take_.project / "props" / "crate.fbx"), c.crate);
  if (c.t001 == 0) {
    EXPECT_EQ(third.entities.at("hero").clip_performances.at("a"),
              first.entities.at("hero").clip_performances.at("a"));
  }
}

const TouchCase kTouchCases[] = {
    {"Nothing", [](const PlaybackTake& t) { return t.project / "untouched"; }, 0, 0, 0, 0},
    {"Rig", [](const PlaybackTake& t) { return t.rig_file; }, 1, 1, 1, 0},
    {"JointMap",
     [](const PlaybackTake& t) { return fs::path(JointMapPath(t.rig_file.string())); },
     1,
     1,
     1,
     0},
    {"Animation",
     [](const PlaybackTake& t) {
       return TakeCharacterResultsDir(t.take, PlaybackTake::kCharacter) / "animation.json";
     },
     0,
     1,
     0,
     0},
    {"Edits", [](const PlaybackTake& t) { return TakeEdits::FilePath(t.take); }, 0, 1, 0, 0},
    {"BrokenAnimation",
     [](const PlaybackTake& t) {
       return TakeCharacterResultsDir(t.project / "takes" / "T002", PlaybackTake::kCharacter) /
              "animation.json";
     },
     0,
     0,
     1,
     0},
    {"Prop", [](const PlaybackTake& t) { return t.project / "props" / "crate.fbx"; }, 0, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, TouchTest, ::testing::ValuesIn(kTouchCases), testing::CaseLabel());

// Names and ids that are not plain file names read nothing, wherever their paths would land:
// a sentinel file is put there and never loaded.
TEST_F(ResolveTest, HostileNamesReadNothing) {
  const fs::path outside = dir_.path() / "outside";
  const std::vector<std::string> names = {"/x",
                                          "//srv/x",
                                          "..",
                                          "a\\b",
                                          "C:x",
                                          "",
                                          outside.string(),
                                          "/" + outside.string(),
                                          "../takes/T001"};
  fs::create_directories(outside);
  fs::copy_file(project_ / "props" / "crate.fbx", outside.string() + ".fbx");
  for (const std::string& name :
       {std::string("..."), std::string("a\\b"), std::string("C:x"), std::string("")}) {
    fs::copy_file(project_ / "props" / "crate.fbx", project_ / "props" / (name + ".fbx"));
  }
  // A copy of T001's results where an absolute take id would lead.
  fs::copy(take_.take, outside / "T001", fs::copy_options::recursive);

  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  for (std::size_t k = 0; k < names.size(); ++k) {
    hero.animation->push_back(Clip("take" + std::to_string(k), names[k]));
    hero.animation->push_back(Clip("clip" + std::to_string(k), names[k], 0, ClipSourceKind::kClip));
    document.entities.push_back(Prop("prop" + std::to_string(k), names[k]));
  }
  hero.animation->push_back(Clip("outside", (outside / "T001").string()));
  document.entities.push_back(hero);
  const ResolvedComposition resolved = Resolve(document);
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(resolved.entities.at("prop" + std::to_string(k)).note,
              "there is no prop " + names[k] + " in the project")
        << names[k];
    EXPECT_EQ(resolved.entities.at("hero").clip_notes.at("take" + std::to_string(k)),
              "its take is not in the project")
        << names[k];
    EXPECT_EQ(resolved.entities.at("hero").clip_notes.at("clip" + std::to_string(k)),
              "its clip file is not in the project")
        << names[k];
  }
  EXPECT_EQ(resolved.entities.at("hero").clip_notes.at("outside"),
            "its take is not in the project");
  // Only the rig was read.
  EXPECT_EQ(counting_.Total(), 1);
}

// A take that goes from the project's listing, and comes back, changes its clips' note at the
// next pass though no file of its results changed.
TEST_F(ResolveTest, ATakeThatGoesAndComesBackChangesItsNote) {
  const fs::path bare = project_ / "takes" / "T005";
  fs::create_directories(bare);
  ListTakes();
  CompositionDocument document;
  Entity hero = Character("hero", PlaybackTake::kCharacter);
  hero.animation->push_back(Clip("k1", "T005"));
  document.entities = {hero};
  const ResolvedComposition first = Resolve(document);
  EXPECT_EQ(first.entities.at("hero").clip_notes.at("k1"), "not put on this character yet");
  fs::remove(bare);
  ListTakes();
  const ResolvedComposition second = Resolve(document, &first);
  EXPECT_EQ(second.entities.at("hero").clip_notes.at("k1"), "its take is not in the project");
  fs::create_directories(bare);
  ListTakes();
  const ResolvedComposition third = Resolve(document, &second);
  EXPECT_EQ(third.entities.at("hero").clip_notes.at("k1"), "not put on this character yet");
}

// A prop file that is a symbolic link (even to a good prop of the project) or a folder is no
// prop of the project: nothing is read from it.
TEST_F(ResolveTest, APropFileThatIsALinkOrAFolderIsNotRead) {
  fs::create_symlink(project_ / "props" / "crate.fbx", project_ / "props" / "linked.fbx");
  fs::create_directories(project_ / "props" / "folder.fbx");
  CompositionDocument document;
  document.entities = {Prop("linked", "linked"), Prop("folder", "folder"), Prop("crate", "crate")};
  const ResolvedComposition resolved = Resolve(document);
  EXPECT_EQ(resolved.entities.at("linked").note, "there is no prop linked in the project");
  EXPECT_EQ(resolved.entities.at("folder").note, "there is no prop folder in the project");
  EXPECT_FALSE(resolved.entities.at("linked").mesh);
  EXPECT_FALSE(resolved.entities.at("folder").mesh);
  EXPECT_EQ(resolved.entities.at("crate").note, "");
  // Only the crate was read.
  EXPECT_EQ(counting_.reads,
            (std::map<std::string, int>{{(project_ / "props" / "crate.fbx").string(), 1}}));
}

}  // namespace
}  // namespace quorvel
