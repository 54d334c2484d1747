/*
 * Builds a composition document from a seed and works out what the same document looks like after
 * being written and read. One Draw object passes a single random generator through the document
 * and then through each entity, so every value depends on all the draws before it.
 * RandomComposition leaves keys and shots unsorted and picks values beyond sensible ranges;
 * AsReadBack applies the changes that reading makes, for comparison with a real round trip.
 */
#include "support/RandomComposition.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

// Every helper advances the same generator, so adding, removing or reordering a draw changes what
// the existing seeds produce from that point on.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : rng_(seed) {}

  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  // Whole numbers now and then, so that "2.0" and friends are written too.
  double Number(double low, double high) {
    const double value = std::uniform_real_distribution<double>(low, high)(rng_);
    // Rounding can leave the range: 0.3 drawn from Number(0.1, 3) becomes 0, so a scale may be
    // zero.
    return Chance(0.2) ? std::round(value) : value;
  }
  Eigen::Vector3d Vector(double low, double high) {
    // C++ leaves the order of these three calls open, so which coordinate gets which draw can
    // differ between compilers.
    return Eigen::Vector3d(Number(low, high), Number(low, high), Number(low, high));
  }
  std::optional<Eigen::Vector3d> MaybeVector() {
    if (!Chance(0.5)) return std::nullopt;
    return Vector(-2, 2);
  }
  // From a pool of five, so that ids repeat and references meet.
  std::string Id(const char* letter) { return letter + std::to_string(Int(1, 5)); }
  std::string Text() {
    static const char* const kTexts[] = {
        "", "Chase", "Szene \xc3\xbc", "a \"quoted\"\nline", "\xe8\xa7\x92"};
    // The upper bound has to follow the size of the table above, whose entries cover empty,
    // non-ASCII, quoted and multi-line text.
    return kTexts[Int(0, 4)];
  }
  template <typename E>
  E Enum(int count) {
    // Gives the values 0 to count - 1, so the enumerators have to be numbered from 0 without gaps
    // up to there.
    return static_cast<E>(Int(0, count - 1));
  }

  Eigen::Quaterniond Rotation(bool unit) {
    Eigen::Quaterniond q(Number(-1, 1), Number(-1, 1), Number(-1, 1), Number(-1, 1));
    // Rounding can turn all four components into 0, and dividing by that norm would give NaN.
    if (q.norm() < 1e-3) q = Eigen::Quaterniond::Identity();
    if (!unit) {
      // The factor is never 0, since 0.5 rounds up to 1; AsReadBack can therefore divide by the
      // norm again.
      q.coeffs() *= Number(0.5, 3);
      return q;
    }
    // Normalise until another normalisation changes no bit, as reading does it.
    for (int i = 0; i < 16; ++i) {
      // The comparison is exact on purpose: a quaternion that still moved by one bit would differ
      // after a round trip. If 16 rounds do not settle it, the identity is returned, whose norm is
      // exactly 1.
      Eigen::Quaterniond next = q;
      next.coeffs() /= next.norm();
      if (next.coeffs() == q.coeffs()) return q;
      q = next;
    }
    return Eigen::Quaterniond::Identity();
  }

  Transform MakeTransform(bool unit) {
    Transform t;
    t.t = Vector(-10, 10);
    t.r = Rotation(unit);
    t.s = Chance(0.5) ? Eigen::Vector3d::Constant(Number(0.1, 3)) : Vector(0.1, 3);
    return t;
  }

  template <typename Key, typename Value>
  std::vector<Key> Track(Value value) {
    // Half of the tracks stay empty and the others get one to four keys, in no order of time.
    std::vector<Key> keys(static_cast<std::size_t>(Chance(0.5) ? 0 : Int(1, 4)));
    for (Key& key : keys) {
      key.t = Chance(0.3) ? 1.0 : Number(0, 10);  // equal times keep their order
      key.v = value();
      key.i = Enum<KeyInterpolation>(3);
      key.hi = MaybeVector();
      key.ho = MaybeVector();
    }
    return keys;
  }

  AimTarget Target() {
    AimTarget target;
    target.entity = Chance(0.1) ? "" : Id("e");
    target.joint = Chance(0.3) ? "Head" : "";
    target.frame = Eigen::Vector2d(Number(-1, 1), Number(-1, 1));
    return target;
  }

  std::mt19937 rng_;
};

// Parent and aim ids come from the same pool of five as the entity's own id, so an entity may name
// itself, a duplicate or an id that no entity has.
Entity RandomEntity(Draw& draw, bool unit) {
  Entity e;
  e.id = draw.Id("e");
  e.name = draw.Chance(0.3) ? e.id : draw.Text();
  if (draw.Chance(0.6)) e.parent = ParentRef{draw.Id("e"), draw.Chance(0.3) ? "Hips" : ""};
  e.visible = draw.Chance(0.8);
  e.transform = draw.MakeTransform(unit);
  if (draw.Chance(0.4)) e.character = CharacterComponent{"hero", draw.MaybeVector()};
  if (draw.Chance(0.5)) {
    // Set before the clips are counted, so that a count of 0 leaves an animation that is present
    // but empty.
    e.animation.emplace();
    const int clips = draw.Int(0, 3);
    for (int c = 0; c < clips; ++c) {
      ClipInstance clip;
      clip.id = draw.Id("k");
      clip.source.kind = draw.Enum<ClipSourceKind>(2);
      clip.source.id = draw.Chance(0.1) ? "" : draw.Id("T00");
      if (clip.source.kind == ClipSourceKind::kTake && draw.Chance(0.5)) {
        // The second value is the largest unsigned 64-bit number, which a double cannot hold
        // exactly; it shows whether the id stays an integer on its way through the file.
        clip.source.actor = draw.Chance(0.5) ? 1 : 18446744073709551615ull;
      }
      clip.start = draw.Number(0, 10);
      // In and out are drawn independently, so out may lie before in, and the speed below may be 0
      // or negative.
      clip.in = draw.Number(0, 5);
      clip.out = draw.Number(0, 5);
      clip.speed = draw.Number(-1, 3);
      clip.follow_range = draw.Chance(0.5);
      clip.root = draw.Enum<RootMode>(2);
      if (draw.Chance(0.5)) clip.offset = draw.MakeTransform(unit);
      e.animation->push_back(clip);
    }
  }
  if (draw.Chance(0.4)) {
    e.camera = CameraComponent{draw.Number(0, 100),
                               Eigen::Vector2d(draw.Number(0, 40), draw.Number(0, 30)),
                               draw.Number(0, 1),
                               draw.Number(0.5, 300)};
  }
  if (draw.Chance(0.3)) {
    e.light = LightComponent{
        draw.Enum<LightKind>(2), draw.Vector(0, 1), draw.Number(-1, 5), draw.Number(-1, 10)};
  }
  if (draw.Chance(0.3)) {
    e.prop = PropComponent{draw.Chance(0.5) ? "chair" : "",
                           draw.Vector(0, 1),
                           draw.Enum<PrimitiveShape>(6),
                           draw.Vector(0, 3)};
  }
  if (draw.Chance(0.4)) e.aim = AimComponent{draw.Target(), draw.Number(-0.5, 1)};
  e.keys.transform = draw.Track<TransformKey>([&] { return draw.MakeTransform(unit); });
  e.keys.focal_mm = draw.Track<ScalarKey>([&] { return draw.Number(-10, 100); });
  e.keys.visible = draw.Track<ScalarKey>([&] { return draw.Number(0, 1); });
  e.keys.intensity = draw.Track<ScalarKey>([&] { return draw.Number(-1, 5); });
  if (draw.Chance(0.5)) {
    // Drawn whether or not the transform track has keys, and with eases below 0; AsReadBack
    // settles both cases.
    e.keys.timing = PathTiming{draw.Chance(0.5), draw.Number(-2, 3), draw.Number(-2, 3)};
  }
  e.keys.aim = draw.Track<AimKey>([&] { return draw.Target(); });
  e.keys.pan_deg = draw.Track<ScalarKey>([&] { return draw.Number(-180, 180); });
  e.keys.tilt_deg = draw.Track<ScalarKey>([&] { return draw.Number(-90, 90); });
  if (draw.Chance(0.3)) e.extra["x_note"] = {{"by", draw.Text()}, {"n", draw.Int(0, 9)}};
  return e;
}

template <typename Key>
void SortByTime(std::vector<Key>& keys) {
  // Stability matters because Track gives many keys the time 1.0: times 4, 1 (a), 1 (b) must
  // become 1 (a), 1 (b), 4.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
}

// Needs a norm other than 0. A rotation made by Rotation(true) comes out with the same bits.
void Normalise(Transform& transform) { transform.r.coeffs() /= transform.r.norm(); }

}  // namespace

CompositionDocument RandomComposition(std::uint32_t seed, const RandomCompositionOptions& options) {
  Draw draw(seed);
  CompositionDocument d;
  d.id = "c" + std::to_string(draw.Int(1, 9));
  d.name = draw.Text();
  d.fps = draw.Chance(0.7) ? 30.0 : draw.Number(-1, 60);
  d.range_start = draw.Number(-1, 5);
  d.range_end = draw.Number(0, 20);
  d.aspect = draw.Chance(0.7) ? 16.0 / 9.0 : draw.Number(-1, 3);
  d.active_camera = draw.Chance(0.3) ? "" : draw.Id("e");
  const int shots = draw.Chance(0.4) ? 0 : draw.Int(1, 4);
  for (int s = 0; s < shots; ++s) {
    d.shots.push_back(Shot{draw.Chance(0.3) ? 2.0 : draw.Number(0, 10), draw.Id("e")});
  }
  if (draw.Chance(0.5)) {
    d.backdrop =
        Backdrop{draw.Vector(0, 1), draw.Vector(0, 1), draw.Vector(0, 1), draw.Chance(0.5)};
  }
  d.next_id = draw.Int(-5, 100000);
  const int entities = draw.Int(0, options.max_entities);
  for (int i = 0; i < entities; ++i) {
    // With unit_rotations set, the right-hand side is not evaluated and draws nothing, so the same
    // seed gives different entities under the two settings. Otherwise the choice is made once for
    // each entity and holds for all its transforms.
    d.entities.push_back(RandomEntity(draw, options.unit_rotations || draw.Chance(0.5)));
  }
  if (draw.Chance(0.4)) d.extra["x_future"] = {{"list", {1, 2.5, "three"}}, {"flag", true}};
  return d;
}

// Takes the document by value, so the caller's original stays as it was for writing. The entities
// keep their order, duplicates included.
CompositionDocument AsReadBack(CompositionDocument document) {
  std::stable_sort(document.shots.begin(), document.shots.end(), [](const Shot& a, const Shot& b) {
    return a.start < b.start;
  });
  for (Entity& e : document.entities) {
    Normalise(e.transform);
    if (e.animation) {
      for (ClipInstance& clip : *e.animation) {
        if (clip.offset) Normalise(*clip.offset);
      }
    }
    if (e.prop && e.prop->shape == PrimitiveShape::kMesh) e.prop->size = Eigen::Vector3d::Ones();
    EntityKeys& k = e.keys;
    for (TransformKey& key : k.transform) Normalise(key.v);
    SortByTime(k.transform);
    SortByTime(k.focal_mm);
    SortByTime(k.visible);
    SortByTime(k.intensity);
    SortByTime(k.aim);
    SortByTime(k.pan_deg);
    SortByTime(k.tilt_deg);
    if (k.transform.empty()) {
      k.timing = PathTiming();
    } else {
      // An ease of -2 becomes 0, while 1.5 stays; values above 1 are not cut.
      k.timing.ease_in = std::max(k.timing.ease_in, 0.0);
      k.timing.ease_out = std::max(k.timing.ease_out, 0.0);
    }
  }
  return document;
}

}  // namespace quorvel::testing
