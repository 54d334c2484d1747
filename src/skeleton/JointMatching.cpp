/*
 * Guesses a rig's joint map in two stages. Each joint name is first cut into tokens, reduced to a
 * key and a side, and looked up in word tables to get a class. A matcher then walks the hierarchy
 * once per rig: it fixes the hips, searches neck, head and limbs below them, and derives the spine
 * and a missing neck from parent chains. The later steps read the joint indices that the earlier
 * ones stored, so the order of the steps in Run matters.
 */
#include "skeleton/JointMatching.h"

#include "skeleton/JointNames.h"
#include "skeleton/JointTree.h"

#include <array>
#include <vector>

namespace quorvel {
namespace {

// Character classes of the "C" locale, written out so that no locale setting changes them.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsUpper(c) || IsLower(c) || IsDigit(c); }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsOneOf(std::string_view token, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (token == w) return true;
  }
  return false;
}

bool Contains(std::string_view key, std::string_view word) {
  return key.find(word) != std::string_view::npos;
}

// Words that mark helper joints (twist, IK, props, face and cloth): such joints play no
// canonical joint, whatever else their names say.
constexpr std::array<std::string_view, 29> kExcludedWords = {
    "twist",      "roll",  "ik",     "pole", "target", "ctrl",   "control", "helper",
    "corrective", "share", "adjust", "sub",  "attach", "weapon", "prop",    "metacarpal",
    "carpal",     "palm",  "bend",   "eye",  "jaw",    "tongue", "teeth",   "breast",
    "hair",       "skirt", "cloth",  "tail", "wing"};

// How a body word's class relates to a side in the name.
enum class SideRule { MustBeNone, Required };

// One table row: a complete key, the class it stands for with and without an end token, and
// whether the name must carry a side.
struct BodyWord {
  std::string_view key;
  JointClass joint_class;
  JointClass end_class;  // the class when the name has an end token
  SideRule side_rule;
};

// A key must equal an entry in full, so the order of rows does not matter. "LeftToe_End" becomes
// key "toe" with the end flag and takes the end class, ToeEnd. Joined spellings such as "toeend"
// need their own rows, because an all-lower-case name is not split and its end word stays in the
// key.
constexpr BodyWord kBodyWords[] = {
    {"hips", JointClass::Hips, JointClass::Hips, SideRule::MustBeNone},
    {"pelvis", JointClass::Hips, JointClass::Hips, SideRule::MustBeNone},
    {"neck", JointClass::Neck, JointClass::Neck, SideRule::MustBeNone},
    {"head", JointClass::Head, JointClass::HeadTop, SideRule::MustBeNone},
    {"headtop", JointClass::HeadTop, JointClass::HeadTop, SideRule::MustBeNone},
    {"headend", JointClass::HeadTop, JointClass::HeadTop, SideRule::MustBeNone},
    {"headtopend", JointClass::HeadTop, JointClass::HeadTop, SideRule::MustBeNone},
    {"clav", JointClass::Shoulder, JointClass::Shoulder, SideRule::Required},
    {"collar", JointClass::Shoulder, JointClass::Shoulder, SideRule::Required},
    {"shoulder", JointClass::Shoulder, JointClass::Shoulder, SideRule::Required},
    {"clavicle", JointClass::Shoulder, JointClass::Shoulder, SideRule::Required},
    {"collarbone", JointClass::Shoulder, JointClass::Shoulder, SideRule::Required},
    {"arm", JointClass::UpperArm, JointClass::UpperArm, SideRule::Required},
    {"upperarm", JointClass::UpperArm, JointClass::UpperArm, SideRule::Required},
    {"uparm", JointClass::UpperArm, JointClass::UpperArm, SideRule::Required},
    {"forearm", JointClass::ForeArm, JointClass::ForeArm, SideRule::Required},
    {"lowerarm", JointClass::ForeArm, JointClass::ForeArm, SideRule::Required},
    {"elbow", JointClass::ForeArm, JointClass::ForeArm, SideRule::Required},
    {"loarm", JointClass::ForeArm, JointClass::ForeArm, SideRule::Required},
    {"hand", JointClass::Hand, JointClass::Hand, SideRule::Required},
    {"wrist", JointClass::Hand, JointClass::Hand, SideRule::Required},
    {"upleg", JointClass::UpperLeg, JointClass::UpperLeg, SideRule::Required},
    {"thigh", JointClass::UpperLeg, JointClass::UpperLeg, SideRule::Required},
    {"upperleg", JointClass::UpperLeg, JointClass::UpperLeg, SideRule::Required},
    {"leg", JointClass::Leg, JointClass::Leg, SideRule::Required},
    {"calf", JointClass::LowerLeg, JointClass::LowerLeg, SideRule::Required},
    {"shin", JointClass::LowerLeg, JointClass::LowerLeg, SideRule::Required},
    {"lowerleg", JointClass::LowerLeg, JointClass::LowerLeg, SideRule::Required},
    {"knee", JointClass::LowerLeg, JointClass::LowerLeg, SideRule::Required},
    {"loleg", JointClass::LowerLeg, JointClass::LowerLeg, SideRule::Required},
    {"foot", JointClass::Foot, JointClass::Foot, SideRule::Required},
    {"ankle", JointClass::Foot, JointClass::Foot, SideRule::Required},
    {"toe", JointClass::ToeBase, JointClass::ToeEnd, SideRule::Required},
    {"toes", JointClass::ToeBase, JointClass::ToeEnd, SideRule::Required},
    {"ball", JointClass::ToeBase, JointClass::ToeEnd, SideRule::Required},
    {"toebase", JointClass::ToeBase, JointClass::ToeEnd, SideRule::Required},
    {"toeend", JointClass::ToeEnd, JointClass::ToeEnd, SideRule::Required},
    {"toetop", JointClass::ToeEnd, JointClass::ToeEnd, SideRule::Required},
};

// Looks for the finger word anywhere in the key, so "handthumb" from "LeftHandThumb1" gives 0. The
// result is also the index into kFingerNames, so the two orders must agree.
int FingerOfKey(std::string_view key) {
  if (Contains(key, "thumb")) return 0;
  if (Contains(key, "index")) return 1;
  if (Contains(key, "middle")) return 2;
  if (Contains(key, "ring")) return 3;
  if (Contains(key, "pinky")) return 4;
  // Short keys could hold these words only by accident.
  if (key.size() >= 6 && (Contains(key, "little") || Contains(key, "pinkie"))) return 4;
  return -1;
}

// Empty tokens are dropped here, which lets callers read a token's first character. The clear puts
// the moved-from string back into a known empty state for the next token.
void EndToken(std::string& token, std::vector<std::string>& tokens) {
  if (!token.empty()) tokens.push_back(std::move(token));
  token.clear();
}

// Splits without losing letters or digits; other characters, including non-ASCII bytes, only
// separate. "LeftUpLeg" gives left, up, leg, and "Spine1" gives spine, 1.
std::vector<std::string> SplitTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!IsAlnum(ch)) {
      EndToken(token, tokens);
      continue;
    }
    if (!token.empty()) {
      // A token that is not empty means the previous character was a letter or digit of the same
      // token, so i is at least 1 here.
      const char prev = text[i - 1];
      const bool lower_to_upper = IsUpper(ch) && IsLower(prev);
      // Splits before the last capital of a run when a lower-case letter follows: "LArm" gives l,
      // arm, so the side letter is not swallowed by the body word. A run with no lower-case letter
      // after it, as in "IK", stays whole.
      const bool acronym_end =
          IsUpper(ch) && IsUpper(prev) && i + 1 < text.size() && IsLower(text[i + 1]);
      const bool digit_change = IsDigit(prev) != IsDigit(ch);
      if (lower_to_upper || acronym_end || digit_change) EndToken(token, tokens);
    }
    token.push_back(ToLower(ch));
  }
  EndToken(token, tokens);
  return tokens;
}

// Chooses the shallowest joint that satisfies `accept`; the lowest index among equals.
template <typename Accept>
int Choose(const JointTree& tree, Accept accept) {
  int best = -1;
  const std::vector<int>& depth = tree.Depth();
  for (int i = 0; i < static_cast<int>(depth.size()); ++i) {
    if (!accept(i)) continue;
    // The strict comparison keeps the earlier joint on equal depth, which makes the choice depend
    // only on joint order.
    if (best < 0 || depth[static_cast<std::size_t>(i)] < depth[static_cast<std::size_t>(best)]) {
      best = i;
    }
  }
  return best;
}

// The only child of `joint` when it has exactly one and that child is a leaf; else -1.
int OnlyLeafChild(const JointTree& tree, int joint) {
  const auto& children = tree.Children();
  const std::vector<int>& below = children[static_cast<std::size_t>(joint)];
  if (below.size() != 1) return -1;
  const int child = below.front();
  return children[static_cast<std::size_t>(child)].empty() ? child : -1;
}

// Holds the state of one guess: the classes by joint index, the map being built and the anchor
// joints found so far, each -1 until found. It refers to the skeleton without owning it, so the
// skeleton must outlive it.
class Matcher {
 public:
  explicit Matcher(const Skeleton& skeleton) : skeleton_(skeleton), tree_(skeleton) {
    classes_.reserve(skeleton.JointCount());
    for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
      classes_.push_back(ClassifyJointName(skeleton.JointAt(i).name));
    }
  }

  // Call once per Matcher, since the finished map is moved out. Both MatchSide calls need hips_,
  // and MatchSpine and MatchNeckFromHierarchy need the left_shoulder_ that the left call stores.
  ResolvedJointMap Run() {
    hips_ = Choose(tree_, [&](int i) { return Class(i) == JointClass::Hips; });
    if (hips_ < 0) return {};
    Put("Hips", hips_);
    neck_ = ChooseBelow(JointClass::Neck, JointSide::None, hips_, /*any_side=*/true);
    Put("Neck", neck_);
    // The neck is the tighter anchor when there is one; otherwise any head below the hips
    // qualifies.
    head_ = ChooseBelow(JointClass::Head, JointSide::None, neck_ >= 0 ? neck_ : hips_, true);
    Put("Head", head_);
    if (head_ >= 0) MatchHeadEnd();
    MatchSide(JointSide::Left, "Left");
    MatchSide(JointSide::Right, "Right");
    MatchSpine();
    MatchNeckFromHierarchy();
    return std::move(map_);
  }

 private:
  JointClass Class(int i) const { return classes_[static_cast<std::size_t>(i)].joint_class; }
  const JointClassification& Info(int i) const { return classes_[static_cast<std::size_t>(i)]; }
  int Parent(int i) const { return skeleton_.JointAt(static_cast<std::size_t>(i)).parent; }

  // Considers only joints strictly below the anchor, so the anchor cannot be chosen itself. An
  // anchor of -1 matches nothing, because no parent chain contains it.
  int ChooseBelow(JointClass joint_class, JointSide side, int anchor, bool any_side = false) {
    return Choose(tree_, [&](int i) {
      return Class(i) == joint_class && (any_side || Info(i).side == side) &&
             tree_.IsDescendant(i, anchor);
    });
  }

  // Each canonical key is written at most once; the first write stands.
  void Put(const std::string& key, int joint) {
    // A joint of -1 leaves the key out of the map, so callers can pass a failed search straight
    // on.
    if (joint >= 0) map_.emplace(key, skeleton_.JointAt(static_cast<std::size_t>(joint)).name);
  }

  void MatchHeadEnd() {
    int top = ChooseBelow(JointClass::HeadTop, JointSide::None, head_, true);
    if (top < 0) {
      // Without a joint named as the head top, a lone leaf below the head serves, provided its
      // name was not read as some other body part.
      const int child = OnlyLeafChild(tree_, head_);
      if (child >= 0 && Class(child) == JointClass::None) top = child;
    }
    Put("HeadTop_End", top);
  }

  // Collects arm and leg as chains of four, from the trunk outwards, and repairs both before
  // writing keys. Missing entries stay -1 and are simply not written.
  void MatchSide(JointSide side, const std::string& s) {
    std::array<int, 4> arm = {ChooseBelow(JointClass::Shoulder, side, hips_),
                              ChooseBelow(JointClass::UpperArm, side, hips_),
                              ChooseBelow(JointClass::ForeArm, side, hips_),
                              ChooseBelow(JointClass::Hand, side, hips_)};
    const int u = ChooseBelow(JointClass::UpperLeg, side, hips_);
    const int g = ChooseBelow(JointClass::Leg, side, hips_);
    const int w = ChooseBelow(JointClass::LowerLeg, side, hips_);
    const int foot = ChooseBelow(JointClass::Foot, side, hips_);
    const int toe = ChooseBelow(JointClass::ToeBase, side, foot >= 0 ? foot : hips_);
    // Places the ambiguous "leg" by what else the side has. With "UpLeg" and "Leg" it is the lower
    // leg; with "Leg" and "Calf" it is the upper leg; with "Thigh", "Leg" and "Calf" it is not
    // used directly. Alone it counts as the upper leg, and the lower leg stays missing unless the
    // gap can be filled.
    std::array<int, 4> leg = {u >= 0 ? u : g, w >= 0 ? w : (u >= 0 ? g : -1), foot, toe};
    // Must run before the Put calls, as a key is written only from the repaired chain. If
    // shoulder, upper arm and hand are known and exactly one joint lies between upper arm and
    // hand, that joint becomes the forearm whatever its name.
    tree_.FillChainGaps(arm);
    tree_.FillChainGaps(leg);

    Put(s + "Shoulder", arm[0]);
    Put(s + "Arm", arm[1]);
    Put(s + "ForeArm", arm[2]);
    Put(s + "Hand", arm[3]);
    Put(s + "UpLeg", leg[0]);
    Put(s + "Leg", leg[1]);
    Put(s + "Foot", leg[2]);
    Put(s + "ToeBase", leg[3]);
    if (leg[3] >= 0) {
      int toe_end = ChooseBelow(JointClass::ToeEnd, side, leg[3]);
      if (toe_end < 0) toe_end = OnlyLeafChild(tree_, leg[3]);
      Put(s + "Toe_End", toe_end);
    }
    if (arm[3] >= 0) MatchFingers(arm[3], s);
    // Stored after the gap filling, so a shoulder found by name is enough for the chest lookup;
    // the right side is not used for this.
    if (side == JointSide::Left) left_shoulder_ = arm[0];
  }

  // Starts each finger at its shallowest joint below the hand and follows it down for at most
  // kFingerSegments joints, numbering from 1, as in "LeftHandIndex1".
  void MatchFingers(int hand, const std::string& s) {
    for (int f = 0; f < static_cast<int>(kFingerNames.size()); ++f) {
      const auto is_finger = [&](int i) {
        return Class(i) == JointClass::Finger && Info(i).finger == f;
      };
      // The side of a finger joint is not tested: being below the hand is enough.
      int current =
          Choose(tree_, [&](int i) { return is_finger(i) && tree_.IsDescendant(i, hand); });
      const std::string base = s + "Hand" + std::string(kFingerNames[static_cast<std::size_t>(f)]);
      for (int k = 1; k <= kFingerSegments && current >= 0; ++k) {
        Put(base + static_cast<char>('0' + k), current);
        const std::vector<int>& below = tree_.Children()[static_cast<std::size_t>(current)];
        int next = -1;
        // An only child continues the finger whatever its name says, so an unlabelled tip still
        // gets a segment. At a fork, just a child read as the same finger may continue it, and the
        // chain ends if there is none.
        if (below.size() == 1) {
          next = below.front();
        } else {
          for (const int c : below) {
            if (is_finger(c)) {
              next = c;
              break;
            }
          }
        }
        current = next;
      }
    }
  }

  // Spine joints are found by the hierarchy, never by name.
  void MatchSpine() {
    // The top of the spine is the neck or, without one, the parent of the left shoulder. If that
    // is missing, is the hips or does not lie below them, no spine key is written.
    int top = neck_;
    if (top < 0 && left_shoulder_ >= 0) top = Parent(left_shoulder_);
    if (top < 0 || top == hips_ || !tree_.IsDescendant(top, hips_)) return;
    std::vector<int> path = tree_.PathBetween(hips_, top);
    if (neck_ < 0) path.push_back(top);  // without a neck the chest itself is the top spine
    const std::size_t n = path.size();
    if (n == 0) return;
    // Spreads the path over three keys. One joint gives Spine alone, two give Spine and Spine2,
    // and four give Spine from path[0], Spine1 from path[1] ((4 - 1) / 2) and Spine2 from path[3].
    // Longer paths leave the other joints unmapped.
    Put("Spine", path[0]);
    if (n == 2) Put("Spine2", path[1]);
    if (n >= 3) {
      Put("Spine1", path[(n - 1) / 2]);
      Put("Spine2", path[n - 1]);
    }
  }

  void MatchNeckFromHierarchy() {
    if (neck_ >= 0 || head_ < 0 || left_shoulder_ < 0) return;
    const int chest = Parent(left_shoulder_);
    if (chest < 0 || chest == head_ || !tree_.IsDescendant(head_, chest)) return;
    const std::vector<int> path = tree_.PathBetween(chest, head_);
    // Of several joints between chest and head, the one nearest the chest becomes the neck; if the
    // head hangs directly from the chest, there is none to take.
    if (!path.empty()) Put("Neck", path.front());
  }

  const Skeleton& skeleton_;
  JointTree tree_;
  std::vector<JointClassification> classes_;
  ResolvedJointMap map_;
  int hips_ = -1;
  int neck_ = -1;
  int head_ = -1;
  int left_shoulder_ = -1;
};

}  // namespace

// Works token by token, so "mixamorig:LeftForeArm" loses its prefix and becomes key "forearm",
// side Left, and "Bip01 L Calf" becomes key "calf", side Left. A side word glued to lower-case
// text, as in "leftarm", stays in the key and sets no side.
NormalizedJointName NormalizeJointName(std::string_view name) {
  const std::size_t cut = name.find_last_of(":|");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  NormalizedJointName result;
  for (const std::string& token : SplitTokens(name)) {
    if (IsOneOf(token, {"l", "left"})) {
      result.side = JointSide::Left;
    } else if (IsOneOf(token, {"r", "right"})) {
      result.side = JointSide::Right;
    } else if (IsOneOf(token, {"end", "nub", "tip", "leaf"})) {
      result.end = true;
    } else if (IsDigit(token.front()) || IsOneOf(token,
                                                 {"c",
                                                  "j",
                                                  "cc",
                                                  "sk",
                                                  "bip",
                                                  "def",
                                                  "org",
                                                  "jnt",
                                                  "base",
                                                  "bone",
                                                  "joint",
                                                  "valve",
                                                  "biped",
                                                  "mixamorig"})) {
      // Numbering and rig-tool words say nothing about the body part.
    } else {
      result.key += token;
    }
  }
  return result;
}

JointClassification ClassifyJointName(std::string_view name) {
  const NormalizedJointName n = NormalizeJointName(name);
  // Runs before the other tests, so that "LeftForeArmTwist" (key "forearmtwist") is rejected. The
  // search covers the joined key, so a word split over two tokens is found too.
  for (const std::string_view word : kExcludedWords) {
    if (Contains(n.key, word)) return {};
  }
  const int finger = FingerOfKey(n.key);
  // Must precede the body table, whose full-key match would not accept finger keys such as
  // "handindex".
  if (finger >= 0) return {JointClass::Finger, n.side, finger};
  if (n.key == "hip") {
    // A bare hip is the pelvis; a hip with a side is a thigh.
    return n.side == JointSide::None ? JointClassification{JointClass::Hips, JointSide::None, -1}
                                     : JointClassification{JointClass::UpperLeg, n.side, -1};
  }
  for (const BodyWord& word : kBodyWords) {
    if (n.key != word.key) continue;
    const bool has_side = n.side != JointSide::None;
    // A side that is missing where required, or present where barred, leaves the joint
    // unclassified: "Arm" and "LeftNeck" both give None.
    if (has_side != (word.side_rule == SideRule::Required)) return {};
    return {n.end ? word.end_class : word.joint_class, n.side, -1};
  }
  return {};
}

ResolvedJointMap GuessJointMap(const Skeleton& skeleton) { return Matcher(skeleton).Run(); }

}  // namespace quorvel
