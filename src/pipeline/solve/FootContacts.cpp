/*
 * Turns the keypoint track of each contact site into a contact probability per frame and a set of
 * floor heights. DetectSite handles a site on its own: it averages the slots into positions,
 * derives speeds, guesses a floor, then lets Emit and ContactProbabilities score the frames.
 * Unless the floor is fixed, those probabilities weight a median that moves the floor for the next
 * pass. Frames without evidence stay in the sequence, so indices match the take's frames
 * throughout.
 */
#include "pipeline/solve/FootContacts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace quorvel {
namespace {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

double Distance(const Vec3& a, const Vec3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

bool Counts(const std::vector<Keypoint3D>& frame, std::uint64_t slot) {
  return slot < frame.size() && frame[slot].valid;
}

// The site's mean position in one frame, when every slot of the site counts.
std::optional<Vec3> SitePosition(const std::vector<Keypoint3D>& frame, const ContactSite& site) {
  if (site.keypoints.empty()) return std::nullopt;
  Vec3 sum;
  // One uncounted slot drops the whole frame: a mean over the remaining slots would jump towards
  // them and look like motion of the foot.
  for (std::uint64_t slot : site.keypoints) {
    if (!Counts(frame, slot)) return std::nullopt;
    sum.x += frame[slot].x;
    sum.y += frame[slot].y;
    sum.z += frame[slot].z;
  }
  const double n = static_cast<double>(site.keypoints.size());
  return Vec3{sum.x / n, sum.y / n, sum.z / n};
}

// Computes log(e^a + e^b) with the larger term factored out, so no exponent is above 0. For a = b
// = -1000 the plain form would underflow to log(0); this gives -1000 + ln 2, about -999.31.
double LogSumExp(double a, double b) {
  const double m = std::max(a, b);
  // With both terms at minus infinity, a - m would be NaN.
  if (m == -std::numeric_limits<double>::infinity()) return m;
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// The weighted median of (value, weight) pairs: sorted by value and then by weight, the first
// pair at which the running weight reaches half the total (the last pair when none does).
double WeightedMedian(std::vector<std::pair<double, double>> pairs, double total) {
  // `pairs` must not be empty, because the fallback reads the last one; both callers ensure this
  // by requiring a positive total. Values 0.01, 0.02 and 0.05 with weights 1, 1 and 3 have a half
  // total of 2.5; the running weight goes 1, 2, 5, so the result is 0.05.
  std::sort(pairs.begin(), pairs.end());
  double running = 0.0;
  for (const auto& [value, weight] : pairs) {
    running += weight;
    if (running >= 0.5 * total) return value;
  }
  return pairs.back().first;
}

double TenthPercentile(std::vector<double> heights) {
  if (heights.empty()) return 0.0;
  // Integer division picks the rank: 25 heights give index 2, the third smallest, and fewer than
  // 10 give the minimum.
  const auto rank = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 10);
  std::nth_element(heights.begin(), rank, heights.end());
  return *rank;
}

struct Emission {
  double free = 0.0;
  double contact = 0.0;
};

// Returns the log density of the observation under each state; only their difference matters
// later. With the default options, h = 0 and v = 0 give about 5.18 for contact against 3.04 for
// free, while h = 0.05 and v = 0.5 give about -9.06 against 1.58. The sigmas and scales must be
// above 0.
Emission Emit(const ContactDetectionOptions& o, double height_above_floor_m, double speed_m_s) {
  const double h = height_above_floor_m;
  const double v = speed_m_s;
  const double sqrt_two_pi = std::sqrt(2.0 * std::numbers::pi);
  Emission e;
  // A half-normal in height and a zero-mean normal in speed.
  e.contact = -0.5 * (h / o.height_sigma_m) * (h / o.height_sigma_m) -
              std::log(o.height_sigma_m * sqrt_two_pi) + std::numbers::ln2 -
              0.5 * (v / o.contact_speed_sigma_m_s) * (v / o.contact_speed_sigma_m_s) -
              std::log(o.contact_speed_sigma_m_s * sqrt_two_pi);
  // Exponential above the floor, continuous at it with a normal fall-off below.
  e.free = h > 0.0 ? -std::log(o.free_height_scale_m) - h / o.free_height_scale_m
                   : -0.5 * (h / o.height_sigma_m) * (h / o.height_sigma_m) -
                         std::log(o.free_height_scale_m);
  e.free += -std::log(o.free_speed_scale_m_s) - v / o.free_speed_scale_m_s;
  return e;
}

// Forward-backward over the frames; per frame the probability of contact.
std::vector<double> ContactProbabilities(const std::vector<Emission>& emissions, double stay) {
  const std::size_t n = emissions.size();
  const double log_stay = std::log(stay);
  const double log_change = std::log(1.0 - stay);
  std::vector<Emission> alpha(n);
  std::vector<Emission> beta(n);
  // Both states start equally likely. This reads frame 0, so `emissions` must not be empty.
  alpha[0] = {emissions[0].free + std::log(0.5), emissions[0].contact + std::log(0.5)};
  for (std::size_t m = 0; m + 1 < n; ++m) {
    alpha[m + 1].free =
        LogSumExp(alpha[m].free + log_stay, alpha[m].contact + log_change) + emissions[m + 1].free;
    alpha[m + 1].contact = LogSumExp(alpha[m].free + log_change, alpha[m].contact + log_stay) +
                           emissions[m + 1].contact;
  }
  // Runs from n - 2 down to 0; testing before the decrement keeps the unsigned index from
  // wrapping. The last beta stays 0, the log of 1.
  for (std::size_t m = n - 1; m-- > 0;) {
    const double next_free = beta[m + 1].free + emissions[m + 1].free;
    const double next_contact = beta[m + 1].contact + emissions[m + 1].contact;
    beta[m].free = LogSumExp(next_free + log_stay, next_contact + log_change);
    beta[m].contact = LogSumExp(next_free + log_change, next_contact + log_stay);
  }
  std::vector<double> p(n);
  for (std::size_t m = 0; m < n; ++m) {
    // Only the ratio of the two states enters, so the likelihood of the whole take cancels out. A
    // lead of 2.14 for contact gives 1 / (1 + e^-2.14), about 0.89.
    p[m] = 1.0 /
           (1.0 + std::exp((alpha[m].free + beta[m].free) - (alpha[m].contact + beta[m].contact)));
  }
  return p;
}

ContactTrack DetectSite(const ContactDetectionOptions& options,
                        const std::vector<std::vector<Keypoint3D>>& body,
                        double fps,
                        const ContactSite& site) {
  const std::size_t n = body.size();
  std::vector<std::optional<Vec3>> position(n);
  for (std::size_t m = 0; m < n; ++m) position[m] = SitePosition(body[m], site);

  // Speed over up to w frames either side, between the outermost observed frames.
  const std::ptrdiff_t w = std::max<std::ptrdiff_t>(1, std::llround(fps * options.speed_window_s));
  std::vector<std::optional<double>> speed(n);
  for (std::size_t m = 0; m < n; ++m) {
    if (!position[m]) continue;
    const std::ptrdiff_t mi = static_cast<std::ptrdiff_t>(m);
    std::ptrdiff_t lo = mi;
    // Both searches start at the window's edge and move inwards, so the first hit is the farthest
    // observed frame.
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, mi - w); j < mi; ++j) {
      if (position[j]) {
        lo = j;
        break;
      }
    }
    std::ptrdiff_t hi = mi;
    for (std::ptrdiff_t j = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n) - 1, mi + w);
         j > mi;
         --j) {
      if (position[j]) {
        hi = j;
        break;
      }
    }
    // Dividing by the actual span keeps speeds comparable at gaps and at the ends of the take:
    // 0.04 m between frames 3 and 7 at 30 fps is 0.3 m/s. An observed frame with no observed
    // neighbour in the window gets no speed.
    if (lo < hi) speed[m] = Distance(*position[hi], *position[lo]) / (hi - lo) * fps;
  }

  const bool fixed = site.fixed_floor_height_m.has_value();
  double floor_m = 0.0;
  if (fixed) {
    floor_m = *site.fixed_floor_height_m;
  } else {
    std::vector<double> all;
    std::vector<double> slow;
    for (std::size_t m = 0; m < n; ++m) {
      if (!position[m]) continue;
      all.push_back(position[m]->z);
      if (speed[m] && *speed[m] < options.floor_speed_limit_m_s) slow.push_back(position[m]->z);
    }
    // Slow frames are more likely to be on the floor, but fewer than 11 are too few to rely on.
    // From 11 up the rank is at least 1, so a single low outlier is passed over.
    floor_m = TenthPercentile(slow.size() >= 11 ? slow : all);
  }

  // Rescales the probability so that it means the same per second at any rate: at 60 fps 0.95
  // becomes about 0.975, and two such frames multiply back to 0.95.
  const double stay =
      fps > 0.0 ? std::pow(options.stay_probability, 30.0 / fps) : options.stay_probability;
  const int passes = fixed ? 1 : std::max(1, options.floor_iterations);
  std::vector<double> p;
  std::vector<Emission> emissions(n);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t m = 0; m < n; ++m) {
      // Equal zeros favour neither state, so such a frame takes its probability from its
      // neighbours through the transitions.
      emissions[m] = position[m] && speed[m] ? Emit(options, position[m]->z - floor_m, *speed[m])
                                             : Emission{};  // no evidence
    }
    p = ContactProbabilities(emissions, stay);
    if (fixed) break;
    std::vector<std::pair<double, double>> weighted;
    double total = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      if (!position[m]) continue;
      weighted.emplace_back(position[m]->z, p[m]);
      total += p[m];
    }
    // The total is the expected number of contact frames; at 5 or fewer the previous floor stands.
    // After the last pass the floor may move once more without the probabilities being recomputed.
    if (total > 5.0) floor_m = WeightedMedian(std::move(weighted), total);
  }

  ContactTrack track;
  track.name = site.name;
  track.floor_height_m = floor_m;
  // Each slot gets its own resting height, since the keypoints of one site can sit at different
  // heights while it is in contact. Without enough contact weight the site's floor stands in.
  for (std::uint64_t slot : site.keypoints) {
    std::vector<std::pair<double, double>> weighted;
    double total = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
      if (!Counts(body[m], slot)) continue;
      weighted.emplace_back(body[m][slot].z, p[m]);
      total += p[m];
    }
    track.keypoint_floor_heights_m.push_back(
        total > 1.0 ? WeightedMedian(std::move(weighted), total) : floor_m);
  }
  // Must come after the medians: a slot can count in a frame where another slot of its site does
  // not, and a NaN weight there would make the total NaN and force the fallback.
  for (std::size_t m = 0; m < n; ++m) {
    if (!position[m]) p[m] = std::numeric_limits<double>::quiet_NaN();
  }
  track.probabilities = std::move(p);
  return track;
}

}  // namespace

std::vector<ContactSite> DefaultContactSites() {
  return {{"left_heel", {24}, std::nullopt},
          {"right_heel", {25}, std::nullopt},
          {"left_toe", {20, 22}, std::nullopt},
          {"right_toe", {21, 23}, std::nullopt}};
}

std::vector<ContactTrack> DetectContacts(const ContactDetectionOptions& options,
                                         const std::vector<std::vector<Keypoint3D>>& body,
                                         double fps,
                                         const std::vector<ContactSite>& sites) {
  std::vector<ContactTrack> tracks;
  // ContactProbabilities needs at least one frame, so an empty take has to stop here.
  if (body.empty()) return tracks;
  tracks.reserve(sites.size());
  for (const ContactSite& site : sites) tracks.push_back(DetectSite(options, body, fps, site));
  return tracks;
}

}  // namespace quorvel
