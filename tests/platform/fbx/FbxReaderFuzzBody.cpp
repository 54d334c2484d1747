/*
 * Runs one byte buffer through the FBX reader and then uses the scene it gave. Records are parsed
 * and built into a scene first; a std::runtime_error there ends the run with 0. A scene that was
 * built is turned to Z up, its nodes are evaluated at rest and at 0.4 s, and its polygon corners
 * and normals are looked up, so an index the reader let through is really followed. Exceptions
 * thrown after the build are not caught here.
 */
#include "FbxReaderFuzzBody.h"

#include "platform/fbx/Importer.h"
#include "platform/fbx/SceneReader.h"

#include <stdexcept>
#include <vector>

namespace quorvel::fbx {

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  Scene scene;
  try {
    BuildScene(ReadRecords(bytes, "fuzz.fbx"), "fuzz.fbx", scene);
  } catch (const std::runtime_error&) {
    return 0;
  }
  AxisSystem::MayaZUp().ConvertScene(scene);
  // Without a current stack the evaluation at a time would only give the rest pose again.
  if (scene.GetAnimStackCount() > 0) scene.SetCurrentAnimationStack(scene.GetAnimStack(0));
  Time time;
  time.SetSecondDouble(0.4);
  double sink = 0;
  for (const Node* node : scene.nodes()) {
    sink += node->EvaluateGlobalTransform().GetT().sum();
    sink += node->EvaluateGlobalTransform(time).GetT().sum();
  }
  for (const Mesh* mesh : scene.meshes()) {
    for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
      for (int c = 0; c < mesh->GetPolygonSize(p); ++c) {
        sink += mesh->GetControlPointAt(mesh->GetPolygonVertex(p, c)).x();
      }
    }
    for (int e = 0; e < mesh->GetElementNormalCount(); ++e) {
      const LayerElementNormal* normals = mesh->GetElementNormal(e);
      // Stays 0 for mapping modes not listed below, so their normals are not read.
      std::size_t slots = 0;
      switch (normals->GetMappingMode()) {
        case MappingMode::kByControlPoint:
          slots = static_cast<std::size_t>(mesh->GetControlPointsCount());
          break;
        case MappingMode::kByPolygonVertex:
          slots = static_cast<std::size_t>(mesh->GetPolygonVertexCount());
          break;
        case MappingMode::kByPolygon:
          slots = static_cast<std::size_t>(mesh->GetPolygonCount());
          break;
        default:
          break;
      }
      for (std::size_t s = 0; s < slots; ++s) sink += normals->ValueAt(s).x();
    }
  }
  return sink == 12345.6789 ? 1 : 1;  // keeps the work from being optimised away
}

}  // namespace quorvel::fbx
