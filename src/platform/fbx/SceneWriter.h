// Writes a scene as a binary FBX file, the inverse of the scene reader: header, global
// settings, document, property templates, objects, connections and takes, in the layout the
// FBX SDK writes, so that other readers (the SDK, Blender, assimp) take the file.
//
// What the layer's object model holds is written: nodes with their transform properties and
// their skeleton, null and mesh attributes; meshes with control points, polygons, edges and
// normal elements; skins and clusters; animation stacks, layers, curve nodes and curves with
// every key attribute. Attributes of other kinds (cameras, lights, ...) and properties that the
// model does not interpret are not written. A cluster's transform matrix, which the model keeps
// as the mesh's global bind matrix, is stored relative to its link's, as files keep it.
//
// Objects are serialised one at a time straight into the output, so a long animation is never
// held twice.
#pragma once

#include "platform/fbx/BinaryWriter.h"
#include "platform/fbx/Scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::fbx {

struct SceneWriteOptions {
  // Format version and array compression.
  BinaryWriteOptions binary;
  // The writing application, as the header's "Creator" states it.
  std::string creator = "Quorvel";
};

// The bytes of the file. Throws std::invalid_argument for a scene the format cannot hold (see
// BinaryWriter) and for a scene whose root nodes carry an axis conversion (AxisSystem::
// ConvertScene on a scene that already had nodes): their properties are in the old axes, which
// the file could not state.
std::vector<std::uint8_t> WriteSceneBinary(const Scene& scene,
                                           const SceneWriteOptions& options = {});

// The writer's file format for a path, as the SDK's plug-in registry detects it from the name:
// 0, binary FBX, for a file name ending in ".fbx" (any case); -1 for any other.
int DetectWriterFileFormat(const std::string& path);

}  // namespace quorvel::fbx
