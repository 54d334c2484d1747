/*
 * Edits, samples and fits the key tracks of an entity. Edits look for the key nearest a time
 * within half a frame and change it, or insert a new one where the track stays sorted; the
 * samplers rely on that order for their binary search. Sampling picks the segment around t and
 * derives the tangents from the neighbouring keys on each call, so nothing is cached. Under even
 * timing the measured length of the path, not the clock, picks a transform's segment. Fitting uses
 * the same segment formula and adds keys until the samples lie within the tolerance.
 */
#include "compose/document/KeyTracks.h"

#include "takes/HandShapeApplier.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvel {
namespace {

// The reach within which a time means an existing key: 0.02 s at 25 frames a second. A rate that
// is 0, negative or NaN gets the half frame of 30.
double HalfFrame(double fps) { return fps > 0.0 ? 0.5 / fps : 1.0 / 60.0; }

template <class Key>
std::optional<std::size_t> FindNearest(const std::vector<Key>& keys, double t, double fps) {
  const double half = HalfFrame(fps);
  std::optional<std::size_t> found;
  double found_distance = 0.0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const double distance = std::abs(keys[k].t - t);
    // The comparison with `half` is strict, so a key exactly half a frame away is not found; of
    // two equally near keys the earlier stays. With 25 frames a second and keys at 1.00 and 1.03,
    // a t of 1.018 finds the second, 0.012 away against 0.018.
    if (distance < half && (!found || distance < found_distance)) {
      found = k;
      found_distance = distance;
    }
  }
  return found;
}

// The index a key at t is inserted at: after every key whose time is not later than t.
template <class Key>
std::size_t InsertionIndex(const std::vector<Key>& keys, double t) {
  std::size_t k = 0;
  while (k < keys.size() && !(keys[k].t > t)) ++k;
  return k;
}

// Answers the index of the key that now holds the value. An existing key gets the value alone: its
// time, interpolation and handles stay, so setting at 1.01 next to a key at 1.00 leaves that key
// at 1.00.
template <class Key, class Value>
std::size_t SetKey(std::vector<Key>& keys, double t, Value value, double fps) {
  if (const auto found = FindNearest(keys, t, fps)) {
    keys[*found].v = std::move(value);
    return *found;
  }
  Key key;
  key.t = t;
  key.v = std::move(value);
  const std::size_t at = InsertionIndex(keys, t);
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(key));
  return at;
}

// Takes out the nearest key alone; a second one within the same half frame stays.
template <class Key>
bool RemoveKey(std::vector<Key>& keys, double t, double fps) {
  const auto found = FindNearest(keys, t, fps);
  if (!found) return false;
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(*found));
  return true;
}

// The index of the first key later than t (t lies after the first key and before the last).
template <class Key>
std::size_t FirstLater(const std::vector<Key>& keys, double t) {
  // Key 0 is known not to be later and the last key to be later, so the answer always lies in
  // lo..hi. For keys at 0, 1, 2, 3 and t = 1 the range shrinks from 1..3 to 1..2 and then to 2: a
  // t on a key belongs to the segment that starts there.
  std::size_t lo = 1;
  std::size_t hi = keys.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (keys[mid].t > t) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The automatic tangent of an interior key from its neighbours (p before, n after): 0 when a
// span is not above 0 or at an extreme, else the central slope clamped to three times the
// smaller side slope.
double AutoTangent(double vp, double vk, double vn, double up, double uk, double un) {
  const double s_minus = uk - up;
  const double s_plus = un - uk;
  const double s = un - up;
  // Negated so that a NaN ends here too; it also keeps the divisions below from dividing by 0.
  if (!(s_minus > 0.0) || !(s_plus > 0.0) || !(s > 0.0)) return 0.0;
  const double left = (vk - vp) / s_minus;
  const double right = (vn - vk) / s_plus;
  // The sides slope in opposite directions or one is flat. Any slope here would carry the curve
  // past the key's value.
  if (left * right <= 0.0) return 0.0;
  const double central = (vn - vp) / s;
  // A limit of three times the smaller slope keeps the cubic monotonic on both sides. For values
  // 0, 1, 10 at times 0, 1, 2 the slopes are 1 and 9, the central slope is 5 and the result is 3.
  const double limit = 3.0 * std::min(std::abs(left), std::abs(right));
  return std::clamp(central, -limit, limit);
}

// The four cubic Hermite weights at f in 0..1: h00 and h01 for the values, h10 and h11 for the
// tangents. At f = 0 only h00 is 1, at f = 1 only h01, so the curve meets its keys; halfway they
// are 0.5, 0.125, 0.5 and -0.125. The tangent weights expect slopes per unit of f, which is why
// callers multiply by the span.
struct Hermite {
  double h00, h10, h01, h11;
  explicit Hermite(double f) {
    const double f2 = f * f;
    const double f3 = f2 * f;
    h00 = 2.0 * f3 - 3.0 * f2 + 1.0;
    h10 = f3 - 2.0 * f2 + f;
    h01 = -2.0 * f3 + 3.0 * f2;
    h11 = f3 - f2;
  }
};

// One segment of a scalar curve: keys a and b with their tangents, at t. Shared by the curve
// and the key fit so that both give the same bits.
double CurveSegment(KeyInterpolation interpolation,
                    double ta,
                    double va,
                    double ma,
                    double tb,
                    double vb,
                    double mb,
                    double t) {
  const double span = tb - ta;
  // Two keys at the same time give f = 0, hence the first key's value, instead of a division by 0.
  const double f = span > 0.0 ? (t - ta) / span : 0.0;
  switch (interpolation) {
    case KeyInterpolation::kLinear:
      return va + (vb - va) * f;
    case KeyInterpolation::kConstant:
      return va;
    default: {
      const Hermite h(f);
      return h.h00 * va + h.h10 * span * ma + h.h01 * vb + h.h11 * span * mb;
    }
  }
}

// The first and last keys get a flat tangent, so a smooth curve starts and ends at rest.
double CurveTangent(const std::vector<ScalarKey>& keys, std::size_t k) {
  if (k == 0 || k + 1 >= keys.size()) return 0.0;
  return AutoTangent(
      keys[k - 1].v, keys[k].v, keys[k + 1].v, keys[k - 1].t, keys[k].t, keys[k + 1].t);
}

// Slopes are per unit of the knots `u`, which are times or path lengths depending on the timing;
// they must come from PathKnots for the same keys.
Eigen::Vector3d PositionTangent(const std::vector<TransformKey>& keys,
                                const std::vector<double>& u,
                                std::size_t k) {
  Eigen::Vector3d m = Eigen::Vector3d::Zero();
  if (k == 0 || k + 1 >= keys.size()) return m;
  for (int axis = 0; axis < 3; ++axis) {
    m[axis] = AutoTangent(
        keys[k - 1].v.t[axis], keys[k].v.t[axis], keys[k + 1].v.t[axis], u[k - 1], u[k], u[k + 1]);
  }
  return m;
}

// Measured against time even where positions use path length, matching the `dt` that the caller
// multiplies by.
double ScaleTangent(const std::vector<TransformKey>& keys, std::size_t k, int axis) {
  if (k == 0 || k + 1 >= keys.size()) return 0.0;
  return AutoTangent(keys[k - 1].v.s[axis],
                     keys[k].v.s[axis],
                     keys[k + 1].v.s[axis],
                     keys[k - 1].t,
                     keys[k].t,
                     keys[k + 1].t);
}

// log(q): the rotation vector of a unit quaternion, taken the short way.
Eigen::Vector3d RotationVector(const Eigen::Quaterniond& q) {
  Eigen::Vector4d c = q.coeffs();
  // q and -q are the same rotation; taking the one with w not below 0 keeps the angle within half
  // a turn. Eigen stores the coefficients as x, y, z, w.
  if (c.w() < 0.0) c = -c;
  const Eigen::Vector3d axis = c.head<3>();
  const double n = axis.norm();
  if (n == 0.0) return Eigen::Vector3d::Zero();
  // The quaternion holds the sine and cosine of half the angle, hence the 2. A quarter turn about
  // z has n and w both near 0.707, so atan2 gives pi/4 and the vector's length is pi/2. Unlike an
  // arc cosine, atan2 stays accurate for tiny angles.
  return 2.0 * std::atan2(n, std::abs(c.w())) * axis / n;
}

// The conjugate is the inverse for unit quaternions only. The result is expressed in the axes of
// `reference`, so it is applied by multiplying on the right.
Eigen::Vector3d RelativeRotation(const Eigen::Quaterniond& reference, const Eigen::Quaterniond& q) {
  return RotationVector(reference.conjugate() * q);
}

// The position of segment a at f: the Hermite over the knots with handles or automatic
// tangents.
Eigen::Vector3d SegmentPosition(const std::vector<TransformKey>& keys,
                                const std::vector<double>& u,
                                std::size_t a,
                                double f) {
  // Needs a key after `a`. The interpolation of the segment's first key governs the whole segment,
  // and handles matter in smooth segments alone.
  const TransformKey& ka = keys[a];
  const TransformKey& kb = keys[a + 1];
  if (ka.i == KeyInterpolation::kConstant) return ka.v.t;
  if (ka.i == KeyInterpolation::kLinear) return ka.v.t + (kb.v.t - ka.v.t) * f;
  // A handle is a third of the tangent times the span, as in a Bezier curve, so a handle of 1 over
  // a span of 2 gives a tangent of 1.5. The span cancels again in the last line, so an explicit
  // handle bends the path alike under both timings. `hi` points backwards from its key, hence the
  // minus.
  const double du = u[a + 1] - u[a];
  const Eigen::Vector3d ma =
      ka.ho && du > 0.0 ? Eigen::Vector3d(3.0 * *ka.ho / du) : PositionTangent(keys, u, a);
  const Eigen::Vector3d mb =
      kb.hi && du > 0.0 ? Eigen::Vector3d(-3.0 * *kb.hi / du) : PositionTangent(keys, u, a + 1);
  const Hermite h(f);
  return h.h00 * ka.v.t + h.h10 * du * ma + h.h01 * kb.v.t + h.h11 * du * mb;
}

// Under even timing: the segment and local parameter that one speed with eases gives at t, or
// nothing when the keys' own timing stands.
std::optional<std::pair<std::size_t, double>> EvenSegment(const std::vector<TransformKey>& keys,
                                                          const std::vector<double>& u,
                                                          std::size_t a,
                                                          double t,
                                                          const PathTiming& timing) {
  // One speed is spread over a whole run of moving segments, bounded by keys that hold. With five
  // keys, 0 to 4, of which key 3 is constant, a = 1 gives the run from 0 to 3: the path still has
  // to arrive at the holding key.
  if (keys[a].i == KeyInterpolation::kConstant) return std::nullopt;
  std::size_t s = a;
  while (s > 0 && keys[s - 1].i != KeyInterpolation::kConstant) --s;
  std::size_t e = keys.size() - 1;
  for (std::size_t k = a + 1; k < keys.size(); ++k) {
    if (keys[k].i == KeyInterpolation::kConstant) {
      e = k;
      break;
    }
  }
  const double h = keys[e].t - keys[s].t;
  if (!(h > 0.0)) return std::nullopt;

  // The table holds the length travelled at each of 32 steps per segment, added up from straight
  // chords; entry (j - s) * 32 + k belongs to step k of segment j.
  constexpr int kSteps = 32;
  std::vector<double> table;
  table.reserve(kSteps * (e - s) + 1);
  table.push_back(0.0);
  Eigen::Vector3d previous = keys[s].v.t;
  for (std::size_t j = s; j < e; ++j) {
    for (int k = 1; k <= kSteps; ++k) {
      const Eigen::Vector3d p = SegmentPosition(keys, u, j, static_cast<double>(k) / kSteps);
      table.push_back(table.back() + (p - previous).norm());
      previous = p;
    }
  }
  const double length = table.back();
  // A path that goes nowhere has no speed to even out. Returning nothing leaves rotation and scale
  // on the keys' own times.
  if (!(length >= 1e-9)) return std::nullopt;

  double ease_in = timing.ease_in;
  double ease_out = timing.ease_out;
  // Eases longer than the run are shrunk in proportion: 2 and 4 in a run of 3 become 1 and 2.
  if (ease_in + ease_out > h) {
    const double scale = h / (ease_in + ease_out);
    ease_in *= scale;
    ease_out *= scale;
  }
  // An ease covers half the distance that full speed would cover in its time. A length of 10 in 6
  // seconds with eases of 1 and 1 gives 10 / 5 = 2: the eases cover 1 each and the 4 seconds
  // between them 8.
  const double cruise = length / (h - (ease_in + ease_out) / 2.0);
  const double tau = t - keys[s].t;
  double distance = 0.0;
  // The speed climbs as 3x^2 - 2x^3, whose integral is the bracket below; the ease out mirrors it
  // from the end. An ease of 0 never enters its branch, so nothing is divided by 0.
  if (tau < ease_in) {
    const double x = tau / ease_in;
    distance = cruise * ease_in * (x * x * x - x * x * x * x / 2.0);
  } else if (tau > h - ease_out) {
    const double w = (h - tau) / ease_out;
    distance = length - cruise * ease_out * (w * w * w - w * w * w * w / 2.0);
  } else {
    distance = cruise * (tau - ease_in / 2.0);
  }

  // Finds the step in which the distance falls. The clamp keeps i - 1 and i inside the table when
  // the distance is 0 or rounds up to the full length.
  const auto above = std::upper_bound(table.begin(), table.end(), distance);
  const std::size_t i =
      std::clamp<std::size_t>(static_cast<std::size_t>(above - table.begin()), 1, table.size() - 1);
  double phi = 0.0;
  if (table[i] > table[i - 1]) {
    phi = std::clamp((distance - table[i - 1]) / (table[i] - table[i - 1]), 0.0, 1.0);
  }
  // Position along the run counted in segments: i = 49 with phi = 0.5 gives 48.5 / 32 = 1.515625,
  // thus the second segment at 0.515625. The minimum below keeps the very end in the last segment
  // at 1 instead of one segment too far.
  const double n = (static_cast<double>(i - 1) + phi) / kSteps;
  const std::size_t g = std::min(e - s - 1, static_cast<std::size_t>(std::floor(n)));
  return std::make_pair(s + g, std::clamp(n - static_cast<double>(g), 0.0, 1.0));
}

// The value of a scalar track at t: stepped for visibility, the curve otherwise.
double SteppedValue(const std::vector<ScalarKey>& keys, double t) {
  // Before the first key its value holds already, and a key takes effect exactly at its time. The
  // keys' interpolation plays no part.
  double value = keys.front().v;
  for (const ScalarKey& key : keys) {
    if (key.t <= t) value = key.v;
  }
  return value;
}

}  // namespace

std::optional<std::size_t> FindTransformKey(const std::vector<TransformKey>& keys,
                                            double t,
                                            double fps) {
  return FindNearest(keys, t, fps);
}

std::optional<std::size_t> FindScalarKey(const std::vector<ScalarKey>& keys, double t, double fps) {
  return FindNearest(keys, t, fps);
}

std::optional<std::size_t> FindAimKey(const std::vector<AimKey>& keys, double t, double fps) {
  return FindNearest(keys, t, fps);
}

void SetTransformKey(std::vector<TransformKey>& keys,
                     double t,
                     const Transform& value,
                     double fps) {
  SetKey(keys, t, value, fps);
}

std::size_t SetScalarKey(std::vector<ScalarKey>& keys, double t, double value, double fps) {
  return SetKey(keys, t, value, fps);
}

std::size_t SetAimKey(std::vector<AimKey>& keys, double t, AimTarget value, double fps) {
  return SetKey(keys, t, std::move(value), fps);
}

std::size_t SetChannelKey(
    EntityKeys& keys, KeyChannel channel, double t, double value, double fps) {
  std::vector<ScalarKey>& track = keys.Track(channel);
  // Must be asked before the key is set, since afterwards a key is there in either case. Only a
  // new visibility key is made constant; one that existed keeps its interpolation.
  const bool existed = FindNearest(track, t, fps).has_value();
  const std::size_t index = SetScalarKey(track, t, value, fps);
  if (channel == KeyChannel::kVisibility && !existed) track[index].i = KeyInterpolation::kConstant;
  return index;
}

bool RemoveTransformKey(std::vector<TransformKey>& keys, double t, double fps) {
  return RemoveKey(keys, t, fps);
}

bool RemoveScalarKey(std::vector<ScalarKey>& keys, double t, double fps) {
  return RemoveKey(keys, t, fps);
}

bool RemoveAimKey(std::vector<AimKey>& keys, double t, double fps) {
  return RemoveKey(keys, t, fps);
}

double EvaluateCurve(const std::vector<ScalarKey>& keys, double t) {
  // The track must hold a key. Outside the keys the end values hold, and a NaN time gives the
  // first value. Past both tests t lies strictly inside the track, as FirstLater requires.
  if (keys.size() < 2 || !(t > keys.front().t)) return keys.front().v;
  if (t >= keys.back().t) return keys.back().v;
  const std::size_t b = FirstLater(keys, t);
  const std::size_t a = b - 1;
  return CurveSegment(keys[a].i,
                      keys[a].t,
                      keys[a].v,
                      CurveTangent(keys, a),
                      keys[b].t,
                      keys[b].v,
                      CurveTangent(keys, b),
                      t);
}

// The parameter against which position tangents are measured: the key times, or under even timing
// the summed straight distances between keys.
std::vector<double> PathKnots(const std::vector<TransformKey>& keys, const PathTiming& timing) {
  std::vector<double> u(keys.size(), 0.0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!timing.even) {
      u[k] = keys[k].t;
    } else if (k > 0) {
      // The minimum keeps every span above 0 when keys share a place, as AutoTangent and the
      // handles need: x positions 0, 3, 3 give 0, 3, 3.000001.
      u[k] = u[k - 1] + std::max(1e-6, (keys[k].v.t - keys[k - 1].v.t).norm());
    }
  }
  return u;
}

// All three rotations are taken relative to one reference, so that their vectors can be
// subtracted. A key shared by two segments is therefore computed anew for each, with that
// segment's start as the reference.
Eigen::Vector3d RotationTangent(const std::vector<TransformKey>& keys,
                                std::size_t k,
                                const Eigen::Quaterniond& reference) {
  Eigen::Vector3d tangent = Eigen::Vector3d::Zero();
  if (k == 0 || k + 1 >= keys.size()) return tangent;
  const double tp = keys[k - 1].t;
  const double tk = keys[k].t;
  const double tn = keys[k + 1].t;
  // AutoTangent would answer 0 for these spans as well; returning here skips the three logarithms.
  if (!(tn - tp > 0.0) || !(tk - tp > 0.0) || !(tn - tk > 0.0)) return tangent;
  const Eigen::Vector3d rp = RelativeRotation(reference, keys[k - 1].v.r);
  const Eigen::Vector3d rk = RelativeRotation(reference, keys[k].v.r);
  const Eigen::Vector3d rn = RelativeRotation(reference, keys[k + 1].v.r);
  for (int axis = 0; axis < 3; ++axis) {
    tangent[axis] = AutoTangent(rp[axis], rk[axis], rn[axis], tp, tk, tn);
  }
  return tangent;
}

// Position runs over `knots`, rotation and scale over time, all at the same f. Needs a key after
// `a`. With `position_only` the rotation and scale returned are those of key a, not interpolated.
Transform EvaluateTransformSegment(const std::vector<TransformKey>& keys,
                                   const std::vector<double>& knots,
                                   std::size_t a,
                                   double f,
                                   bool position_only) {
  const TransformKey& ka = keys[a];
  const TransformKey& kb = keys[a + 1];
  Transform result = ka.v;
  if (ka.i == KeyInterpolation::kConstant) return result;
  result.t = SegmentPosition(keys, knots, a, f);
  if (position_only) return result;
  if (ka.i == KeyInterpolation::kLinear) {
    result.s = ka.v.s + (kb.v.s - ka.v.s) * f;
    result.r = SlerpShortest(ka.v.r, kb.v.r, f);
    return result;
  }
  const double dt = kb.t - ka.t;
  const Hermite h(f);
  const Eigen::Vector3d omega_a = RotationTangent(keys, a, ka.v.r);
  const Eigen::Vector3d omega_b = RotationTangent(keys, a + 1, ka.v.r);
  const Eigen::Vector3d rho_b = RelativeRotation(ka.v.r, kb.v.r);
  // The curve runs through rotation vectors relative to key a, where key a itself is the zero
  // vector; that is why there is no h00 term.
  const Eigen::Vector3d rho = h.h10 * dt * omega_a + h.h01 * rho_b + h.h11 * dt * omega_b;
  const double theta = rho.norm();
  Eigen::Quaterniond increment = Eigen::Quaterniond::Identity();
  // Turns the rotation vector back into a quaternion. Close to 0 the axis cannot be found by
  // dividing by theta, and the identity is exact enough.
  if (!(theta < 1e-12)) {
    const Eigen::Vector3d axis = std::sin(theta / 2.0) * rho / theta;
    increment = Eigen::Quaterniond(std::cos(theta / 2.0), axis.x(), axis.y(), axis.z());
  }
  result.r = ka.v.r * increment;
  // Rounding, or keys that are not quite of unit length, would otherwise leak into the result.
  const double norm = result.r.norm();
  if (norm > 0.0) result.r.coeffs() /= norm;
  for (int axis = 0; axis < 3; ++axis) {
    // Thanks to the limited tangents the scale stays between the two keys' values, so it does not
    // dip to 0 or below when both are above it.
    result.s[axis] = h.h00 * ka.v.s[axis] + h.h10 * dt * ScaleTangent(keys, a, axis) +
                     h.h01 * kb.v.s[axis] + h.h11 * dt * ScaleTangent(keys, a + 1, axis);
  }
  return result;
}

Transform SampleTransformKeys(const std::vector<TransformKey>& keys,
                              double t,
                              const PathTiming& timing) {
  // Needs at least one key. At and beyond the ends the end keys hold, under even timing too.
  if (keys.size() < 2 || !(t > keys.front().t)) return keys.front().v;
  if (t >= keys.back().t) return keys.back().v;
  const std::size_t b = FirstLater(keys, t);
  std::size_t a = b - 1;
  const double span = keys[b].t - keys[a].t;
  double f = span > 0.0 ? (t - keys[a].t) / span : 0.0;
  const std::vector<double> knots = PathKnots(keys, timing);
  // The place on the path may lie in another segment than the one t falls in, so a and f are both
  // replaced. Rotation and scale then follow the path as well, not the clock.
  if (timing.even) {
    if (const auto even = EvenSegment(keys, knots, a, t, timing)) {
      a = even->first;
      f = even->second;
    }
  }
  return EvaluateTransformSegment(keys, knots, a, f);
}

Transform TransformAt(const Entity& entity, double t) {
  // A single key is enough to replace the entity's fixed transform as a whole.
  if (entity.keys.transform.empty()) return entity.transform;
  return SampleTransformKeys(entity.keys.transform, t, entity.keys.timing);
}

// The handle as it takes effect: the stored one, or what the automatic tangent amounts to, using
// the inverse of the conversion in SegmentPosition. A tangent of 3 over a span of 2 is a handle of
// 2.
Eigen::Vector3d PathHandle(const std::vector<TransformKey>& keys,
                           std::size_t k,
                           bool out,
                           const PathTiming& timing) {
  if (k >= keys.size()) return Eigen::Vector3d::Zero();
  const std::optional<Eigen::Vector3d>& explicit_handle = out ? keys[k].ho : keys[k].hi;
  if (explicit_handle) return *explicit_handle;
  // No path lies beyond the ends, and the knots read below would be out of range.
  if ((out && k + 1 == keys.size()) || (!out && k == 0)) return Eigen::Vector3d::Zero();
  const std::vector<double> u = PathKnots(keys, timing);
  const Eigen::Vector3d m = PositionTangent(keys, u, k);
  return out ? Eigen::Vector3d(m * (u[k + 1] - u[k]) / 3.0)
             : Eigen::Vector3d(-m * (u[k] - u[k - 1]) / 3.0);
}

// Setting one handle turns the opposite one into line with it, so the path passes the key without
// a corner.
void SetPathHandle(std::vector<TransformKey>& keys,
                   std::size_t k,
                   bool out,
                   const Eigen::Vector3d& handle,
                   const PathTiming& timing) {
  if (k >= keys.size()) return;
  std::optional<Eigen::Vector3d>& own = out ? keys[k].ho : keys[k].hi;
  // An end key's outer handle has no partner across the key: it changes alone.
  if (k == 0 || k + 1 == keys.size()) {
    own = handle;
    return;
  }
  const std::vector<double> u = PathKnots(keys, timing);
  const double own_span = out ? u[k + 1] - u[k] : u[k] - u[k - 1];
  const double other_span = out ? u[k] - u[k - 1] : u[k + 1] - u[k];
  // The opposite side keeps its length and changes direction only, so the length is read before
  // that handle is overwritten, from the automatic tangent if none is stored.
  double length = PathHandle(keys, k, !out, timing).norm();
  const double handle_length = handle.norm();
  // An opposite handle without length gets one in proportion to the spans, which gives both sides
  // the same tangent: a handle of 2 over a span of 4 yields 1 across a span of 2.
  if (length < 1e-9 && own_span > 0.0) length = handle_length * other_span / own_span;
  std::optional<Eigen::Vector3d>& opposite = out ? keys[k].hi : keys[k].ho;
  // A handle of no length has no direction to mirror; both sides then become 0.
  opposite = handle_length > 1e-9 ? Eigen::Vector3d(-handle / handle_length * length)
                                  : Eigen::Vector3d::Zero();
  own = handle;
}

// The default branch answers the intensity track, for kIntensity and for any value not listed.
std::vector<ScalarKey>& EntityKeys::Track(KeyChannel channel) {
  switch (channel) {
    case KeyChannel::kFocalLength:
      return focal_mm;
    case KeyChannel::kVisibility:
      return visible;
    case KeyChannel::kPan:
      return pan_deg;
    case KeyChannel::kTilt:
      return tilt_deg;
    default:
      return intensity;
  }
}

const std::vector<ScalarKey>& EntityKeys::Track(KeyChannel channel) const {
  // Allowed because the other overload merely picks a member and changes nothing.
  return const_cast<EntityKeys*>(this)->Track(channel);
}

bool Entity::HasChannel(KeyChannel channel) const {
  switch (channel) {
    case KeyChannel::kFocalLength:
    case KeyChannel::kPan:
    case KeyChannel::kTilt:
      return camera.has_value();
    case KeyChannel::kVisibility:
      return true;
    default:
      return light.has_value();
  }
}

// Sets the fixed value, which ChannelValue returns while the track has no keys. A channel whose
// part is absent is ignored, and so are pan and tilt, which have no fixed value here.
void Entity::SetChannelValue(KeyChannel channel, double value) {
  switch (channel) {
    case KeyChannel::kFocalLength:
      if (camera) camera->focal_mm = value;
      break;
    case KeyChannel::kVisibility:
      visible = value >= 0.5;
      break;
    case KeyChannel::kIntensity:
      if (light) light->intensity = value;
      break;
    default:
      break;
  }
}

double Entity::ChannelValue(KeyChannel channel, double t) const {
  const std::vector<ScalarKey>& track = keys.Track(channel);
  if (!track.empty()) {
    // Visibility is stepped even where a key is marked smooth, so it never takes a value between
    // two keys.
    return channel == KeyChannel::kVisibility ? SteppedValue(track, t) : EvaluateCurve(track, t);
  }
  switch (channel) {
    case KeyChannel::kFocalLength:
      return camera ? camera->focal_mm : 0.0;
    case KeyChannel::kVisibility:
      return visible ? 1.0 : 0.0;
    case KeyChannel::kPan:
    case KeyChannel::kTilt:
      // Without keys a camera is neither panned nor tilted.
      return 0.0;
    default:
      return light ? light->intensity : 0.0;
  }
}

bool Entity::VisibleAt(double t) const {
  if (keys.visible.empty()) return visible;
  // The same threshold as in SetChannelValue: 0.5 itself counts as visible.
  return SteppedValue(keys.visible, t) >= 0.5;
}

std::optional<CameraComponent> SampleCamera(const Entity& entity, double t) {
  if (!entity.camera) return std::nullopt;
  // Works on a copy, so sampling leaves the entity as it is. Pan and tilt are not part of the
  // result; they are read through ChannelValue.
  CameraComponent camera = *entity.camera;
  if (!entity.keys.focal_mm.empty()) camera.focal_mm = EvaluateCurve(entity.keys.focal_mm, t);
  return camera;
}

std::optional<LightComponent> SampleLight(const Entity& entity, double t) {
  if (!entity.light) return std::nullopt;
  LightComponent light = *entity.light;
  if (!entity.keys.intensity.empty()) light.intensity = EvaluateCurve(entity.keys.intensity, t);
  // Negated so that a NaN becomes 0 along with values below 0.
  if (!(light.intensity > 0.0)) light.intensity = 0.0;
  return light;
}

// Targets are named entities and cannot be interpolated, so the answer is two targets and the
// weight of the second. At or outside the end keys, or without keys, both are the same target and
// the weight does not matter.
AimBlend SampleAim(const Entity& entity, double t) {
  AimBlend blend;
  const std::vector<AimKey>& keys = entity.keys.aim;
  if (keys.empty()) {
    if (entity.aim) blend.from = blend.to = entity.aim->target;
    return blend;
  }
  if (keys.size() < 2 || !(t > keys.front().t)) {
    blend.from = blend.to = keys.front().v;
    return blend;
  }
  if (t >= keys.back().t) {
    blend.from = blend.to = keys.back().v;
    return blend;
  }
  const std::size_t b = FirstLater(keys, t);
  const std::size_t a = b - 1;
  const double span = keys[b].t - keys[a].t;
  const double d = span > 0.0 ? (t - keys[a].t) / span : 0.0;
  switch (keys[a].i) {
    case KeyInterpolation::kSmooth:
      // Smoothstep: a quarter of the way into the segment the weight is 0.15625.
      blend.weight = 3.0 * d * d - 2.0 * d * d * d;
      break;
    case KeyInterpolation::kLinear:
      blend.weight = d;
      break;
    default:
      // A constant key holds `from` until the next key, although `to` already names that key's
      // target.
      blend.weight = 0.0;
      break;
  }
  blend.from = keys[a].v;
  blend.to = keys[b].v;
  return blend;
}

namespace {

// The largest error above the tolerance over the samples not chosen, the earliest of equal
// ones, kept in a tournament tree so that a new key updates only the samples whose segments it
// changed.
class ErrorTree {
 public:
  // The leaves start at size_, a power of two, and node 1 is the root: 5 samples give 8 leaves in
  // 16 nodes. Unused leaves keep the negative error, which never wins against a candidate.
  explicit ErrorTree(std::size_t count) : size_(1) {
    while (size_ < count) size_ *= 2;
    nodes_.assign(2 * size_, kNone);
  }
  void Set(std::size_t sample, double error) {
    std::size_t node = size_ + sample;
    nodes_[node] = {error, sample};
    // Only the ancestors of the changed leaf can change, so an update costs one step per level.
    for (node /= 2; node >= 1; node /= 2) {
      nodes_[node] = Better(nodes_[2 * node], nodes_[2 * node + 1]);
    }
  }
  // The sample of the largest error, or none when no error is above the tolerance.
  std::optional<std::size_t> Largest() const {
    if (nodes_[1].error < 0.0) return std::nullopt;
    return nodes_[1].sample;
  }

 private:
  struct Entry {
    double error;
    std::size_t sample;
  };
  static constexpr Entry kNone = {-1.0, 0};
  static Entry Better(const Entry& a, const Entry& b) {
    if (b.error > a.error) return b;
    if (a.error > b.error || a.error < 0.0) return a;
    // Preferring the earlier sample on a tie makes the fit give the same keys on each run.
    return a.sample <= b.sample ? a : b;
  }
  std::size_t size_;
  std::vector<Entry> nodes_;
};

}  // namespace

// Greedy fit: starts with the first and last samples and keeps adding the one with the largest
// error until none exceeds the tolerance. Samples must be in ascending time. Since a chosen sample
// never becomes a candidate again, it ends at the latest when all are chosen.
std::vector<ScalarKey> FitScalarKeys(const std::vector<std::pair<double, double>>& samples,
                                     double tolerance) {
  std::vector<ScalarKey> keys;
  if (samples.empty()) return keys;
  const auto key_at = [&](std::size_t sample) {
    ScalarKey key;
    key.t = samples[sample].first;
    key.v = samples[sample].second;
    return key;
  };
  if (samples.size() == 1) {
    keys.push_back(key_at(0));
    return keys;
  }

  // The chosen samples, in sample order; a key's tangent depends on its two neighbours, so
  // adding a key changes the four segments around it and nothing else.
  std::set<std::size_t> chosen = {0, samples.size() - 1};
  ErrorTree tree(samples.size());
  // Mirrors CurveTangent, with the chosen samples as the keys. It must stay in step with it, or
  // the errors would be measured on another curve than the one played.
  const auto tangent = [&](std::set<std::size_t>::const_iterator at) {
    if (at == chosen.begin() || std::next(at) == chosen.end()) return 0.0;
    const std::size_t p = *std::prev(at);
    const std::size_t k = *at;
    const std::size_t n = *std::next(at);
    return AutoTangent(samples[p].second,
                       samples[k].second,
                       samples[n].second,
                       samples[p].first,
                       samples[k].first,
                       samples[n].first);
  };
  // Recomputes the errors of the samples strictly between the chosen `at` and its successor.
  const auto update_segment = [&](std::set<std::size_t>::const_iterator at) {
    const auto next = std::next(at);
    if (next == chosen.end()) return;
    const std::size_t a = *at;
    const std::size_t b = *next;
    const double ma = tangent(at);
    const double mb = tangent(next);
    for (std::size_t s = a + 1; s < b; ++s) {
      const double value = CurveSegment(KeyInterpolation::kSmooth,
                                        samples[a].first,
                                        samples[a].second,
                                        ma,
                                        samples[b].first,
                                        samples[b].second,
                                        mb,
                                        samples[s].first);
      const double error = std::abs(value - samples[s].second);
      // An error equal to the tolerance passes. The negative value also clears what an earlier
      // curve left for this sample.
      tree.Set(s, error > tolerance ? error : -1.0);
    }
  };
  update_segment(chosen.begin());
  while (const auto pick = tree.Largest()) {
    // Segment updates touch only samples strictly between chosen ones, so the old error would stay
    // in the tree and be picked for ever.
    tree.Set(*pick, -1.0);
    const auto at = chosen.insert(*pick).first;
    // Adding 25 to 0, 10, 20, 30, 40 changes the tangents at 20 and 30, hence the segments from 10
    // to 40: two steps back and two forward, fewer near the ends.
    auto first = at;
    for (int step = 0; step < 2 && first != chosen.begin(); ++step) --first;
    auto last = at;
    for (int step = 0; step < 2 && std::next(last) != chosen.end(); ++step) ++last;
    for (auto segment = first; segment != last; ++segment) update_segment(segment);
  }
  for (const std::size_t sample : chosen) keys.push_back(key_at(sample));
  return keys;
}

void ReplaceScalarKeys(std::vector<ScalarKey>& keys,
                       double t0,
                       double t1,
                       const std::vector<ScalarKey>& replacement,
                       double fps) {
  const double half = HalfFrame(fps);
  // Both bounds are included and widened by half a frame, so at 25 frames a second a range of 1 to
  // 2 clears 0.98 to 2.02. Old keys just beside the new ends would otherwise remain and bend the
  // curve.
  std::erase_if(keys,
                [&](const ScalarKey& key) { return t0 - half <= key.t && key.t <= t1 + half; });
  keys.insert(keys.end(), replacement.begin(), replacement.end());
  // The replacement is taken whole, even keys outside the range, so the track has to be sorted
  // again. Among equal times the kept keys come first, because the new ones were appended.
  std::stable_sort(
      keys.begin(), keys.end(), [](const ScalarKey& a, const ScalarKey& b) { return a.t < b.t; });
}

}  // namespace quorvel
