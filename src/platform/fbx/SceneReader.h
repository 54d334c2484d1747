// Builds a Scene from the record tree of an FBX 7 file: global settings, property templates
// (Definitions), objects (nodes, node attributes, meshes, skins and clusters, animation stacks,
// layers, curve nodes and curves) and the connections between them.
//
// Every count and index the file gives is checked here, once: polygon vertices name existing
// control points, normal elements cover what their mapping needs and their indices are in
// range, a cluster has as many weights as indices, curves have as many values as times and
// their times do not go back, and the node hierarchy has no cycle. A file that breaks one of
// these is an error naming the file; nothing is clamped silently.
#pragma once

#include "platform/fbx/Record.h"
#include "platform/fbx/Scene.h"

#include <string>

namespace quorvel::fbx {

// Fills an empty scene. Throws std::runtime_error "malformed FBX file <file>: ..." or
// "truncated FBX file <file>: ...".
void BuildScene(const RecordDocument& document, const std::string& file, Scene& scene);

}  // namespace quorvel::fbx
