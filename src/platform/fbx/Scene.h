// An FBX scene: the root node and every object below and beside it (attributes, meshes,
// deformers, animation), the global settings, and the current animation stack. The scene owns
// all its objects; pointers to them stay valid until the scene is destroyed.
//
// Thread safety: none. A scene is used by one thread at a time (the application serialises all
// FBX work under one lock).
#pragma once

#include "platform/fbx/AnimCurve.h"
#include "platform/fbx/AnimCurveNode.h"
#include "platform/fbx/AnimLayer.h"
#include "platform/fbx/AnimStack.h"
#include "platform/fbx/Cluster.h"
#include "platform/fbx/Deformer.h"
#include "platform/fbx/GlobalSettings.h"
#include "platform/fbx/Mesh.h"
#include "platform/fbx/Node.h"
#include "platform/fbx/NodeAttribute.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel::fbx {

class Scene {
 public:
  explicit Scene(std::string name = "Scene");
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& GetName() const { return name_; }
  Node* GetRootNode() const { return root_; }
  GlobalSettings& GetGlobalSettings() { return settings_; }
  const GlobalSettings& GetGlobalSettings() const { return settings_; }

  AnimStack* GetCurrentAnimationStack() const { return current_stack_; }
  void SetCurrentAnimationStack(AnimStack* stack) { current_stack_ = stack; }
  int GetAnimStackCount() const { return static_cast<int>(stacks_.size()); }
  AnimStack* GetAnimStack(int index) const;

  // Every object of a kind, in the order in which they were created (file order for a read
  // scene).
  const std::vector<Node*>& nodes() const { return nodes_; }
  const std::vector<Mesh*>& meshes() const { return meshes_; }
  const std::vector<Cluster*>& clusters() const { return clusters_; }

  // Creation. Ids are the file's ids for a read scene; 0 asks for a fresh one.
  Node* CreateNode(const std::string& name, std::int64_t id = 0);
  SkeletonAttribute* CreateSkeleton(const std::string& name, std::int64_t id = 0);
  NullAttribute* CreateNull(const std::string& name, std::int64_t id = 0);
  NodeAttribute* CreateAttribute(const std::string& name, AttributeType type, std::int64_t id = 0);
  Mesh* CreateMesh(const std::string& name, std::int64_t id = 0);
  Skin* CreateSkin(const std::string& name, std::int64_t id = 0);
  Cluster* CreateCluster(const std::string& name, std::int64_t id = 0);
  AnimStack* CreateAnimStack(const std::string& name, std::int64_t id = 0);
  AnimLayer* CreateAnimLayer(const std::string& name, std::int64_t id = 0);
  AnimCurveNode* CreateAnimCurveNode(const std::string& name, std::int64_t id = 0);
  AnimCurve* CreateAnimCurve(const std::string& name, std::int64_t id = 0);

  // Property templates (the file's Definitions), kept alive for the objects that use them.
  PropertyTable* CreateTemplate();

 private:
  std::int64_t TakeId(std::int64_t id);
  template <typename T, typename... Args>
  T* Own(Args&&... args);

  std::string name_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<PropertyTable>> templates_;
  std::vector<Node*> nodes_;
  std::vector<Mesh*> meshes_;
  std::vector<Cluster*> clusters_;
  std::vector<AnimStack*> stacks_;
  Node* root_ = nullptr;
  AnimStack* current_stack_ = nullptr;
  GlobalSettings settings_;
  std::int64_t next_id_ = 1000000000;
};

}  // namespace quorvel::fbx
