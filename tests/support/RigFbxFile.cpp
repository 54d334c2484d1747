/*
 * Writes a skeleton, and a skin mesh if there is one, as the text of an ASCII FBX file. Objects
 * and the connections between them are gathered in two separate strings, which AsciiDocument joins
 * into a document at the end. Each object has a number of its own, and the connections refer to
 * objects by these numbers alone. The small helpers format numbers, arrays, properties and
 * connections; RigFbxText puts them together and WriteRigFbx stores the result.
 */
#include "support/RigFbxFile.h"

#include "platform/fbx/AMatrix.h"
#include "skeleton/SkeletonPose.h"
#include "support/FbxTestSupport.h"

#include <cstdio>
#include <map>
#include <vector>

namespace quorvel::testing {
namespace {

// Joint j gets id 1000 + j and its cluster 5000 + j, while the other objects stay below 1000. The
// ids are distinct for up to 4000 joints; joint 4000 would share id 5000 with the cluster of joint
// 0.
constexpr int kFirstJointId = 1000;
constexpr int kMeshModelId = 10;
constexpr int kGeometryId = 11;
constexpr int kSkinId = 12;
constexpr int kFirstClusterId = 5000;

// Shortest text that reads back as the same double.
std::string Number(double value) {
  char text[32];
  // 17 significant digits are enough to tell any two doubles apart, and the longest such text, 24
  // characters, fits the buffer.
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

std::string Join(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? "," : "") + Number(values[i]);
  return out;
}

// The number after the star is the count of values, so {1, 2} is written as "*2" followed by "a:
// 1,2".
std::string Array(const std::string& name, const std::vector<double>& values) {
  return "\t\t" + name + ": *" + std::to_string(values.size()) + " {\n\t\t\ta: " + Join(values) +
         "\n\t\t}\n";
}

std::string VectorProperty(const std::string& name, const Eigen::Vector3d& v) {
  return "\t\t\tP: \"" + name + "\", \"" + name + "\", \"\", \"A\"," + Number(v.x()) + "," +
         Number(v.y()) + "," + Number(v.z()) + "\n";
}

// The 16 numbers of a matrix in the order FBX files store them (column-major).
std::vector<double> FileOrder(const Eigen::Matrix4d& m) { return {m.data(), m.data() + 16}; }

// The child comes first, and parent 0 stands for the scene root.
std::string Connection(int child, int parent) {
  return "\tC: \"OO\"," + std::to_string(child) + "," + std::to_string(parent) + "\n";
}

}  // namespace

// A null mesh gives a file with the joints alone.
std::string RigFbxText(const Skeleton& rig, const SkinMesh* mesh) {
  std::string objects;
  std::string connections;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    const SkeletonJoint& joint = rig.JointAt(j);
    const fbx::AMatrix rest(joint.rest);
    const int id = kFirstJointId + static_cast<int>(j);
    objects += "\tModel: " + std::to_string(id) + ", \"Model::" + joint.name +
               "\", \"LimbNode\" {\n\t\tProperties70:  {\n" +
               VectorProperty("Lcl Translation", rest.GetT()) +
               VectorProperty("Lcl Rotation", rest.GetR()) + "\t\t}\n\t}\n";
    // Joint 3 with parent 1 connects 1003 to 1001; a negative parent connects the joint to the
    // scene root.
    connections += Connection(id, joint.parent < 0 ? 0 : kFirstJointId + joint.parent);
  }

  if (mesh != nullptr) {
    std::vector<double> positions;
    std::vector<double> normals;
    for (const SkinVertex& v : mesh->vertices) {
      positions.insert(positions.end(), {v.position.x(), v.position.y(), v.position.z()});
      // A zero normal is replaced, not skipped, because the "ByVertice" mapping below needs
      // exactly one normal for each vertex.
      const Eigen::Vector3f n = v.normal.norm() > 0 ? v.normal : Eigen::Vector3f::UnitZ();
      normals.insert(normals.end(), {n.x(), n.y(), n.z()});
    }
    std::vector<double> polygons;
    // Indices left over after the last full triangle are not written.
    for (std::size_t i = 0; i + 2 < mesh->indices.size(); i += 3) {
      // FBX marks the last corner of a polygon by storing -1 - index, so the triangle 0, 1, 2
      // becomes 0, 1, -3. The form also works for index 0, which a plain minus sign could not
      // mark.
      polygons.insert(polygons.end(),
                      {static_cast<double>(mesh->indices[i]),
                       static_cast<double>(mesh->indices[i + 1]),
                       -1.0 - static_cast<double>(mesh->indices[i + 2])});
    }
    objects += "\tModel: " + std::to_string(kMeshModelId) +
               ", \"Model::Body\", \"Mesh\" {\n\t\tProperties70:  {\n\t\t}\n\t}\n";
    objects += "\tGeometry: " + std::to_string(kGeometryId) + ", \"Geometry::Body\", \"Mesh\" {\n" +
               Array("Vertices", positions) + Array("PolygonVertexIndex", polygons) +
               "\t\tLayerElementNormal: 0 {\n"
               "\t\t\tMappingInformationType: \"ByVertice\"\n"
               "\t\t\tReferenceInformationType: \"Direct\"\n" +
               Array("\tNormals", normals) + "\t\t}\n\t}\n";
    objects += "\tDeformer: " + std::to_string(kSkinId) + ", \"Deformer::Skin\", \"Skin\" {\n\t}\n";
    connections += Connection(kMeshModelId, 0) + Connection(kGeometryId, kMeshModelId) +
                   Connection(kSkinId, kGeometryId);

    // One cluster per joint with influences; the mesh sits at the scene root, so its bind
    // matrix is the identity and a cluster's "Transform" is the inverse of its link's.
    std::map<int, std::pair<std::vector<double>, std::vector<double>>> influences;
    for (std::size_t v = 0; v < mesh->vertices.size(); ++v) {
      const SkinVertex& vertex = mesh->vertices[v];
      for (std::size_t k = 0; k < vertex.joints.size(); ++k) {
        // A negative joint is an empty influence slot.
        if (vertex.joints[k] < 0) continue;
        // Vertex number and weight are appended together, so that entry i of "Indexes" belongs to
        // entry i of "Weights".
        influences[vertex.joints[k]].first.push_back(static_cast<double>(v));
        influences[vertex.joints[k]].second.push_back(vertex.weights[k]);
      }
    }
    SkeletonPose rest(rig);
    for (const auto& [joint, entries] : influences) {
      const int id = kFirstClusterId + joint;
      const Eigen::Matrix4d link = rest.GlobalMatrix(joint);
      objects += "\tDeformer: " + std::to_string(id) +
                 ", \"SubDeformer::" + rig.JointAt(static_cast<std::size_t>(joint)).name +
                 "\", \"Cluster\" {\n" + Array("Indexes", entries.first) +
                 Array("Weights", entries.second) + Array("Transform", FileOrder(link.inverse())) +
                 Array("TransformLink", FileOrder(link)) + "\t}\n";
      // The joint's model is connected as a child of the cluster, which is how the cluster knows
      // its link; this comes on top of the joint's connection to its parent.
      connections += Connection(id, kSkinId) + Connection(kFirstJointId + joint, id);
    }
  }
  return fbx::testing::AsciiDocument(objects, connections, fbx::testing::kZUpMetresSettings);
}

std::string WriteRigFbx(const TempDir& dir,
                        const std::string& name,
                        const Skeleton& rig,
                        const SkinMesh* mesh) {
  return fbx::testing::WriteTextFile(dir, name, RigFbxText(rig, mesh));
}

}  // namespace quorvel::testing
