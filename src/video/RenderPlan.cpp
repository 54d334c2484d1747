/*
 * Plans a render in two passes. The first cuts the composition's time range at its shots, turns
 * each piece into whole frame indices and splits it into parts that the clip rules allow, holding
 * only starts and lengths. The second, reached only when the frame total is within bounds, fills
 * in names and frame times. The size functions stand apart from this and share one rounding
 * helper.
 */
#include "video/RenderPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvel {
namespace {

// Frame indices beyond this cannot be held exactly in a double, nor safely converted.
constexpr double kMaxFrameIndex = 9.0e15;

struct Part {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// a and b are seconds; first is a frame index counted from time zero, and the parts' starts are
// offsets from it.
struct Segment {
  double a = 0;
  double b = 0;
  const Entity* camera = nullptr;
  std::int64_t first = 0;
  std::vector<Part> parts;
};

// The multiple rounding of a size side: c × lround(v / c), at least c.
int Side(double v, int c) {
  const double rounded = c * std::round(v / c);
  // The negated test also catches NaN, and the cap below keeps the cast in range. With c = 16, 850
  // gives 53.125, so 848.
  if (!(rounded >= c)) return c;
  return static_cast<int>(std::min(rounded, 1.0e9));
}

int SizeMultiple(int multiple) { return multiple >= 2 ? multiple : 1; }

// NaN fails the comparison too and becomes 0.001, so callers can divide by the result.
double UsableAspect(double aspect) { return aspect >= 0.001 ? std::min(aspect, 1.0e6) : 0.001; }

}  // namespace

const std::vector<VideoPreset>& VideoPresets() {
  static const std::vector<VideoPreset> presets = {
      {"Wan 2.1 / 2.2 14B", 16, 81, 4, 16, {{"480p", 832, 480}, {"720p", 1280, 720}}},
      {"Wan 2.2 5B", 24, 121, 4, 32, {{"720p", 1280, 704}}},
  };
  return presets;
}

std::vector<RenderJob> BuildRenderJobs(const CompositionDocument& document,
                                       const ClipRules& rules) {
  if (std::isnan(rules.fps) || std::isinf(rules.fps)) return {};
  const double fps = rules.fps > 0 ? rules.fps : (document.fps > 0 ? document.fps : 30.0);
  if (!std::isfinite(fps) || !std::isfinite(document.range_start) ||
      !std::isfinite(document.range_end)) {
    return {};
  }
  if (!(document.range_end > document.range_start)) return {};
  // Checked before any conversion to an integer; the exact frame total is tested later, once
  // padding and overlap are known.
  if (std::abs(document.range_start) * fps > kMaxFrameIndex ||
      std::abs(document.range_end) * fps > kMaxFrameIndex ||
      (document.range_end - document.range_start) * fps >
          static_cast<double>(kMaxRenderFrames) + 1) {
    return {};
  }

  const std::int64_t m = rules.step >= 2 ? rules.step : 1;
  std::int64_t limit = 0;
  if (rules.longest >= 1) {
    const std::int64_t l = rules.longest - 1;
    // Lowers the limit to the nearest step × n + 1: with step 4, 81 stays 81 and 80 becomes 77.
    limit = l - l % m + 1;
  }
  // At least 1, or an overlap as long as the clip would keep the splitting loop from moving on.
  const std::int64_t advance = std::max<std::int64_t>(1, limit - std::max(0, rules.overlap));

  std::vector<double> cuts = {document.range_start};
  for (const Shot& shot : document.shots) {
    if (shot.start > document.range_start && shot.start < document.range_end) {
      cuts.push_back(shot.start);
    }
  }
  // The range start is below every shot kept above, so sorting from the second element is enough.
  std::sort(cuts.begin() + 1, cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(document.range_end);

  // First the plan of every segment and its frame total, so that nothing large is allocated for
  // a plan that is refused.
  std::vector<Segment> segments;
  std::int64_t total = 0;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    Segment segment;
    segment.a = cuts[i];
    segment.b = cuts[i + 1];
    segment.camera = document.FindEntity(document.CameraAt(segment.a));
    if (segment.camera == nullptr || !segment.camera->camera) continue;
    // The first frame at or after the cut; the small tolerance keeps a product just above 48 from
    // becoming 49. The end is rounded alike, so neighbouring segments neither share nor lose a
    // frame.
    segment.first = static_cast<std::int64_t>(std::ceil(segment.a * fps - 1e-6));
    const std::int64_t n =
        static_cast<std::int64_t>(std::ceil(segment.b * fps - 1e-6)) - segment.first;
    if (n <= 0) continue;
    // Raises n to the next step × n + 1: with step 4, 40 gives 42 - 2 + 1 = 41, and 41 stays. The
    // added frame lies past the cut.
    const std::int64_t padded = (n + m - 2) - (n + m - 2) % m + 1;
    if (limit == 0 || padded <= limit) {
      segment.parts.push_back({0, padded});
    } else {
      // Here n is above the limit. For n = 200, limit 81 and no overlap the parts start at 0, 81
      // and 119: the last is moved back to end on the final frame, so it may repeat more than the
      // overlap asks.
      for (std::int64_t start = 0; start + limit < n; start += advance) {
        segment.parts.push_back({start, limit});
      }
      segment.parts.push_back({n - limit, limit});
    }
    for (const Part& part : segment.parts) total += part.length;
    if (total > kMaxRenderFrames) return {};
    segments.push_back(std::move(segment));
  }

  std::vector<RenderJob> jobs;
  int shot_number = 0;
  for (const Segment& segment : segments) {
    ++shot_number;
    char number[16];
    std::snprintf(number, sizeof(number), "%02d", shot_number);
    const std::string base = std::string(number) + "_" + SafeFileName(segment.camera->name);
    const bool several = segment.parts.size() > 1;
    for (std::size_t p = 0; p < segment.parts.size(); ++p) {
      const Part& part = segment.parts[p];
      RenderJob job;
      job.shot = shot_number;
      job.part = several ? static_cast<int>(p + 1) : 0;
      job.camera = segment.camera->id;
      job.name = several ? base + "_p" + std::to_string(p + 1) : base;
      job.times.resize(static_cast<std::size_t>(part.length));
      for (std::int64_t j = 0; j < part.length; ++j) {
        // Divided from the absolute index rather than summed, so no error builds up and repeated
        // frames get identical times.
        job.times[static_cast<std::size_t>(j)] =
            static_cast<double>(segment.first + part.start + j) / fps;
      }
      if (several) {
        job.start = job.times.front();
        job.end = job.times.back() + 1 / fps;
      } else {
        job.start = segment.a;
        job.end = segment.b;
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

std::string SafeFileName(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned value matters: bytes from 0x80 up, as in UTF-8 names, would be negative in a
    // signed char and be replaced.
    if (byte < 0x20 || std::strchr("\"/:<>?\\|*", c) != nullptr) c = '_';
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "_" : out;
}

PixelSize PresetSize(int width, int height, double aspect, int multiple) {
  const int c = SizeMultiple(multiple);
  aspect = UsableAspect(aspect);
  const double w = width;
  const double h = height;
  const double e = w / (h < 2 ? 1.0 : h);
  // Within 3 % the preset's shape wins: 832 × 480 is 1.733, so 16:9 (1.778) keeps it and 9:16
  // turns it upright.
  if (std::abs(aspect - e) <= 0.03 * e) return {Side(w, c), Side(h, c)};
  if (std::abs(aspect - 1 / e) <= 0.03 / e) return {Side(h, c), Side(w, c)};
  // Keeps the area: 832 × 480 at aspect 1 gives 631.9 a side, which a multiple of 16 rounds to
  // 624.
  const double s = std::sqrt(w * h * aspect);
  return {Side(s, c), Side(s / aspect, c)};
}

PixelSize SizeForWidth(int width, double aspect, int multiple) {
  const int c = SizeMultiple(multiple);
  return {Side(width, c), Side(width / UsableAspect(aspect), c)};
}

}  // namespace quorvel
