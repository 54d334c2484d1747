// Takes of known truth for the offline solves: an actor of the synthetic studio (a rig with
// its own proportions, posed with a known motion) whose keypoints, with noise and dropouts,
// are stored as the offline keypoint fit stores them, and the actor's true motion as a
// performance.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/records/Keypoints3D.h"
#include "skeleton/ActorPerformance.h"
#include "support/SkeletonFitScene.h"

#include <cstdint>
#include <vector>

namespace quorvel::testing {

struct ActorTake {
  Keypoints3D keypoints;             // 30 frames per second, contacts and bone lengths
  std::vector<BodyKeypoints> truth;  // the noise-free keypoints of every frame
};

// The keypoints of `motion` on the scene's rig with Gaussian noise of `noise_m` per coordinate
// and each slot dropped with probability `dropout`; bone lengths are the medians of the
// noise-free distances of the bone-pair table, contacts are detected on the stored keypoints.
ActorTake MakeActorTake(const SkeletonFitScene& scene,
                        const std::vector<State>& motion,
                        double noise_m,
                        double dropout,
                        std::uint32_t seed);

// The motion itself as a performance of the scene's rig: its skeleton and attachments, every
// frame observed, the rig's signature as the base signature.
ActorPerformance TruthPerformance(const SkeletonFitScene& scene, const std::vector<State>& motion);

// Mean distance in metres between the keypoints of two equally long lists, over every slot.
double MeanKeypointDistanceM(const std::vector<BodyKeypoints>& a,
                             const std::vector<BodyKeypoints>& b);

}  // namespace quorvel::testing
