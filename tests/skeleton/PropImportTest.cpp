#include "skeleton/FbxLock.h"
#include "skeleton/PropImport.h"
#include "support/FbxTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel {
namespace {

using fbx::testing::AsciiDocument;
using fbx::testing::FixturePath;
using fbx::testing::ReadReport;
using fbx::testing::ReportMatrix;
using fbx::testing::WriteTextFile;
using Vec3f = Eigen::Vector3f;

// Every vertex bound wholly to joint 0, one identity inverse bind matrix.
void ExpectPropForm(const SkinMesh& mesh) {
  ASSERT_EQ(mesh.inverse_bind_matrices.size(), 1u);
  EXPECT_TRUE(mesh.inverse_bind_matrices[0].isIdentity());
  for (const SkinVertex& v : mesh.vertices) {
    EXPECT_EQ(v.joints, (std::array<std::int32_t, 4>{0, -1, -1, -1}));
    EXPECT_EQ(v.weights, (std::array<float, 4>{1, 0, 0, 0}));
  }
}

// The crate Blender made: a box of six quads, moved, turned and stretched, in a Y-up centimetre
// file. Its corners land where Blender has them, in metres with Z up.
TEST(PropImportTest, BlenderCrateMatchesBlender) {
  testing::LogCapture log;
  const std::string path = FixturePath("prop_crate.fbx");
  const SkinMesh mesh = ImportPropMesh(path);
  EXPECT_EQ(log.Count("info|FBX file imported successfully: " + path), 1);
  ExpectPropForm(mesh);
  ASSERT_EQ(mesh.vertices.size(), 24u);
  ASSERT_EQ(mesh.indices.size(), 36u);
  const nlohmann::json report = ReadReport("prop_crate.json");
  const Eigen::Matrix4d world = ReportMatrix(report.at("nodes").at("Crate").at("world"));
  const nlohmann::json& vertices = report.at("meshes").at("Crate").at("vertices");
  const nlohmann::json& polygons = report.at("meshes").at("Crate").at("polygons");
  std::size_t corner = 0;
  for (const auto& polygon : polygons) {
    for (const auto& index : polygon) {
      const auto& co = vertices.at(index.get<std::size_t>());
      const Eigen::Vector4d p(co[0].get<double>(), co[1].get<double>(), co[2].get<double>(), 1);
      EXPECT_LT((mesh.vertices[corner].position.cast<double>() - (world * p).head<3>()).norm(),
                1e-5)
          << "corner " << corner;
      ++corner;
    }
  }
  // Each face's four vertices share that face's normal, of unit length.
  for (std::size_t face = 0; face < 6; ++face) {
    const Vec3f n = mesh.vertices[4 * face].normal;
    EXPECT_NEAR(n.norm(), 1.0f, 1e-5f);
    for (std::size_t k = 1; k < 4; ++k) {
      EXPECT_TRUE(mesh.vertices[4 * face + k].normal.isApprox(n, 1e-5f));
    }
  }
}

std::string Box(const std::string& properties,
                const std::string& geometry_extra,
                const std::string& polygon_indices,
                const std::string& unit) {
  return AsciiDocument(
      "\tModel: 1, \"Model::Box\", \"Mesh\" {\n\t\tProperties70:  {\n" + properties +
          "\t\t}\n\t}\n"
          "\tGeometry: 2, \"Geometry::Box\", \"Mesh\" {\n"
          "\t\tVertices: *15 {\n\t\t\ta: 0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,2,0\n\t\t}\n"
          "\t\tPolygonVertexIndex: " +
          polygon_indices + "\n" + geometry_extra + "\t}\n",
      "\tC: \"OO\",1,0\n\tC: \"OO\",2,1\n",
      "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",2\n"
      "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",1\n"
      "\t\tP: \"FrontAxisSign\", \"int\", \"Integer\", \"\",-1\n"
      "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\"," +
          unit + "\n");
}

// A geometric offset of one unit along x in a centimetre file moves every vertex 0.01 m.
TEST(PropImportTest, GeometricOffsetAndUnitApply) {
  testing::TempDir dir;
  const std::string polygon = "*4 {\n\t\t\ta: 0,1,2,-4\n\t\t}";
  const SkinMesh plain = ImportPropMesh(WriteTextFile(dir, "plain.fbx", Box("", "", polygon, "1")));
  const SkinMesh moved = ImportPropMesh(
      WriteTextFile(dir,
                    "moved.fbx",
                    Box("\t\t\tP: \"GeometricTranslation\", \"Vector3D\", \"Vector\", \"\",1,0,0\n",
                        "",
                        polygon,
                        "1")));
  ASSERT_EQ(plain.vertices.size(), 4u);
  ASSERT_EQ(moved.vertices.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE((moved.vertices[i].position - plain.vertices[i].position)
                    .isApprox(Vec3f(0.01f, 0, 0), 1e-6f));
  }
  EXPECT_TRUE(plain.vertices[2].position.isApprox(Vec3f(0.01f, 0.01f, 0)));
}

// Without normals: flat face normals by the right-hand rule; a degenerate triangle keeps 0; a
// polygon of two corners adds its vertices and no triangle.
TEST(PropImportTest, FaceNormalsWithoutNormalElement) {
  testing::TempDir dir;
  const SkinMesh mesh = ImportPropMesh(WriteTextFile(
      dir, "flat.fbx", Box("", "", "*9 {\n\t\t\ta: 0,1,2,-4, 0,1,-5, 3,-1\n\t\t}", "100")));
  ExpectPropForm(mesh);
  // A quad (4 vertices, 2 triangles), a triangle with corners (0,0,0), (1,0,0), (2,2,0) (3
  // vertices, 1 triangle, counter-clockwise seen from +z) and a polygon of two corners (2
  // vertices, no triangle, normals 0).
  ASSERT_EQ(mesh.vertices.size(), 9u);
  const std::vector<std::uint32_t> expected = {0, 1, 2, 0, 2, 3, 4, 5, 6};
  EXPECT_EQ(mesh.indices, expected);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(mesh.vertices[i].normal.isApprox(Vec3f(0, 0, 1)));
  EXPECT_TRUE(mesh.vertices[4].normal.isApprox(Vec3f(0, 0, 1)));
  EXPECT_EQ(mesh.vertices[7].normal, Vec3f::Zero());
  EXPECT_EQ(mesh.vertices[8].normal, Vec3f::Zero());
}

TEST(PropImportTest, DegenerateTriangleKeepsZeroNormals) {
  testing::TempDir dir;
  // Corners 0, 1 and (2, 0, 0): all on the x axis.
  const std::string text = AsciiDocument(
      "\tModel: 1, \"Model::Line\", \"Mesh\" {\n\t}\n"
      "\tGeometry: 2, \"Geometry::Line\", \"Mesh\" {\n"
      "\t\tVertices: *9 {\n\t\t\ta: 0,0,0, 1,0,0, 2,0,0\n\t\t}\n"
      "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n",
      "\tC: \"OO\",1,0\n\tC: \"OO\",2,1\n");
  const SkinMesh mesh = ImportPropMesh(WriteTextFile(dir, "line.fbx", text));
  ASSERT_EQ(mesh.vertices.size(), 3u);
  for (const SkinVertex& v : mesh.vertices) EXPECT_EQ(v.normal, Vec3f::Zero());
  EXPECT_EQ(mesh.indices.size(), 3u);
}

// Normals given per polygon: each corner takes its polygon's normal, turned with the node
// (a quarter turn about z) and normalised. The per-corner counter of other mappings would read
// past the one value per polygon.
TEST(PropImportTest, NormalsPerPolygonAndTurnedWithTheNode) {
  testing::TempDir dir;
  const std::string normals =
      "\t\tLayerElementNormal: 0 {\n"
      "\t\t\tMappingInformationType: \"ByPolygon\"\n"
      "\t\t\tReferenceInformationType: \"Direct\"\n"
      "\t\t\tNormals: *6 {\n\t\t\t\ta: 2,0,0, 0,0,3\n\t\t\t}\n\t\t}\n";
  const SkinMesh mesh = ImportPropMesh(
      WriteTextFile(dir,
                    "per_polygon.fbx",
                    Box("\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,0,90\n",
                        normals,
                        "*7 {\n\t\t\ta: 0,1,2,-4, 0,1,-5\n\t\t}",
                        "100")));
  ASSERT_EQ(mesh.vertices.size(), 7u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(mesh.vertices[i].normal.isApprox(Vec3f(0, 1, 0), 1e-6f))
        << mesh.vertices[i].normal.transpose();
  }
  for (std::size_t i = 4; i < 7; ++i) EXPECT_TRUE(mesh.vertices[i].normal.isApprox(Vec3f(0, 0, 1)));
  // Positions turned too: (1, 0, 0) goes to (0, 1, 0).
  EXPECT_TRUE(mesh.vertices[1].position.isApprox(Vec3f(0, 1, 0), 1e-6f));
}

TEST(PropImportTest, FileWithoutMeshGivesAnEmptyProp) {
  testing::TempDir dir;
  const SkinMesh mesh = ImportPropMesh(WriteTextFile(dir, "empty.fbx", AsciiDocument("", "")));
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
  ExpectPropForm(mesh);
}

TEST(PropImportTest, ImportErrorsPassThrough) {
  testing::TempDir dir;
  const std::string path = (dir / "absent.fbx").string();
  EXPECT_EQ(testing::Thrown([&] {
              ImportPropMesh(path);
            }).rfind("Failed to initialize FBX importer: cannot open " + path, 0),
            0u);
  std::unique_lock<std::mutex> lock(FbxSdkMutex(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace quorvel
