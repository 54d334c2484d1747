/*
 * Looks up polygons stored flat: all corners in one array, with polygon_starts_ holding each start
 * plus one closing entry. A quad and a triangle give starts 0, 4, 7, so polygon 1 has 7 - 4 = 3
 * corners and its corner 2 is entry 6.
 */
#include "platform/fbx/Mesh.h"

namespace quorvel::fbx {

int Mesh::GetPolygonSize(int polygon) const {
  if (polygon < 0 || polygon >= GetPolygonCount()) return -1;
  const auto p = static_cast<std::size_t>(polygon);
  return polygon_starts_[p + 1] - polygon_starts_[p];
}

int Mesh::GetPolygonVertex(int polygon, int corner) const {
  const int size = GetPolygonSize(polygon);
  if (size < 0 || corner < 0 || corner >= size) return -1;
  return polygon_vertices_[static_cast<std::size_t>(
      polygon_starts_[static_cast<std::size_t>(polygon)] + corner)];
}

int Mesh::GetPolygonVertexIndex(int polygon) const {
  if (polygon < 0 || polygon >= GetPolygonCount()) return -1;
  return polygon_starts_[static_cast<std::size_t>(polygon)];
}

// Until this runs, the added corners belong to no polygon. Without a BeginPolygon it does nothing;
// a pair with no corners between makes a polygon of size 0.
void Mesh::EndPolygon() {
  if (!open_polygon_) return;
  open_polygon_ = false;
  polygon_starts_.push_back(static_cast<int>(polygon_vertices_.size()));
}

const LayerElementNormal* Mesh::GetElementNormal(int index) const {
  if (index < 0 || index >= GetElementNormalCount()) return nullptr;
  return normals_[static_cast<std::size_t>(index)].get();
}

void Mesh::AddElementNormal(LayerElementNormal element) {
  normals_.push_back(std::make_unique<LayerElementNormal>(std::move(element)));
}

int Mesh::GetDeformerCount(DeformerType type) const {
  int count = 0;
  for (const Deformer* d : deformers_) count += d->GetDeformerType() == type ? 1 : 0;
  return count;
}

// `index` counts only deformers of this type; a negative one never reaches 0 and ends in null.
Deformer* Mesh::GetDeformer(int index, DeformerType type) const {
  for (Deformer* d : deformers_) {
    if (d->GetDeformerType() != type) continue;
    if (index == 0) return d;
    --index;
  }
  return nullptr;
}

}  // namespace quorvel::fbx
