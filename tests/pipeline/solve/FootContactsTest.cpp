/*
 * Runs DetectContacts on synthetic foot paths whose floor height and still or moving frames are
 * known, and compares the returned tracks with them. Walk and EmptyBody build one row of keypoints
 * per frame, Site names the slots to watch, and the detector answers with one track per site, in
 * site order, holding a probability per frame and the floor heights. Three outcomes are kept
 * apart: NaN for a frame where the site is not observed, 0.5 for a sighting without a speed, and
 * values near 0 or 1 where the motion decides.
 */
#include "pipeline/solve/FootContacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

using Body = std::vector<std::vector<Keypoint3D>>;

// The keypoints are default-constructed and count as unobserved until a test fills them in.
Body EmptyBody(std::size_t frames) {
  return Body(frames, std::vector<Keypoint3D>(kBodyKeypointCount));
}

// The name is the same for whatever slots are passed, and no fixed floor is set, so the detector
// has to estimate one.
ContactSite Site(std::vector<std::uint64_t> keypoints) { return {"left_heel", keypoints, {}}; }

// A walking foot at 30 fps: 18 frames standing still on a floor at `floor_m`, then 12 frames
// of swing that lift it by up to 0.12 m while it moves 0.8 m forward; the heel is slot 24.
Body Walk(int cycles, double floor_m, double fps = 30.0) {
  // At 30 fps a cycle is 18 + 12 = 30 frames, which the tests rely on when they index frame 30 * c
  // + n. Rounding keeps whole frame counts at other rates.
  const int stance = static_cast<int>(std::lround(18 * fps / 30.0));
  const int swing = static_cast<int>(std::lround(12 * fps / 30.0));
  Body body;
  double x = 0.0;
  for (int c = 0; c < cycles; ++c) {
    for (int f = 0; f < stance; ++f) {
      body.emplace_back(kBodyKeypointCount);
      body.back()[24] = {x, 0.1, floor_m, true};
    }
    for (int f = 0; f < swing; ++f) {
      // Runs from 1/13 to 12/13 for 12 swing frames, so no swing frame repeats a stance position
      // and the foot is off the floor in each of them.
      const double s = (f + 1.0) / (swing + 1.0);
      body.emplace_back(kBodyKeypointCount);
      body.back()[24] = {x + 0.8 * s, 0.1, floor_m + 0.12 * std::sin(std::numbers::pi * s), true};
    }
    // The next stance starts where the swing was heading, so the path has no jump between cycles.
    x += 0.8;
  }
  return body;
}

TEST(FootContactsTest, DefaultSites) {
  const std::vector<ContactSite> sites = DefaultContactSites();
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_EQ(sites[0].name, "left_heel");
  EXPECT_EQ(sites[0].keypoints, (std::vector<std::uint64_t>{24}));
  EXPECT_EQ(sites[1].name, "right_heel");
  EXPECT_EQ(sites[1].keypoints, (std::vector<std::uint64_t>{25}));
  EXPECT_EQ(sites[2].name, "left_toe");
  EXPECT_EQ(sites[2].keypoints, (std::vector<std::uint64_t>{20, 22}));
  EXPECT_EQ(sites[3].name, "right_toe");
  EXPECT_EQ(sites[3].keypoints, (std::vector<std::uint64_t>{21, 23}));
  for (const ContactSite& site : sites) EXPECT_FALSE(site.fixed_floor_height_m.has_value());
}

TEST(FootContactsTest, NothingToDetect) {
  // Without frames the result has no tracks at all, even though four sites are asked for; without
  // sites it is empty as well.
  EXPECT_TRUE(DetectContacts({}, {}, 30.0, DefaultContactSites()).empty());
  EXPECT_TRUE(DetectContacts({}, Walk(2, 0.0), 30.0, {}).empty());
}

TEST(FootContactsTest, AStandingFootTouchesAndASwingingOneDoesNot) {
  // The floor is off zero so that an estimate left at 0 would fail.
  const Body body = Walk(6, 0.07);
  const std::vector<ContactTrack> tracks = DetectContacts({}, body, 30.0, {Site({24})});
  ASSERT_EQ(tracks.size(), 1u);
  const ContactTrack& track = tracks[0];
  EXPECT_EQ(track.name, "left_heel");
  ASSERT_EQ(track.probabilities.size(), body.size());
  EXPECT_NEAR(track.floor_height_m, 0.07, 0.002);
  ASSERT_EQ(track.keypoint_floor_heights_m.size(), 1u);
  EXPECT_NEAR(track.keypoint_floor_heights_m[0], 0.07, 0.002);
  for (int c = 0; c < 6; ++c) {
    // Frame 9 is the middle of the 18 stance frames. Frame 24 is the seventh swing frame, where s
    // = 7/13 and the heel is about 0.119 m up.
    EXPECT_GT(track.probabilities[30 * c + 9], 0.95) << "mid-stance of cycle " << c;
    EXPECT_LT(track.probabilities[30 * c + 24], 0.05) << "mid-swing of cycle " << c;
  }
}

TEST(FootContactsTest, AFixedFloorIsKept) {
  ContactSite site = Site({24});
  // A fixed height of 0.0 is still a set value; an estimate would follow the walk to 0.3 instead.
  site.fixed_floor_height_m = 0.0;
  const std::vector<ContactTrack> tracks = DetectContacts({}, Walk(3, 0.3), 30.0, {site});
  EXPECT_EQ(tracks[0].floor_height_m, 0.0);
  // Standing still 0.3 m above the fixed floor is not a contact.
  EXPECT_LT(tracks[0].probabilities[9], 0.05);
}

TEST(FootContactsTest, UnobservedFramesAreNaNAndNeverObservedSitesReportFloorZero) {
  Body body = Walk(3, 0.05);
  // Frame 40 keeps its coordinates and loses only the flag, while frame 41 is a default keypoint.
  // Both must read as unobserved, and the gap must not spread to frame 42.
  body[40][24].valid = false;
  body[41][24] = {};
  std::vector<ContactTrack> tracks =
      DetectContacts({}, body, 30.0, {Site({24}), Site({25}), Site({})});
  EXPECT_TRUE(std::isnan(tracks[0].probabilities[40]));
  EXPECT_TRUE(std::isnan(tracks[0].probabilities[41]));
  EXPECT_FALSE(std::isnan(tracks[0].probabilities[42]));
  // Slot 25 is never filled in, and the last site has no slots; both report floor 0 instead of
  // NaN.
  for (std::size_t s : {1, 2}) {
    EXPECT_EQ(tracks[s].floor_height_m, 0.0);
    for (double p : tracks[s].probabilities) EXPECT_TRUE(std::isnan(p));
  }
}

TEST(FootContactsTest, ASlotBeyondTheFrameIsUnobserved) {
  const std::vector<ContactTrack> tracks = DetectContacts({}, Walk(2, 0.0), 30.0, {Site({26})});
  for (double p : tracks[0].probabilities) EXPECT_TRUE(std::isnan(p));
}

TEST(FootContactsTest, WithoutEvidenceEveryFrameIsEven) {
  // Sightings 10 frames apart never give a speed (the window is 2 frames at 30 fps).
  Body body = EmptyBody(60);
  // The six heights are 0, 0.2, 0.4, 0.6, 0.8 and 1.0. At weight 0.5 each they total 3, and the
  // running sum reaches half of that, 1.5, at the third height, 0.4.
  for (std::size_t f = 0; f < body.size(); f += 10) body[f][24] = {0.0, 0.0, 0.02 * f, true};
  const ContactTrack track = DetectContacts({}, body, 30.0, {Site({24})})[0];
  for (std::size_t f = 0; f < body.size(); ++f) {
    if (f % 10 == 0) {
      EXPECT_EQ(track.probabilities[f], 0.5);
    } else {
      EXPECT_TRUE(std::isnan(track.probabilities[f]));
    }
  }
  // Weights of 0.5 on 6 frames exceed 1: the slot's own weighted median.
  EXPECT_EQ(track.keypoint_floor_heights_m[0], 0.4);
}

TEST(FootContactsTest, SpeedsSpanTheOutermostSightingsInTheWindow) {
  // Seen on every other frame: at 30 fps the window of 2 frames still finds both neighbours.
  Body walk = Walk(4, 0.0);
  // Frames 10 (stance) and 24 (swing) are even, so they stay observed, with sightings two frames
  // to either side.
  for (std::size_t f = 1; f < walk.size(); f += 2) walk[f][24].valid = false;
  const ContactTrack track = DetectContacts({}, walk, 30.0, {Site({24})})[0];
  EXPECT_GT(track.probabilities[10], 0.9);
  EXPECT_LT(track.probabilities[24], 0.1);
}

TEST(FootContactsTest, TheWindowAndTransitionsFollowTheFrameRate) {
  // Sightings 4 frames apart: at 60 fps the window is 4 frames and finds them, at 30 fps it is
  // 2 frames and finds nothing.
  Body body = EmptyBody(120);
  // Around frame 60 the nearest other sightings are 56 and 64. The foot never moves, so once a
  // speed can be formed it is 0 and speaks for contact.
  for (std::size_t f = 0; f < body.size(); f += 4) body[f][24] = {0.0, 0.0, 0.0, true};
  const ContactTrack at30 = DetectContacts({}, body, 30.0, {Site({24})})[0];
  const ContactTrack at60 = DetectContacts({}, body, 60.0, {Site({24})})[0];
  EXPECT_EQ(at30.probabilities[60], 0.5);
  EXPECT_GT(at60.probabilities[60], 0.9);
}

TEST(FootContactsTest, ZeroOrNegativeIterationsRunOnePass) {
  const Body body = Walk(3, 0.02);
  ContactDetectionOptions one;
  one.floor_iterations = 1;
  const ContactTrack reference = DetectContacts(one, body, 30.0, {Site({24})})[0];
  // Both counts must match a single pass exactly. Comparing whole probability vectors works
  // because slot 24 is seen on each frame; a NaN would not equal itself.
  for (int iterations : {0, -3}) {
    ContactDetectionOptions options;
    options.floor_iterations = iterations;
    const ContactTrack track = DetectContacts(options, body, 30.0, {Site({24})})[0];
    EXPECT_EQ(track.floor_height_m, reference.floor_height_m);
    EXPECT_EQ(track.probabilities, reference.probabilities);
  }
}

TEST(FootContactsTest, AToeSiteNeedsBothToesWhileEachToeHasItsOwnFloor) {
  Body body = Walk(4, 0.0);
  for (std::vector<Keypoint3D>& frame : body) {
    frame[20] = frame[24];
    frame[22] = frame[24];
    frame[22].z += 0.01;
  }
  // Slot 20 stays visible on these frames, yet the site as a whole becomes NaN.
  for (std::size_t f = 0; f < body.size(); f += 3) body[f][22].valid = false;
  const ContactTrack track = DetectContacts({}, body, 30.0, {Site({20, 22})})[0];
  for (std::size_t f = 0; f < body.size(); f += 3) EXPECT_TRUE(std::isnan(track.probabilities[f]));
  ASSERT_EQ(track.keypoint_floor_heights_m.size(), 2u);
  EXPECT_NEAR(track.keypoint_floor_heights_m[0], 0.0, 1e-9);
  EXPECT_NEAR(track.keypoint_floor_heights_m[1], 0.01, 1e-9);
  // The site's floor lies midway between the floors of its two slots, 0 and 0.01.
  EXPECT_NEAR(track.floor_height_m, 0.005, 1e-9);
}

}  // namespace
}  // namespace quorvel
