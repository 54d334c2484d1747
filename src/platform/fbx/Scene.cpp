/*
 * Creates the objects of a scene and hands out plain pointers to them. A creator settles the id
 * through TakeId and builds the object through Own, which puts it in the one owning list; nodes,
 * meshes, clusters and stacks are also noted in a list of their kind. Objects live on the heap, so
 * growing lists do not move them. Nothing is linked here: the caller connects the objects.
 */
#include "platform/fbx/Scene.h"

#include <algorithm>

namespace quorvel::fbx {

template <typename T, typename... Args>
T* Scene::Own(Args&&... args) {
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = object.get();
  objects_.push_back(std::move(object));
  return raw;
}

// The root bypasses CreateNode, so nodes() does not list it and the id counter is not touched.
Scene::Scene(std::string name) : name_(std::move(name)) {
  // The root node is object 0, as in files.
  root_ = Own<Node>(this, std::int64_t{0}, std::string("RootNode"));
}

// A given id is returned as it is and pushes the counter past itself, so later fresh ids differ
// from it: after 2000000000 the next fresh id is 2000000001, while 5 leaves the counter alone.
// Callers keep the given ids distinct.
std::int64_t Scene::TakeId(std::int64_t id) {
  if (id != 0) {
    next_id_ = std::max(next_id_, id + 1);
    return id;
  }
  return next_id_++;
}

AnimStack* Scene::GetAnimStack(int index) const {
  return index >= 0 && index < GetAnimStackCount() ? stacks_[static_cast<std::size_t>(index)]
                                                   : nullptr;
}

Node* Scene::CreateNode(const std::string& name, std::int64_t id) {
  Node* node = Own<Node>(this, TakeId(id), name);
  nodes_.push_back(node);
  return node;
}

SkeletonAttribute* Scene::CreateSkeleton(const std::string& name, std::int64_t id) {
  return Own<SkeletonAttribute>(TakeId(id), name);
}

NullAttribute* Scene::CreateNull(const std::string& name, std::int64_t id) {
  return Own<NullAttribute>(TakeId(id), name);
}

NodeAttribute* Scene::CreateAttribute(const std::string& name,
                                      AttributeType type,
                                      std::int64_t id) {
  return Own<NodeAttribute>(TakeId(id), name, type);
}

Mesh* Scene::CreateMesh(const std::string& name, std::int64_t id) {
  Mesh* mesh = Own<Mesh>(TakeId(id), name);
  meshes_.push_back(mesh);
  return mesh;
}

Skin* Scene::CreateSkin(const std::string& name, std::int64_t id) {
  return Own<Skin>(TakeId(id), name);
}

Cluster* Scene::CreateCluster(const std::string& name, std::int64_t id) {
  Cluster* cluster = Own<Cluster>(TakeId(id), name);
  clusters_.push_back(cluster);
  return cluster;
}

AnimStack* Scene::CreateAnimStack(const std::string& name, std::int64_t id) {
  AnimStack* stack = Own<AnimStack>(TakeId(id), name);
  stacks_.push_back(stack);
  return stack;
}

AnimLayer* Scene::CreateAnimLayer(const std::string& name, std::int64_t id) {
  return Own<AnimLayer>(TakeId(id), name);
}

AnimCurveNode* Scene::CreateAnimCurveNode(const std::string& name, std::int64_t id) {
  return Own<AnimCurveNode>(TakeId(id), name);
}

AnimCurve* Scene::CreateAnimCurve(const std::string& name, std::int64_t id) {
  return Own<AnimCurve>(TakeId(id), name);
}

PropertyTable* Scene::CreateTemplate() {
  templates_.push_back(std::make_unique<PropertyTable>());
  return templates_.back().get();
}

}  // namespace quorvel::fbx
