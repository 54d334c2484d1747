// The detections drawn over a camera image, read back from the draw list: dots where the view
// puts each keypoint in every turn, faint strangers, the score thresholds, the box colours, and
// frames whose per-camera lists disagree.
#include "render/KeypointColors.h"
#include "support/CaptureFrameBuilder.h"
#include "support/CaseLabel.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/capture/KeypointOverlay.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::DrawnShape;

// Two people walking well apart; person 1 is not a captured actor.
const testing::SyntheticStudio& Studio() {
  // Built on the first call and shared by the tests in this file after that. It is const, so a
  // test that needs odd data changes the frame it gets from Frame(), never the studio.
  static const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(2)
          .Frames(20)
          .AddPerson({.start_m = {-0.9, 0.3}, .end_m = {-0.6, 0.3}})
          .AddPerson({.start_m = {0.8, -0.2}, .end_m = {0.6, -0.2}})
          .Build();
  return studio;
}

// The labels make person 0 an actor and person 1 a stranger, since a negative label marks a
// stranger. The tests count on this: person 0 is expected at alpha 255 and person 1 at alpha 80.
std::shared_ptr<FrameContext> Frame() {
  return testing::CaptureFrameBuilder(Studio()).Pictures(false).Actors({0, -1}).Context(10);
}

// The second vector is the size of the box, not its far corner. Upright, the 1280 x 720 image
// fills the 700 px width and is about 394 px high; a quarter turn swaps the two, leaving empty
// margins at the sides instead.
ImageView View(int rotation) {
  return FitImageView(ImVec2(40, 30), ImVec2(700, 700), 1280, 720, rotation);
}

// Returns everything the overlay adds for one camera: keypoint dots, bone lines and the sides of
// the person boxes. Callers that count must separate dots from lines through the `line` flag.
std::vector<DrawnShape> Draw(const Keypoints2DFrame& keypoints,
                             std::size_t camera,
                             const ImageView& view) {
  // Each call has its own harness, so shapes from an earlier draw cannot enter the result.
  testing::UiHarness ui;
  return testing::DrawShapes(
      ui, [&](ImDrawList* list) { DrawKeypointOverlay(keypoints, camera, view, list); });
}

// The dot of this colour and radius centred within 0.5 px of `at`, or null.
const DrawnShape* DotAt(const std::vector<DrawnShape>& shapes,
                        ImVec2 at,
                        ImU32 colour,
                        float radius) {
  // The result points into `shapes`, so it must not outlive the caller's vector. The colour must
  // match exactly, alpha included: an opaque dot does not pass for a faint one. The radius
  // tolerance stays under half a pixel to keep 2 px fingertip dots apart from 3 px body dots.
  for (const DrawnShape& s : shapes) {
    if (!s.line && s.colour == colour && testing::Distance(s.centre, at) <= 0.5f &&
        std::abs(s.radius - radius) < 0.5f) {
      return &s;
    }
  }
  return nullptr;
}

// Complements DotAt: finding each expected dot does not show that nothing else was drawn, but an
// equal total does.
int CountDots(const std::vector<DrawnShape>& shapes) {
  int dots = 0;
  for (const DrawnShape& s : shapes) dots += s.line ? 0 : 1;
  return dots;
}

// Whether a line of this thickness ends at `at` (the hand's wrist sits on the body's wrist, so
// body and hand bones are told apart by thickness).
bool LineEndsAt(const std::vector<DrawnShape>& shapes, ImVec2 at, float thickness) {
  for (const DrawnShape& s : shapes) {
    // Bone ends are compared after LineEnd has mapped the point to where a line's end appears in
    // the draw list. The box test compares its corners without that step.
    const ImVec2 end = testing::LineEnd(at);
    // Either end may match, because a joint can be the start of one bone and the end of another.
    if (s.line && std::abs(s.thickness - thickness) < 0.01f &&
        (testing::Distance(s.from, end) < 0.5f || testing::Distance(s.to, end) < 0.5f)) {
      return true;
    }
  }
  return false;
}

// The parameter is the number of quarter turns handed to View.
class OverlayTurnTest : public ::testing::TestWithParam<int> {};

// Works out the expected dots from the keypoint lists with the overlay's own rules, looks up each
// one at its turned position, then compares the totals so that a surplus dot fails too.
TEST_P(OverlayTurnTest, EveryKeypointDotSitsWhereTheViewPutsItWithThePersonsOpacity) {
  const std::shared_ptr<FrameContext> frame = Frame();
  const ImageView view = View(GetParam());
  const Keypoints2DFrame& k = frame->keypoints2d;
  for (std::size_t camera = 0; camera < 2; ++camera) {
    const std::vector<DrawnShape> shapes = Draw(k, camera, view);
    ASSERT_EQ(k.body[camera].size(), 2u);
    int expected = 0;
    for (std::size_t person = 0; person < 2; ++person) {
      // Only the sign of the label matters: 0 gives alpha 255 and -1 gives alpha 80.
      const int alpha = k.actors[camera][person] < 0 ? 80 : 255;
      for (std::size_t i = 0; i < 26; ++i) {
        const Keypoint2D& p = k.body[camera][person][i];
        // Body keypoints need 0.5 and hand keypoints only 0.3, so a score of 0.4 is skipped here
        // but drawn in a hand. A score equal to the threshold is drawn.
        if (p.score < 0.5f) continue;
        ++expected;
        EXPECT_NE(DotAt(shapes, view.ToScreen({p.x, p.y}), PackBgr(KeypointColor(i), alpha), 3.0f),
                  nullptr)
            << "camera " << camera << " person " << person << " body keypoint " << i;
      }
      const HandKeypoints2D& hands = k.hands[camera][person];
      // Both hands share one colour table, indexed by the keypoint's place within its own hand.
      for (const std::vector<Keypoint2D>* hand : {&hands.left, &hands.right}) {
        for (std::size_t i = 0; i < 21; ++i) {
          const Keypoint2D& p = (*hand)[i];
          if (p.score < 0.3f) continue;
          ++expected;
          // Hand keypoint 0, the wrist, gets the 3 px radius of a body dot; the other twenty get 2
          // px.
          EXPECT_NE(DotAt(shapes,
                          view.ToScreen({p.x, p.y}),
                          PackBgr(HandKeypointColor(i), alpha),
                          i == 0 ? 3.0f : 2.0f),
                    nullptr)
              << "camera " << camera << " person " << person << " hand keypoint " << i;
        }
      }
    }
    // Keeps the test from passing on nearly empty lists: two people can give at most 2 * (26 + 42)
    // = 136 dots, and more than 120 must be above their thresholds.
    EXPECT_GT(expected, 2 * 60) << "the studio's people are seen";
    EXPECT_EQ(CountDots(shapes), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Turns,
                         OverlayTurnTest,
                         ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, hence "Rotation2" with no separator.
                           return "Rotation" + std::to_string(info.param);
                         });

TEST(KeypointOverlayTest, StrangersAreFaintAndActorsOpaque) {
  const std::shared_ptr<FrameContext> frame = Frame();
  const std::vector<DrawnShape> shapes = Draw(frame->keypoints2d, 0, View(0));
  int faint = 0;
  int opaque = 0;
  for (const DrawnShape& s : shapes) {
    // Alpha is the top byte of a packed colour, so the shift leaves it alone without a mask.
    const ImU32 alpha = s.colour >> IM_COL32_A_SHIFT;
    if (alpha == 80) ++faint;
    if (alpha == 255) ++opaque;
  }
  // Dots and lines are both counted. The stranger's box does not add to the faint shapes, because
  // kRed is fully opaque.
  EXPECT_GT(faint, 60);
  EXPECT_GT(opaque, 60);
  // The two counts must cover every shape, so a third opacity anywhere would fail here.
  EXPECT_EQ(faint + opaque, static_cast<int>(shapes.size()));
}

// A keypoint's score set at, or just under, the threshold of its kind.
struct ScoreCase {
  std::string label;
  float body_score;  // of body keypoint 9 (the left wrist) of person 0
  float hand_score;  // of hand keypoint 8 (an index fingertip) of person 0's left hand
  bool drawn;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// raw bytes of the case.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.label; }

class OverlayScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(OverlayScoreTest, AKeypointUnderItsThresholdDrawsNeitherItsDotNorItsLines) {
  const ScoreCase& c = GetParam();
  const std::shared_ptr<FrameContext> frame = Frame();
  // References into the frame, so the scores set below are the ones Draw sees. The positions stay
  // as they were, which lets the same keypoints tell where the dots would have been.
  Keypoint2D& wrist = frame->keypoints2d.body[0][0][9];
  Keypoint2D& tip = frame->keypoints2d.hands[0][0].left[8];
  wrist.score = c.body_score;
  tip.score = c.hand_score;
  const ImageView view = View(1);
  const std::vector<DrawnShape> shapes = Draw(frame->keypoints2d, 0, view);

  const ImVec2 wrist_at = view.ToScreen({wrist.x, wrist.y});
  const ImVec2 tip_at = view.ToScreen({tip.x, tip.y});
  EXPECT_EQ(DotAt(shapes, wrist_at, PackBgr(KeypointColor(9), 255), 3.0f) != nullptr, c.drawn);
  EXPECT_EQ(DotAt(shapes, tip_at, PackBgr(HandKeypointColor(8), 255), 2.0f) != nullptr, c.drawn);
  // The wrist ends the forearm; the fingertip ends the index finger's last bone.
  EXPECT_EQ(LineEndsAt(shapes, wrist_at, 2.0f), c.drawn);
  // A bone needs both of its ends above the threshold: with the tip at 0.2999 its last bone goes
  // too, although the neighbouring joint was not changed.
  EXPECT_EQ(LineEndsAt(shapes, tip_at, 1.0f), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Thresholds,
                         OverlayScoreTest,
                         ::testing::Values(ScoreCase{"JustBelow", 0.4999f, 0.2999f, false},
                                           ScoreCase{"AtThreshold", 0.5f, 0.3f, true}),
                         testing::CaseLabel());

TEST(KeypointOverlayTest, BodyBonesAreTwoPixelsAndHandBonesOneInTheirBonesColours) {
  const std::shared_ptr<FrameContext> frame = Frame();
  const Keypoints2DFrame& k = frame->keypoints2d;
  const ImageView view = View(2);
  const std::vector<DrawnShape> shapes = Draw(k, 0, view);
  // Unlike LineEndsAt, this wants the ends in drawing order: the line from 13 to 11 is found as
  // (13, 11) and not as (11, 13). The result points into `shapes`.
  const auto find_line = [&](const Keypoint2D& a, const Keypoint2D& b) -> const DrawnShape* {
    for (const DrawnShape& s : shapes) {
      if (s.line && testing::Distance(s.from, testing::LineEnd(view.ToScreen({a.x, a.y}))) < 0.5f &&
          testing::Distance(s.to, testing::LineEnd(view.ToScreen({b.x, b.y}))) < 0.5f) {
        return &s;
      }
    }
    return nullptr;
  };
  const std::vector<Keypoint2D>& body = k.body[0][0];
  const DrawnShape* thigh = find_line(body[13], body[11]);
  // An ASSERT rather than an EXPECT, since the pointer is dereferenced next.
  ASSERT_NE(thigh, nullptr);
  EXPECT_EQ(thigh->colour, PackBgr(BoneColor(13, 11), 255));
  EXPECT_NEAR(thigh->thickness, 2.0f, 0.01f);
  const DrawnShape* shoulders = find_line(body[6], body[5]);
  ASSERT_NE(shoulders, nullptr);
  EXPECT_EQ(shoulders->colour, PackBgr(BoneColor(6, 5), 255)) << "grey across the body";
  const std::vector<Keypoint2D>& hand = k.hands[0][1].right;
  const DrawnShape* little = find_line(hand[0], hand[17]);
  ASSERT_NE(little, nullptr);
  // This hand belongs to person 1, the stranger, so its bones carry alpha 80 just as the dots do.
  EXPECT_EQ(little->colour, PackBgr(HandBoneColor(0, 17), 80));
  EXPECT_NEAR(little->thickness, 1.0f, 0.01f);
}

// The box colours for a frame whose labels and lists are changed before drawing.
struct BoxCase {
  std::string label;
  // Runs on the frame after it is built and before it is drawn.
  std::function<void(Keypoints2DFrame&)> change;
  // Needs one entry for each box of camera 0, or the test stops at its size check.
  std::vector<ImU32> colours;  // of box 0, then box 1
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.label; }

const ImU32 kRed = IM_COL32(230, 40, 40, 255);
const ImU32 kBlue = IM_COL32(0, 0, 255, 255);

class OverlayBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(OverlayBoxTest, AStrangersBoxIsRedWhenBoxesAndPeopleAgree) {
  const BoxCase& c = GetParam();
  const std::shared_ptr<FrameContext> frame = Frame();
  c.change(frame->keypoints2d);
  const ImageView view = View(3);
  const std::vector<DrawnShape> shapes = Draw(frame->keypoints2d, 0, view);
  const std::vector<PersonBox>& boxes = frame->keypoints2d.boxes[0];
  ASSERT_EQ(boxes.size(), c.colours.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const PersonBox& b = boxes[i];
    // The corners go round the box in image order, each mapped through the view. Under a turn the
    // first one is no longer the top left on the screen, but neighbours in the array still share a
    // side.
    const ImVec2 corners[4] = {view.ToScreen({b.x1, b.y1}),
                               view.ToScreen({b.x2, b.y1}),
                               view.ToScreen({b.x2, b.y2}),
                               view.ToScreen({b.x1, b.y2})};
    for (int side = 0; side < 4; ++side) {
      const ImVec2 from = corners[side];
      // The remainder closes the outline: side 3 runs from corner 3 back to corner 0.
      const ImVec2 to = corners[(side + 1) % 4];
      int found = 0;
      for (const DrawnShape& s : shapes) {
        if (s.line && testing::Distance(s.from, from) < 0.5f &&
            testing::Distance(s.to, to) < 0.5f) {
          ++found;
          EXPECT_EQ(s.colour, c.colours[i]) << "box " << i << " side " << side;
          EXPECT_NEAR(s.thickness, 1.0f, 0.01f);
        }
      }
      // Exactly one line for each side: 0 means the side is missing or runs the other way, 2 means
      // the box was outlined twice.
      EXPECT_EQ(found, 1) << "box " << i << " side " << side;
    }
  }
}

// With two people and two boxes, the label of person i decides the colour of box i. With three or
// one people against two boxes that pairing does not hold, and both boxes are blue even though
// person 1 is labelled a stranger.
INSTANTIATE_TEST_SUITE_P(
    Labels,
    OverlayBoxTest,
    ::testing::Values(
        BoxCase{"StrangerRed", [](Keypoints2DFrame&) {}, {kBlue, kRed}},
        BoxCase{"MorePeopleThanBoxesAllBlue",
                [](Keypoints2DFrame& k) {
                  // A vector accepts one of its own elements in push_back, even when it has to
                  // reallocate. The label added next keeps the actor list as long as the body
                  // list, so only the boxes disagree.
                  k.body[0].push_back(k.body[0][0]);
                  k.actors[0].push_back(-1);
                },
                {kBlue, kBlue}},
        BoxCase{"FewerPeopleThanBoxesAllBlue",
                [](Keypoints2DFrame& k) { k.body[0].pop_back(); },
                {kBlue, kBlue}},
        BoxCase{"MissingLabelCountsAsActor",
                [](Keypoints2DFrame& k) { k.actors[0].pop_back(); },
                {kBlue, kBlue}},
        BoxCase{"NoLabelsAtAll", [](Keypoints2DFrame& k) { k.actors.clear(); }, {kBlue, kBlue}},
        BoxCase{"BothStrangers",
                [](Keypoints2DFrame& k) {
                  // -7 checks that any negative label means a stranger, not just -1.
                  k.actors[0] = {-1, -7};
                },
                {kRed, kRed}}),
    testing::CaseLabel());

TEST(KeypointOverlayTest, ColoursArePackedRedFromTheThirdComponentAndTruncated) {
  // The third component, 51, becomes red and the first, 255, becomes blue. Alpha comes from the
  // argument, not from the fourth component, which is 0 here.
  EXPECT_EQ(PackBgr({255, 153, 51, 0}, 255), IM_COL32(51, 153, 255, 255));
  // 30.99 packs as 30; rounding would give 31.
  EXPECT_EQ(PackBgr({10.9, 20.5, 30.99, 0}, 80), IM_COL32(30, 20, 10, 80));
  EXPECT_EQ(PackBgr(HandKeypointColor(1), 200), IM_COL32(255, 128, 0, 200)) << "the thumb";
}

TEST(KeypointOverlayTest, DrawingIsClippedToTheViewAndTheClipRestored) {
  const std::shared_ptr<FrameContext> frame = Frame();
  const ImageView view = View(0);
  testing::UiHarness ui;
  // Works inside a live frame instead of through Draw, because the clip rectangles belong to the
  // draw commands and are not looked up in the shapes.
  ui.Frame([&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const ImVec4 before = list->_CmdHeader.ClipRect;
    const int first_command = list->CmdBuffer.Size;
    DrawKeypointOverlay(frame->keypoints2d, 0, view, list);
    EXPECT_EQ(list->_CmdHeader.ClipRect.x, before.x);
    EXPECT_EQ(list->_CmdHeader.ClipRect.w, before.w);
    bool clipped = false;
    // Starts one command early: Dear ImGui keeps a command open at the end of the list and, while
    // it is still empty, gives it the new clip rectangle instead of adding another. The lower
    // bound of 0 covers a list without commands.
    for (int i = std::max(first_command - 1, 0); i < list->CmdBuffer.Size; ++i) {
      const ImVec4& clip = list->CmdBuffer[i].ClipRect;
      // A command without elements draws nothing, so its clip rectangle proves nothing. ClipRect
      // holds the left, top, right and bottom edges, in that order.
      if (list->CmdBuffer[i].ElemCount > 0 && clip.x == view.min.x && clip.y == view.min.y &&
          clip.z == view.max.x && clip.w == view.max.y) {
        clipped = true;
      }
    }
    EXPECT_TRUE(clipped);
  });
}

// Frames whose lists disagree in ways the pipeline and replayed caches produce; none may read
// outside a list.
struct HostileCase {
  std::string label;
  // The studio has cameras 0 and 1, so 2 is the first index past the per-camera lists.
  std::size_t camera;
  std::function<void(Keypoints2DFrame&)> change;
  // Receives the frame as it was before `change`, together with the shapes drawn from the changed
  // one.
  std::function<void(const Keypoints2DFrame&, const std::vector<DrawnShape>&)> check;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

// How many dots person `person` of camera 0 earns from its body and hands.
int SeenDots(const Keypoints2DFrame& k, std::size_t person, bool body, bool hands) {
  int dots = 0;
  if (body) {
    // Indexes the lists directly, so it must be given the unchanged frame; in a changed one the
    // person may be gone.
    for (const Keypoint2D& p : k.body[0][person]) dots += p.score >= 0.5f ? 1 : 0;
  }
  if (hands) {
    for (const auto* hand : {&k.hands[0][person].left, &k.hands[0][person].right}) {
      for (const Keypoint2D& p : *hand) dots += p.score >= 0.3f ? 1 : 0;
    }
  }
  return dots;
}

class OverlayHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(OverlayHostileTest, DrawsWhatTheListsHoldAndReadsNothingBeyondThem) {
  const HostileCase& c = GetParam();
  const std::shared_ptr<FrameContext> frame = Frame();
  // This has to be a copy taken before the change. Through a reference, the checks would count
  // dots in lists that were already cleared or shortened.
  const Keypoints2DFrame original = frame->keypoints2d;
  c.change(frame->keypoints2d);
  c.check(original, Draw(frame->keypoints2d, c.camera, View(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames,
    OverlayHostileTest,
    ::testing::Values(
        HostileCase{"HandsOff",
                    0,
                    [](Keypoints2DFrame& k) { k.hands.clear(); },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, true, false) + SeenDots(k, 1, true, false));
                    }},
        HostileCase{"HandsOfOnePerson",
                    0,
                    [](Keypoints2DFrame& k) { k.hands[0].pop_back(); },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      // The last entry removed is person 1's, who keeps the body dots and loses
                      // both hands; person 0 is untouched.
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, true, true) + SeenDots(k, 1, true, false));
                    }},
        HostileCase{"ShortActorList",
                    0,
                    [](Keypoints2DFrame& k) { k.actors[0] = {-1}; },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      int faint = 0;
                      for (const DrawnShape& s : shapes) faint += (s.colour >> 24) == 80 ? 1 : 0;
                      // One label for two people changes opacity only: both people still earn all
                      // their dots.
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, true, true) + SeenDots(k, 1, true, true));
                      EXPECT_GT(faint, 0) << "person 0 is labelled a stranger";
                    }},
        HostileCase{"CameraBeyondTheLists",
                    2,
                    [](Keypoints2DFrame&) {},
                    [](const Keypoints2DFrame&, const std::vector<DrawnShape>& shapes) {
                      EXPECT_TRUE(shapes.empty());
                    }},
        HostileCase{"CameraOnlyInTheBoxes",
                    2,
                    [](Keypoints2DFrame& k) { k.boxes.push_back(k.boxes[0]); },
                    [](const Keypoints2DFrame&, const std::vector<DrawnShape>& shapes) {
                      // Two boxes of four sides make 8 lines. They are blue because camera 2 has
                      // boxes but no people, so the counts disagree.
                      EXPECT_EQ(shapes.size(), 8u) << "two box outlines, nothing else";
                      for (const DrawnShape& s : shapes) EXPECT_EQ(s.colour, kBlue);
                    }},
        HostileCase{"ShortBodyWithHands",
                    0,
                    [](Keypoints2DFrame& k) { k.body[0][0].resize(20); },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      // A body cut from 26 to 20 keypoints is dropped whole, not drawn as far as
                      // it goes, while the same person's hands still appear.
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, false, true) + SeenDots(k, 1, true, true));
                    }},
        HostileCase{"HandsWithoutBodies",
                    0,
                    [](Keypoints2DFrame& k) {
                      // The hand lists remain, so hands are drawn for people who have neither a
                      // body nor a box.
                      k.body[0].clear();
                      k.boxes[0].clear();
                    },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, false, true) + SeenDots(k, 1, false, true));
                    }},
        HostileCase{"ShortHand",
                    0,
                    [](Keypoints2DFrame& k) { k.hands[0][0].left.resize(20); },
                    [](const Keypoints2DFrame& k, const std::vector<DrawnShape>& shapes) {
                      int left = 0;
                      // Counted from the unchanged frame: a hand of 20 keypoints is dropped whole,
                      // so all the dots it would have had are subtracted, not just the missing
                      // one.
                      for (const Keypoint2D& p : k.hands[0][0].left) left += p.score >= 0.3f;
                      EXPECT_EQ(CountDots(shapes),
                                SeenDots(k, 0, true, true) - left + SeenDots(k, 1, true, true));
                    }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
