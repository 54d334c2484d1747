// What the composition controller publishes: the state the composition windows and the compose
// session read each frame, and the frames it evaluated for a render request.
//
// Thread safety: plain values, published by the composition controller as pointers to
// constants and never changed afterwards. A published pose is read on copies: the globals of a
// SkeletonPose fill caches when asked.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/CompositionValidation.h"
#include "compose/evaluation/ResolvedComposition.h"
#include "compose/evaluation/ScenePose.h"
#include "pipeline/records/ActorRenderView.h"
#include "pipeline/records/BackdropRenderView.h"
#include "pipeline/records/LightRenderView.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// What cannot be shown of one entity: its own note and its clips' notes by clip id.
struct EntityNotes {
  std::string note;
  std::map<std::string, std::string> clips;
};

struct CompositionState {
  // The document this state was evaluated from; null when no composition is open.
  std::shared_ptr<const CompositionDocument> document;
  // The document evaluated at `time`; null without a document.
  std::shared_ptr<const ScenePose> pose;
  // The playhead, seconds.
  double time = 0.0;
  bool playing = false;
  bool loop = true;
  // What validation found in the document.
  std::vector<CompositionProblem> problems;
  // Per entity id, only for entities with a note or a clip note.
  std::map<std::string, EntityNotes> notes;
  // Per entity id and clip id, the seconds each playable clip's animation covers.
  std::map<std::string, std::map<std::string, ClipSpan>> clip_spans;
};

// The render views of one evaluated scene.
struct CompositionRenderViews {
  std::shared_ptr<const std::vector<ActorRenderView>> actors;
  std::shared_ptr<const std::vector<LightRenderView>> lights;
  std::shared_ptr<const BackdropRenderView> backdrop;
};

struct CompositionRenderFrame {
  double time = 0.0;
  std::shared_ptr<const ScenePose> pose;
  std::shared_ptr<const std::vector<ActorRenderView>> actors;
  std::shared_ptr<const std::vector<LightRenderView>> lights;
  std::shared_ptr<const BackdropRenderView> backdrop;
};

// The answer to a render request: no frames when nothing could be evaluated.
struct CompositionRenderFrames {
  std::uint64_t request_id = 0;
  std::vector<CompositionRenderFrame> frames;
};

}  // namespace quorvel
