// The composition controller ticked on the test's own thread with a made-up clock.
#include "compose/editing/CompositionController.h"
#include "render/SkinnedMeshRenderer.h"
#include "support/CompositionControllerTesting.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Document = std::shared_ptr<const CompositionDocument>;
constexpr double kPi = 3.14159265358979323846;
// Nanoseconds in a millisecond: the made-up clock counts nanoseconds, while the rows below give
// their steps in milliseconds.
constexpr std::int64_t kMs = 1'000'000;

// Builds a document with no entities, so a test that needs only the playhead loads nothing. The id
// decides whether a later document counts as a new version or as another composition.
Document MakeDocument(const std::string& id, double start = 0.0, double end = 10.0) {
  auto d = std::make_shared<CompositionDocument>();
  d->id = id;
  d->range_start = start;
  d->range_end = end;
  return d;
}

// A controller without a project whose clock the test moves and whose ticks do not sleep.
struct Ticked {
  // Declared before the controller because members are initialised in that order: the clock lambda
  // reads this value and must not find it unset. It starts at 1000 seconds, well away from zero.
  std::int64_t now_ns = 1'000'000'000'000;
  CompositionController controller;

  // The clock lambda holds `this`, so a copied or moved Ticked would leave its controller reading
  // the first object's clock. The tests build each one in place. The sleep callback returns at
  // once, so a tick costs no real waiting.
  explicit Ticked(ProjectController* project = nullptr)
      : controller(project,
                   CompositionController::Pacing{[this] { return now_ns; },
                                                 [](std::chrono::nanoseconds) {}}) {
    // Called directly instead of starting a thread, so the start-up work, like the ticks, runs on
    // the caller's thread.
    controller.OnStart();
  }
  // Moves the clock by `ms`, then ticks.
  void Tick(std::int64_t ms = 0) {
    // With the default of 0 the clock stands still: posted commands are handled, but a playing
    // playhead does not advance.
    now_ns += ms * kMs;
    controller.Tick();
  }
  // Ticks with the clock held until the reads posted aside have been taken: a read lands at
  // whichever tick follows its end, which a busy machine puts off.
  void SettleReads() {
    // The deadline uses the real clock because now_ns does not move here. Holding now_ns also
    // keeps the once-a-second resolving pass from coming due meanwhile. After 60 seconds the loop
    // gives up without a failure of its own, and the caller's checks then have to catch it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CompositionControllerTesting::ReadsPending(controller) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      controller.Tick();
    }
  }
  // Returns a copy, which suits checks on values. Tests that ask whether a new state was published
  // compare the pointers from controller.State() instead.
  CompositionState State() const { return *controller.State(); }
};

// One row: `run` posts commands and ticks, and the remaining fields say what the last published
// state must hold. The defaults describe a paused playhead at 0 with a document open.
struct TickCase {
  std::string label;
  std::function<void(Ticked&)> run;
  double time = 0.0;
  bool playing = false;
  bool has_document = true;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.label; }

class CompositionControllerTickTest : public ::testing::TestWithParam<TickCase> {};

// Checks only the state left at the end of a row. The time gets a small tolerance because it is
// summed from clock steps in floating point.
TEST_P(CompositionControllerTickTest, EndsWithThePlayheadWhereExpected) {
  Ticked t;
  GetParam().run(t);
  const CompositionState state = t.State();
  EXPECT_NEAR(state.time, GetParam().time, 1e-9);
  EXPECT_EQ(state.playing, GetParam().playing);
  EXPECT_EQ(state.document != nullptr, GetParam().has_document);
}

void Post(Ticked& t, CompositionCommand command) { t.controller.Post(std::move(command)); }

INSTANTIATE_TEST_SUITE_P(
    Rows,
    CompositionControllerTickTest,
    ::testing::Values(
        TickCase{"LoopWrapsToTheStart",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   Post(t, CompositionSeekCommand{9.99});
                   Post(t, CompositionPlayCommand{true});
                   // This tick handles the three commands with no time passed, so playback begins
                   // at exactly 9.99. The next one adds 0.03 to reach 10.02, which is 0.02 past
                   // the end and wraps to 0.02.
                   t.Tick();
                   t.Tick(30);
                 },
                 0.02,
                 true},
        TickCase{"WithoutLoopItStopsAtTheEnd",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   // Looping is on unless switched off, as the row above shows. Here the same
                   // 10.02 is held at the end, 10.0, and playback stops.
                   Post(t, CompositionSetLoopCommand{false});
                   Post(t, CompositionSeekCommand{9.99});
                   Post(t, CompositionPlayCommand{true});
                   t.Tick();
                   t.Tick(30);
                 },
                 10.0,
                 false},
        TickCase{"AnEmptyRangeEndsPlaybackEvenWithLoop",
                 [](Ticked& t) {
                   // Start and end are both 3.0, so there is no length to wrap by. Playback has to
                   // end instead, although looping is still on.
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 3.0, 3.0)});
                   Post(t, CompositionPlayCommand{true});
                   t.Tick();
                   t.Tick(30);
                 },
                 3.0,
                 false},
        TickCase{"PlayAtTheEndStartsOver",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 1.0, 10.0)});
                   // Play finds the playhead at the end, where nothing is left to play, and moves
                   // it to the range start. The start is 1.0 rather than 0, which tells a jump to
                   // the start from a reset to zero.
                   Post(t, CompositionSeekCommand{10.0});
                   Post(t, CompositionPlayCommand{true});
                   t.Tick();
                 },
                 1.0,
                 true},
        TickCase{"PlayWithoutADocumentDoesNotPlay",
                 [](Ticked& t) {
                   // Neither command has a document to act on: the play is not remembered, the
                   // seek to 4.0 is dropped, and the 30 ms that pass leave the time at 0.
                   Post(t, CompositionPlayCommand{true});
                   Post(t, CompositionSeekCommand{4.0});
                   t.Tick(30);
                 },
                 0.0,
                 false,
                 false},
        TickCase{"SeekBeforeTheStart",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 1.0, 10.0)});
                   // A finite time outside the range is clamped, not refused: -5.0 becomes the
                   // range start, 1.0.
                   Post(t, CompositionSeekCommand{-5.0});
                   t.Tick();
                 },
                 1.0},
        TickCase{"SeekBeyondTheEnd",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 1.0, 10.0)});
                   Post(t, CompositionSeekCommand{50.0});
                   t.Tick();
                 },
                 10.0},
        // A NaN passed the clamp, and every key set at the playhead landed at NaN.
        TickCase{"SeekToNaNOrInfinityIsIgnored",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 1.0, 10.0)});
                   // The valid seek comes first so that an ignored one can be told from a clamped
                   // one: 4.0 must survive, whereas clamping infinity would give 10.0.
                   Post(t, CompositionSeekCommand{4.0});
                   Post(t, CompositionSeekCommand{std::numeric_limits<double>::quiet_NaN()});
                   Post(t, CompositionSeekCommand{std::numeric_limits<double>::infinity()});
                   t.Tick();
                 },
                 4.0},
        TickCase{"ANewVersionEndingEarlierPullsThePlayheadBack",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   Post(t, CompositionSeekCommand{8.0});
                   // The id is still c1, so this is a new version of the open composition: the
                   // playhead is kept, then clamped from 8.0 to the new end, 5.0.
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 0.0, 5.0)});
                   t.Tick();
                 },
                 5.0},
        TickCase{"ANewVersionKeepsThePlayhead",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   Post(t, CompositionSeekCommand{3.0});
                   // 3.0 lies inside the new range of 0 to 5, so the shorter version leaves the
                   // playhead alone.
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1", 0.0, 5.0)});
                   t.Tick();
                 },
                 3.0},
        TickCase{"AnotherCompositionStartsAtItsStart",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   Post(t, CompositionSeekCommand{8.0});
                   // A different id drops the old playhead. Merely clamping 8.0 to the range of c2
                   // would give 5.0, so the expected 2.0 shows that the start is taken.
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c2", 2.0, 5.0)});
                   t.Tick();
                 },
                 2.0},
        TickCase{"ClosingStopsPlayback",
                 [](Ticked& t) {
                   Post(t, CompositionSetDocumentCommand{MakeDocument("c1")});
                   Post(t, CompositionPlayCommand{true});
                   t.Tick();
                   t.Tick(100);
                   // Playback has reached 0.1 by now. The close must take effect before the next
                   // 100 ms are added, or the time would read 0.2. The last time stays in the
                   // state although the document is gone.
                   Post(t, CompositionSetDocumentCommand{nullptr});
                   t.Tick(100);
                 },
                 0.1,
                 false,
                 false}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return info.param.label; });

TEST(CompositionControllerTest, AFullRingKeeps255AndWarnsOnce) {
  testing::LogCapture log;
  CompositionController controller(nullptr);
  // Nothing drains the ring, since the controller is neither started nor ticked. The first 255
  // posts fill it and the 256th is dropped with a warning.
  for (int i = 0; i < 256; ++i) controller.Post(CompositionSeekCommand{static_cast<double>(i)});
  EXPECT_EQ(log.Count("warning|[ActiveObject] command queue full; dropping command."), 1);
  EXPECT_EQ(controller.DrainForTest().size(), 255u);
}

// Order counts within the one tick: the seek is valid only because the document posted before it
// is already open.
TEST(CompositionControllerTest, CommandsPostedBeforeTheFirstTickRunInIt) {
  Ticked t;
  const Document document = MakeDocument("c1");
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.controller.Post(CompositionSeekCommand{2.5});
  t.Tick();
  // Compares pointers: the state must carry the posted document itself, not an equal copy.
  EXPECT_EQ(t.State().document, document);
  // An exact comparison works because the clock has not moved and 2.5 is stored as given.
  EXPECT_EQ(t.State().time, 2.5);
  ASSERT_NE(t.State().pose, nullptr);
}

TEST(CompositionControllerTest, PausedItEvaluatesOnlyOnCommandsAndOnceASecond) {
  Ticked t;
  t.controller.Post(CompositionSetDocumentCommand{MakeDocument("c1")});
  t.Tick();
  // Holding the pointer keeps this state alive, so a later one cannot be allocated at the same
  // address and pass for it.
  const auto first = t.controller.State();
  // Ten ticks add up to 150 ms, well short of the second after which a paused controller evaluates
  // again. The same pointer afterwards means that nothing was published.
  for (int i = 0; i < 10; ++i) t.Tick(15);
  EXPECT_EQ(t.controller.State(), first);
  // A command that does not move the playhead must still lead to a new state, because the loop
  // flag is part of it.
  t.controller.Post(CompositionSetLoopCommand{false});
  t.Tick(15);
  const auto after_command = t.controller.State();
  EXPECT_NE(after_command, first);
  EXPECT_FALSE(after_command->loop);
  t.Tick(15);
  EXPECT_EQ(t.controller.State(), after_command);
  // A second after the last resolving pass: resolved again, and evaluated.
  t.Tick(1000);
  // 1180 ms have passed since the first tick, and no command was posted for this one. The new
  // pointer therefore comes from the periodic pass alone.
  EXPECT_NE(t.controller.State(), after_command);
}

TEST(CompositionControllerTest, ANewCharacterListIsResolvedAtTheNextTick) {
  testing::TempDir dir;
  auto project = testing::MakeProjectController(dir / "project");
  // The project is declared before Ticked and so destroyed after it, which keeps the controller's
  // raw pointer valid for its whole life.
  Ticked t(project.get());
  // MakeDocument returns a pointer to const, so tests that add entities work on a copy of what it
  // points to.
  auto document = std::make_shared<CompositionDocument>(*MakeDocument("c1"));
  Entity hero;
  hero.id = "e1";
  hero.character = CharacterComponent{"hero", std::nullopt};
  document->entities.push_back(hero);
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.Tick();
  // The note is checked only after the pending reads are taken, since a read may end some ticks
  // after it was asked for.
  t.SettleReads();
  ASSERT_EQ(t.State().notes.count("e1"), 1u);
  EXPECT_EQ(t.State().notes.at("e1").note, "the character hero cannot be used");
  const auto paused = t.controller.State();
  // A tick with nothing new publishes nothing. This makes sure that the change seen below comes
  // from the character list and not from a late read.
  t.Tick(15);
  EXPECT_EQ(t.controller.State(), paused);
  // The list set here is empty, yet it counts as new. Only 30 ms have passed since the reads
  // settled, so the once-a-second pass cannot be what publishes the next state.
  ProjectControllerTesting::SetCharacters(*project, ProjectCharacters());
  t.Tick(15);
  EXPECT_NE(t.controller.State(), paused);
}

TEST(CompositionControllerTest, ClosingPublishesAnEmptySceneInTheSameTick) {
  Ticked t;
  auto document = std::make_shared<CompositionDocument>(*MakeDocument("c1"));
  Entity box;
  box.id = "box";
  box.prop = PropComponent();
  box.prop->shape = PrimitiveShape::kBox;
  document->entities.push_back(box);
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.Tick();
  // Shows that there was something to clear; without it the empty scene after closing would prove
  // little.
  EXPECT_EQ(t.controller.Frame()->actors->size(), 1u);
  t.controller.Post(CompositionSetDocumentCommand{nullptr});
  t.Tick();
  // After closing, the actor list is present but empty, while the light list is null. Code reading
  // a frame has to cope with both.
  EXPECT_TRUE(t.controller.Frame()->actors->empty());
  EXPECT_EQ(t.controller.Frame()->lights, nullptr);
  EXPECT_EQ(t.State().pose, nullptr);
}

TEST(CompositionControllerTest, ARenderRequestAnswersEachTimeWithoutMovingThePlayhead) {
  Ticked t;
  auto document = std::make_shared<CompositionDocument>(*MakeDocument("c1"));
  Entity moving;
  moving.id = "e1";
  moving.prop = PropComponent();
  moving.prop->shape = PrimitiveShape::kSphere;
  TransformKey a;
  TransformKey b;
  b.t = 4.0;
  b.v.t = Eigen::Vector3d(4, 0, 0);
  // Key a keeps its defaults and b puts x at 4 at 4 seconds. With linear interpolation x then
  // equals the time, so a frame asked for at 2.0 must show the entity at x = 2.0.
  a.i = b.i = KeyInterpolation::kLinear;
  moving.keys.transform = {a, b};
  document->entities.push_back(moving);
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.controller.Post(CompositionSeekCommand{0.5});
  t.Tick();
  const auto state = t.controller.State();
  t.controller.Post(CompositionRenderFramesCommand{7, document, {1.0, 2.0}});
  t.Tick();
  const auto answer = t.controller.RenderFrames();
  EXPECT_EQ(answer->request_id, 7u);
  ASSERT_EQ(answer->frames.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& frame = answer->frames[i];
    EXPECT_EQ(frame.time, i + 1.0);
    ASSERT_NE(frame.pose, nullptr);
    // Row 0, column 3 of the world matrix is the x translation.
    EXPECT_NEAR(frame.pose->Find("e1")->world(0, 3), i + 1.0, 1e-12);
    ASSERT_EQ(frame.actors->size(), 1u);
  }
  // The same pointer as before the request: sampling at 1.0 and 2.0 neither republished the state
  // nor touched the playhead at 0.5.
  EXPECT_EQ(t.controller.State(), state);
  EXPECT_EQ(t.State().time, 0.5);

  // Without a document in the request, or without one open: the id and no frames.
  t.controller.Post(CompositionRenderFramesCommand{8, nullptr, {1.0}});
  t.Tick();
  EXPECT_EQ(t.controller.RenderFrames()->request_id, 8u);
  EXPECT_TRUE(t.controller.RenderFrames()->frames.empty());
  t.controller.Post(CompositionSetDocumentCommand{nullptr});
  // The request brings its own document, but the close posted just before it is handled first, so
  // no composition is open when the request is reached. The id is still answered, which lets a
  // waiting caller see that its request was handled.
  t.controller.Post(CompositionRenderFramesCommand{9, document, {1.0}});
  t.Tick();
  EXPECT_EQ(t.controller.RenderFrames()->request_id, 9u);
  EXPECT_TRUE(t.controller.RenderFrames()->frames.empty());
}

TEST(CompositionControllerTest, StoppingPublishesPlayingFalse) {
  Ticked t;
  t.controller.Post(CompositionSetDocumentCommand{MakeDocument("c1")});
  t.controller.Post(CompositionPlayCommand{true});
  t.Tick();
  EXPECT_TRUE(t.State().playing);
  // No tick follows, so OnStop itself has to publish the state with playing off. The document
  // stays in it, ready for a later start.
  t.controller.OnStop();
  EXPECT_FALSE(t.State().playing);
  ASSERT_NE(t.State().document, nullptr);
}

// --- Render views.

struct ViewCase {
  std::string label;
  std::function<void(CompositionDocument&)> add;
  std::size_t actors = 0;
  std::size_t lights = 0;
  // Left null when the two counts say enough.
  std::function<void(const CompositionRenderViews&)> check = nullptr;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }

class RenderViewTest : public ::testing::TestWithParam<ViewCase> {};

// Evaluates the document through a normal tick, then calls BuildRenderViews on that same document
// and its pose. The backdrop must be there in every row, even in one whose document has no
// entities.
TEST_P(RenderViewTest, GivesTheViewsOfWhatIsShown) {
  Ticked t;
  auto document = std::make_shared<CompositionDocument>(*MakeDocument("c1"));
  GetParam().add(*document);
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.Tick();
  const auto pose = t.State().pose;
  ASSERT_NE(pose, nullptr);
  const CompositionRenderViews views = CompositionController::BuildRenderViews(*document, *pose);
  EXPECT_EQ(views.actors->size(), GetParam().actors);
  EXPECT_EQ(views.lights->size(), GetParam().lights);
  ASSERT_NE(views.backdrop, nullptr);
  if (GetParam().check) GetParam().check(views);
}

// The name is set along with the id, so a row can tell an empty label from an entity that had no
// name to show.
Entity Part(const std::string& id, const std::function<void(Entity&)>& fill) {
  Entity e;
  e.id = id;
  e.name = id;
  fill(e);
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    RenderViewTest,
    ::testing::Values(ViewCase{"SunFacesAlongItsYAxis",
                               [](CompositionDocument& d) {
                                 d.entities.push_back(Part("sun", [](Entity& e) {
                                   e.light = LightComponent();
                                   e.light->intensity = 2.0;
                                   e.transform.t = Eigen::Vector3d(0, 0, 3);
                                   // A quarter turn about x carries the y axis (0, 1, 0) to (0, 0,
                                   // 1), so the light's direction must have 1 in z. The position
                                   // is checked separately because it comes from the translation,
                                   // not the turn.
                                   e.transform.r =
                                       Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitX());
                                 }));
                               },
                               0,
                               1,
                               [](const CompositionRenderViews& v) {
                                 const LightRenderView& sun = (*v.lights)[0];
                                 EXPECT_TRUE(sun.directional);
                                 EXPECT_NEAR(sun.direction[2], 1.0f, 1e-6);
                                 EXPECT_EQ(sun.position[2], 3.0f);
                                 EXPECT_EQ(sun.intensity, 2.0f);
                               }},
                      ViewCase{"HiddenEntitiesAndCameraLightsGiveNothing",
                               [](CompositionDocument& d) {
                                 d.entities.push_back(Part("hidden", [](Entity& e) {
                                   // The entity has both a light and a prop, so ignoring the
                                   // visible flag would raise both counts from 0 to 1.
                                   e.visible = false;
                                   e.light = LightComponent();
                                   e.prop = PropComponent();
                                   e.prop->shape = PrimitiveShape::kBox;
                                 }));
                                 d.entities.push_back(Part("camlight", [](Entity& e) {
                                   e.light = LightComponent();
                                   // This entity is visible; the camera component alone is what
                                   // keeps its light out of the list.
                                   e.camera = CameraComponent();
                                 }));
                               },
                               0,
                               0},
                      ViewCase{"PropIsRigidWithoutLabel",
                               [](CompositionDocument& d) {
                                 d.entities.push_back(Part("box", [](Entity& e) {
                                   e.prop = PropComponent();
                                   e.prop->shape = PrimitiveShape::kBox;
                                   e.prop->color = Eigen::Vector3d(0.1, 0.2, 0.3);
                                 }));
                               },
                               1,
                               0,
                               [](const CompositionRenderViews& v) {
                                 const ActorRenderView& box = (*v.actors)[0];
                                 // The view id is the entity id behind a "compose:" prefix, so
                                 // code matching views to entities has to allow for it.
                                 EXPECT_EQ(box.id, "compose:box");
                                 EXPECT_TRUE(box.rigid);
                                 EXPECT_TRUE(box.has_colour);
                                 EXPECT_EQ(box.label, "");
                                 EXPECT_FLOAT_EQ(box.colour[1], 0.2f);
                               }},
                      ViewCase{"CheckerFloorIsDarkerOnce",
                               [](CompositionDocument& d) {
                                 d.backdrop.floor = Eigen::Vector3d(0.5, 0.4, 1.0);
                               },
                               0,
                               0,
                               [](const CompositionRenderViews& v) {
                                 EXPECT_FLOAT_EQ(v.backdrop->floor_light[0], 0.5f);
                                 // The dark squares are the floor colour times 0.85: 0.5 gives
                                 // 0.425 and 1.0 gives 0.85. Darkening twice would give 0.36125
                                 // for the first channel.
                                 EXPECT_FLOAT_EQ(v.backdrop->floor_dark[0], 0.425f);
                                 EXPECT_FLOAT_EQ(v.backdrop->floor_dark[2], 0.85f);
                               }}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return info.param.label; });

// The renderer's own skinning of a prop scaled (2, 1, 1) and turned 90 degrees about z puts
// every vertex where the entity's world matrix puts it.
TEST(CompositionControllerTest, APropIsDrawnWhereItsWorldMatrixPutsIt) {
  Ticked t;
  auto document = std::make_shared<CompositionDocument>(*MakeDocument("c1"));
  document->entities.push_back(Part("wedge", [](Entity& e) {
    e.prop = PropComponent();
    e.prop->shape = PrimitiveShape::kWedge;
    e.prop->size = Eigen::Vector3d(1.0, 0.5, 0.25);
    e.transform.t = Eigen::Vector3d(1, 2, 3);
    e.transform.r = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ());
    // Unequal scale together with a turn makes the order of the two visible: (1, 0, 0) scaled and
    // then turned lands on (0, 2, 0), but turned and then scaled on (0, 1, 0).
    e.transform.s = Eigen::Vector3d(2, 1, 1);
  }));
  t.controller.Post(CompositionSetDocumentCommand{document});
  t.Tick();
  const auto& actors = *t.controller.Frame()->actors;
  ASSERT_EQ(actors.size(), 1u);
  const ActorRenderView& view = actors[0];
  ASSERT_NE(view.mesh, nullptr);
  const std::vector<Mat4f> bones = ComputeBoneMatrices(*view.mesh, view.pose, view.mesh_transform);
  // A prop has a single bone, so one matrix places every vertex and the loop below needs no
  // weights.
  ASSERT_EQ(bones.size(), 1u);
  // The map reads the floats in place without copying, so `bones` must outlive it. Eigen takes
  // them column by column, which is the layout the comparison relies on.
  const Eigen::Map<const Eigen::Matrix4f> bone(bones[0].data());
  const Eigen::Matrix4d world = document->entities[0].transform.ToMatrix();
  // With no vertices the loop would check nothing and the test would pass.
  ASSERT_FALSE(view.mesh->vertices.empty());
  for (const SkinVertex& vertex : view.mesh->vertices) {
    // The fourth coordinate is 1 so that the matrices' translation applies to the point.
    const Eigen::Vector4d v(vertex.position[0], vertex.position[1], vertex.position[2], 1.0);
    const Eigen::Vector4d drawn = bone.cast<double>() * v;
    // isApprox compares relative to the vectors' length. The tolerance is wide for doubles because
    // the bone matrix was computed in floats.
    EXPECT_TRUE(drawn.isApprox(world * v, 1e-5)) << drawn.transpose();
  }
}

}  // namespace
}  // namespace quorvel
