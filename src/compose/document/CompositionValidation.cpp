/*
 * Turns a document into a forest of entities, collects a worded problem for each broken rule and
 * derives the evaluation plan. The graph takes in the entities first, then the parent check fills
 * in its links and cuts the cycles; only after that can the breadth-first walk reach every member.
 * The aim rules follow that walk, since they need parents before children, while the part and key
 * rules go in document order. The graph holds pointers and views into the document, so the
 * document must stay unchanged until the check returns.
 */
#include "compose/document/CompositionValidation.h"

#include "compose/document/NonFiniteNumbers.h"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvel {
namespace {

// No member has a negative index, so the same value serves for an unknown id, for a root's parent
// and for "nothing above it aims".
constexpr int kNone = -1;

// The document as the rules see it: the taking-part entities (first of each id) by index, each
// with the index of the parent it hangs from.
class Graph {
 public:
  // Index in `members` of the taking-part entity with this id, or kNone.
  int Find(const std::string& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? kNone : it->second;
  }
  // Adds the entity unless its id is taken; whether it was added.
  bool Add(const Entity& entity) {
    // The size before the push is the index the entity is about to get. With ids a, b, a the first
    // two become 0 and 1; the third emplace finds a taken, changes nothing and the entity stays
    // out of the graph.
    if (!index_.emplace(entity.id, static_cast<int>(members.size())).second) return false;
    members.push_back(&entity);
    parent.push_back(kNone);
    return true;
  }

  // Borrowed from the document. `members` and `parent` grow together in Add, so one index fits
  // both.
  std::vector<const Entity*> members;
  std::vector<int> parent;

 private:
  // The keys are views of the entities' own id strings, so a lookup copies no text, but the
  // entities may not move or be renamed while the graph lives.
  std::unordered_map<std::string_view, int> index_;
};

// Marks every member whose parents come back to it. A member has one parent at most, so the
// walk from each unvisited member either meets a member seen before (whose fate is known, or
// which lies on this walk and closes a cycle) or ends at a root: every member is walked once.
std::vector<bool> MembersOnCycles(const std::vector<int>& parent) {
  // kOnWalk marks the current walk alone. Meeting such a member means a new cycle, while kDone
  // means that an earlier walk has already settled it.
  enum State : unsigned char { kUnseen, kOnWalk, kDone };
  const std::size_t n = parent.size();
  std::vector<State> state(n, kUnseen);
  std::vector<bool> on_cycle(n, false);
  std::vector<int> walk;
  for (std::size_t start = 0; start < n; ++start) {
    walk.clear();
    int at = static_cast<int>(start);
    while (at != kNone && state[at] == kUnseen) {
      state[at] = kOnWalk;
      walk.push_back(at);
      at = parent[at];
    }
    // With parents {1, 2, 1} the walk from 0 is 0, 1, 2 and stops at 1. Going back from the end
    // marks 2 and 1 and breaks there, so 0, which merely leads into the cycle, stays unmarked.
    if (at != kNone && state[at] == kOnWalk) {
      // The walk closed on itself: from `at` to its end is one cycle.
      for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
        on_cycle[*it] = true;
        if (*it == at) break;
      }
    }
    // Without this a later walk that runs into these members would take them for its own and
    // report a cycle that is not there.
    for (int member : walk) state[member] = kDone;
  }
  return on_cycle;
}

bool HasAimPart(const Entity& entity) { return entity.aim.has_value(); }

// "Not above 0" and "below 0" as plain comparisons: a NaN passes them.
bool NotAbove0(double value) { return value <= 0.0; }

// Fills graph.parent. An entity whose parent is not found keeps kNone and is evaluated as a root.
void CheckParents(Graph& graph, CompositionCheck& check) {
  for (std::size_t i = 0; i < graph.members.size(); ++i) {
    const Entity& entity = *graph.members[i];
    if (!entity.parent) continue;
    const std::string& parent_id = entity.parent->entity;
    const int parent = graph.Find(parent_id);
    if (parent == kNone) {
      check.AddProblem(entity.id, "its parent " + parent_id + " is not in the composition");
      continue;
    }
    // A joint on something that is no character is reported, yet the link below is still made: the
    // entity goes on hanging from that parent.
    if (!entity.parent->joint.empty() && !graph.members[parent]->character) {
      check.AddProblem(entity.id,
                       "it hangs from a joint of " + parent_id + ", which has no character");
    }
    graph.parent[i] = parent;
  }
  // Needs every link in place, so it cannot be merged into the loop above, where later entities
  // have no parent yet.
  const std::vector<bool> on_cycle = MembersOnCycles(graph.parent);
  for (std::size_t i = 0; i < graph.members.size(); ++i) {
    if (!on_cycle[i]) continue;
    check.AddProblem(graph.members[i]->id, "its parents come back to it");
    // Every member of the cycle becomes a root, not just one of them. If a and b hang from each
    // other and c hangs from a, then a and b are cut loose and c keeps its parent.
    graph.parent[i] = kNone;
  }
}

// Breadth first from the roots, children in document order; answers the members in evaluation
// order and fills each member's accumulated static scale.
std::vector<int> EvaluationOrder(const Graph& graph, std::vector<Eigen::Vector3d>& scale) {
  const std::size_t n = graph.members.size();
  std::vector<std::vector<int>> children(n);
  // Serves as result and as queue at once: the loop below reads it from the front while children
  // are appended at its end. A cycle left in the graph would never be queued and its members would
  // be lost from the plan.
  std::vector<int> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (graph.parent[i] == kNone) {
      order.push_back(static_cast<int>(i));
    } else {
      children[graph.parent[i]].push_back(static_cast<int>(i));
    }
  }
  scale.assign(n, Eigen::Vector3d::Ones());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const int member = order[at];
    const int parent = graph.parent[member];
    const Eigen::Vector3d& own = graph.members[member]->transform.s;
    // The parent's entry is final here because the parent was queued earlier. The product is taken
    // per axis: 0.5, 1, 1 under a parent of 2, 2, 2 gives 1, 2, 2.
    scale[member] = parent == kNone ? own : Eigen::Vector3d(own.cwiseProduct(scale[parent]));
    for (int child : children[member]) order.push_back(child);
  }
  return order;
}

// The first target rule that fails, or an empty message. `aimer` is, per member, the nearest
// entity at or above it that has an aim part.
std::string TargetProblem(const Graph& graph,
                          const std::vector<int>& aimer,
                          int self,
                          const AimTarget& target) {
  const int at = graph.Find(target.entity);
  if (at == kNone) return "it aims at " + target.entity + ", which is not in the composition";
  if (!target.joint.empty() && !graph.members[at]->character) {
    return "it aims at a joint of " + target.entity + ", which has no character";
  }
  // The target itself counts as well as what it hangs from, so aiming straight at another entity
  // with an aim part is refused too. No aim then depends on the result of another.
  const int aiming = aimer[at];
  if (aiming == kNone) return std::string();
  if (aiming == self) return "it aims at itself or at what hangs from it";
  return "it aims at what hangs from " + graph.members[aiming]->id + ", which aims too";
}

void CheckAims(const Graph& graph, const std::vector<int>& order, CompositionCheck& check) {
  // Parents come first in `order`, so each member's nearest aiming entity follows from its
  // parent's.
  std::vector<int> aimer(graph.members.size(), kNone);
  for (int member : order) {
    const int parent = graph.parent[member];
    // An aim part counts here whether or not it passes the rules below, so a target under a
    // rejected aim is still refused.
    aimer[member] = HasAimPart(*graph.members[member]) ? member
                    : parent == kNone                  ? kNone
                                                       : aimer[parent];
  }
  for (int member : order) {
    const Entity& entity = *graph.members[member];
    bool applied = false;
    if (entity.aim) {
      if (!entity.camera && !entity.light) {
        check.AddProblem(entity.id, "only a camera or a light can aim");
      } else {
        std::string problem = TargetProblem(graph, aimer, member, entity.aim->target);
        // The fixed target is tested even when aim keys exist, then the keys in order up to the
        // first fault, so an entity gets one target problem at most.
        for (std::size_t k = 0; problem.empty() && k < entity.keys.aim.size(); ++k) {
          problem = TargetProblem(graph, aimer, member, entity.keys.aim[k].v);
        }
        // The test below is negated so that a NaN is refused along with negative values; infinity
        // passes the comparison and needs its own test.
        const double smoothing = entity.aim->smoothing;
        if (!problem.empty()) {
          check.AddProblem(entity.id, std::move(problem));
        } else if (!(smoothing >= 0.0) || std::isinf(smoothing)) {
          check.AddProblem(entity.id, "its aim's smoothing is below 0");
        } else {
          applied = true;
        }
      }
    }
    // Pushed once per member, refused or without an aim part alike, which keeps `aims` in step
    // with `order`.
    check.aims.push_back(applied);
  }
}

// The caller must have made sure that the entity has an animation.
void CheckClips(const Entity& entity, CompositionCheck& check) {
  std::vector<std::string_view> seen;
  for (const ClipInstance& clip : *entity.animation) {
    bool met = false;
    // Each repetition is reported: three clips with one id give two problems.
    for (std::string_view id : seen) met = met || id == clip.id;
    if (met) {
      check.AddProblem(entity.id, "two of its clips are " + clip.id);
    } else {
      seen.push_back(clip.id);
    }
    if (clip.source.id.empty()) check.AddProblem(entity.id, "clip " + clip.id + " names no source");
    // Equal ends count as well: a clip from 2 to 2 has no length.
    if (clip.in >= clip.out) {
      check.AddProblem(entity.id, "clip " + clip.id + " ends before it starts");
    }
    if (NotAbove0(clip.speed)) {
      check.AddProblem(entity.id, "clip " + clip.id + " plays at a speed not above 0");
    }
  }
}

void CheckParts(const Entity& entity, const Eigen::Vector3d& scale, CompositionCheck& check) {
  const std::string& id = entity.id;
  const Eigen::Vector3d& s = entity.transform.s;
  if (NotAbove0(s.x()) || NotAbove0(s.y()) || NotAbove0(s.z())) {
    check.AddProblem(id, "its scale is not above 0");
  }
  if (entity.animation && !entity.character) {
    check.AddProblem(id, "it has an animation but no character");
  }
  if (entity.camera && entity.character) check.AddProblem(id, "a camera cannot be a character too");
  // Compares the accumulated scale, not the entity's own: 0.5 under a parent of 2 passes, 1 under
  // a parent of 1.5 does not. The tolerance absorbs the rounding of such products.
  if (entity.character && ((scale.array() - 1.0).abs() > 1e-9).any()) {
    check.AddProblem(id, "a character is not scaled: pick a character of the size instead");
  }
  if (const auto& camera = entity.camera) {
    if (NotAbove0(camera->focal_mm) || NotAbove0(camera->sensor_mm.x()) ||
        NotAbove0(camera->sensor_mm.y()) || NotAbove0(camera->near) ||
        camera->near >= camera->far) {
      check.AddProblem(id, "its camera's lens, sensor or range is not a real one");
    }
  }
  if (entity.prop && (entity.character || entity.camera || entity.light)) {
    check.AddProblem(id, "a prop cannot be a character, a camera or a light too");
  }
  if (entity.light && (entity.character || entity.camera)) {
    check.AddProblem(id, "a light cannot be a character or a camera too");
  }
  if (const auto& light = entity.light) {
    // An intensity of 0 is accepted, a range of 0 is not.
    if (light->intensity < 0.0 || NotAbove0(light->range)) {
      check.AddProblem(id, "its light's intensity or range is not a real one");
    }
  }
  if (entity.animation) CheckClips(entity, check);
}

void CheckKeys(const Entity& entity, CompositionCheck& check) {
  const std::string& id = entity.id;
  const EntityKeys& keys = entity.keys;
  if (!keys.focal_mm.empty() && !entity.camera) {
    check.AddProblem(id, "it keys a lens but has no camera");
  }
  if ((!keys.pan_deg.empty() || !keys.tilt_deg.empty()) && !entity.camera) {
    check.AddProblem(id, "it keys a camera's pan or tilt but has no camera");
  }
  if (!keys.intensity.empty() && !entity.light) {
    check.AddProblem(id, "it keys a light's intensity but has no light");
  }
  // The values are checked even when the part they drive is absent, so a key track can give both
  // kinds of problem.
  for (const ScalarKey& key : keys.intensity) {
    if (key.v < 0.0) check.AddProblem(id, "a key of its light's intensity is below 0");
  }
  for (const ScalarKey& key : keys.focal_mm) {
    if (NotAbove0(key.v)) check.AddProblem(id, "a key of its lens is not a real one");
  }
  for (const TransformKey& key : keys.transform) {
    const Eigen::Vector3d& s = key.v.s;
    if (NotAbove0(s.x()) || NotAbove0(s.y()) || NotAbove0(s.z())) {
      check.AddProblem(id, "a key of its transform has a scale not above 0");
    }
  }
  // The file writes such a number as null, which does not read back: saving it fails.
  if (NonFiniteInEntity(entity)) check.AddProblem(id, "it holds a number that is not finite");
}

void CheckComposition(const CompositionDocument& document,
                      const Graph& graph,
                      CompositionCheck& check) {
  // Looks ids up in the graph, so the first entity of an id decides: a camera that repeats the id
  // of an earlier prop does not count.
  const auto is_camera = [&graph](const std::string& id) {
    const int at = graph.Find(id);
    return at != kNone && graph.members[at]->camera.has_value();
  };
  for (const Shot& shot : document.shots) {
    if (!is_camera(shot.camera)) {
      check.AddProblem("", "a shot is seen through " + shot.camera + ", which is not a camera");
    }
  }
  // An empty id means that no active camera is chosen, which is no problem.
  if (!document.active_camera.empty() && !is_camera(document.active_camera)) {
    check.AddProblem(
        "", "the active camera " + document.active_camera + " is not a camera of the composition");
  }
  if (NotAbove0(document.fps)) check.AddProblem("", "its frame rate is not above 0");
  if (NotAbove0(document.aspect)) check.AddProblem("", "its aspect is not above 0");
  if (document.range_start >= document.range_end) {
    check.AddProblem("", "its range ends before it starts");
  }
  if (NonFiniteInDocument(document)) check.AddProblem("", "it holds a number that is not finite");
}

}  // namespace

void CompositionCheck::AddProblem(std::string entity, std::string message) {
  problems.push_back(CompositionProblem{std::move(entity), std::move(message)});
}

CompositionCheck ValidateComposition(const CompositionDocument& document) {
  CompositionCheck check;
  Graph graph;
  for (const Entity& entity : document.entities) {
    // A repeated id is reported here and nowhere else: the later entity gets no place in the plan
    // and none of its parts or keys are checked.
    if (!graph.Add(entity)) check.AddProblem(entity.id, "another entity has the id " + entity.id);
  }
  CheckParents(graph, check);

  std::vector<Eigen::Vector3d> scale;
  const std::vector<int> order = EvaluationOrder(graph, scale);
  check.order.reserve(order.size());
  check.parents.reserve(order.size());
  for (int member : order) {
    const Entity& entity = *graph.members[member];
    check.order.push_back(entity.id);
    const int parent = graph.parent[member];
    // The graph decides whether there is a parent, so a link that was dropped comes out empty even
    // though the entity still names one.
    check.parents.push_back(parent == kNone ? std::nullopt : entity.parent);
  }
  CheckAims(graph, order, check);

  // `scale` is indexed by member, not by place in `order`.
  for (std::size_t i = 0; i < graph.members.size(); ++i) {
    CheckParts(*graph.members[i], scale[i], check);
  }
  for (const Entity* entity : graph.members) CheckKeys(*entity, check);
  CheckComposition(document, graph, check);
  return check;
}

}  // namespace quorvel
