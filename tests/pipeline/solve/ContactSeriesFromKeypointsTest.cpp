/*
 * Checks how contact tracks become weight series for the solver: a site yields one series per
 * keypoint slot, carrying the track's probabilities with NaN replaced by zero. WithSites turns the
 * compact table rows into Keypoints3D, and the table test compares the returned series by
 * position, slot and exact weights. Two further tests cover the input staying as it was and the
 * error for a site that has no track.
 */
#include "pipeline/solve/ContactSeriesFromKeypoints.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Site {
  std::string name;
  std::vector<std::uint64_t> slots;
  std::vector<double> probabilities;
};

struct Series {
  std::int64_t slot;
  std::vector<double> weights;
};

struct ContactCase {
  std::string label;
  std::vector<Site> sites;
  std::vector<Series> expected;
};

void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.label; }

// Sites and tracks are parallel lists matched by index, so both get an entry per site, in the same
// order. The floor heights are sized by slots, while the probabilities are sized by frames.
Keypoints3D WithSites(const std::vector<Site>& sites) {
  Keypoints3D keypoints;
  for (const Site& site : sites) {
    keypoints.contact_sites.push_back({site.name, site.slots, std::nullopt});
    ContactTrack track;
    track.name = site.name;
    track.keypoint_floor_heights_m.assign(site.slots.size(), 0.0);
    track.probabilities = site.probabilities;
    keypoints.contacts.push_back(track);
  }
  return keypoints;
}

class ContactSeriesFromKeypointsTable : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactSeriesFromKeypointsTable, OneSeriesPerSlotOfEverySite) {
  const ContactCase& c = GetParam();
  const std::vector<ContactSeries> series = ContactSeriesFromKeypoints(WithSites(c.sites));
  // Stops the test on a size mismatch, since the loop below indexes both lists.
  ASSERT_EQ(series.size(), c.expected.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    SCOPED_TRACE("series " + std::to_string(i));
    EXPECT_EQ(series[i].slot, c.expected[i].slot);
    EXPECT_EQ(series[i].weights, c.expected[i].weights);  // exact: NaN would never compare equal
  }
}

// Slots keep the order the site gives them: {22, 20} yields 22 and then 20, both with {0.0, 0.7}.
// A site without slots adds nothing, yet the next site still reads its own track. A track without
// frames still yields a series, with empty weights.
INSTANTIATE_TEST_SUITE_P(
    Sites,
    ContactSeriesFromKeypointsTable,
    ::testing::Values(ContactCase{"NoSites", {}, {}},
                      ContactCase{"NaNBecomesZero",
                                  {{"left_heel", {24}, {kNaN, 0.25, 1.0, kNaN}}},
                                  {{24, {0.0, 0.25, 1.0, 0.0}}}},
                      ContactCase{"EverySlotOfASiteInOrder",
                                  {{"left_toes", {20, 22}, {0.5, kNaN}}},
                                  {{20, {0.5, 0.0}}, {22, {0.5, 0.0}}}},
                      ContactCase{
                          "SitesInOrder",
                          {{"right_heel", {25}, {0.9, 0.1}},
                           {"left_toes", {22, 20}, {kNaN, 0.7}},
                           {"left_heel", {24}, {0.0, 1.0}}},
                          {{25, {0.9, 0.1}}, {22, {0.0, 0.7}}, {20, {0.0, 0.7}}, {24, {0.0, 1.0}}}},
                      ContactCase{"SiteWithoutSlotsGivesNothing",
                                  {{"empty", {}, {1.0}}, {"right_heel", {25}, {kNaN}}},
                                  {{25, {0.0}}}},
                      ContactCase{"NoFrames", {{"left_heel", {24}, {}}}, {{24, {}}}}),
    testing::CaseLabel());

// The zero that stands in for NaN belongs to the returned weights; the stored probability must
// remain NaN.
TEST(ContactSeriesFromKeypointsTest, LeavesTheKeypointsUnchanged) {
  const Keypoints3D keypoints = WithSites({{"left_heel", {24}, {kNaN, 1.0}}});
  ContactSeriesFromKeypoints(keypoints);
  EXPECT_TRUE(std::isnan(keypoints.contacts[0].probabilities[0]));
}

TEST(ContactSeriesFromKeypointsTest, RejectsASiteWithoutATrack) {
  Keypoints3D keypoints = WithSites({{"left_heel", {24}, {1.0}}, {"right_heel", {25}, {1.0}}});
  // Leaves two sites but one track, so the second site is the one the message has to name.
  keypoints.contacts.pop_back();
  try {
    ContactSeriesFromKeypoints(keypoints);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("right_heel"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel
