/*
 * Checks that FBX input becomes the expected scene and that broken input ends in an error with a
 * telling message. ASCII scenes are put together from sections by AsciiDocument and read by
 * SceneFromAscii; the binary path turns the same records into bytes, reads them back and hands
 * them to BuildScene. Ids inside the text tie records together, with 0 standing for the root node.
 * The expected numbers follow from the values in the text, so the scene strings, their connections
 * and the assertions must be changed together. One test needs an installed model and is skipped
 * where it is absent.
 */
#include "platform/fbx/AsciiReader.h"
#include "platform/fbx/BinaryWriter.h"
#include "platform/fbx/Importer.h"
#include "platform/fbx/SceneReader.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace quorvel::fbx {
namespace {

using testing::AsciiDocument;
using testing::AssimpModelPath;
using testing::ExpectError;
using testing::FindNode;
using testing::SceneFromAscii;
using testing::Seconds;
using Vec = Eigen::Vector3d;

// ---- a real skinned, animated file ------------------------------------------------------------

TEST(SceneReaderTest, ReadsSkinnedAnimatedBlenderFile) {
  const std::string path = AssimpModelPath("huesitos.fbx");
  // An absent model gives a skipped test, not a failed one, so a passing run on such a machine
  // says nothing about the checks below.
  if (!testing::FileExists(path)) GTEST_SKIP() << path << " is not installed";
  const auto scene = ReadScene(path);
  const GlobalSettings& settings = scene->GetGlobalSettings();
  EXPECT_EQ(settings.GetTimeMode(), 10u);
  EXPECT_DOUBLE_EQ(settings.GetCustomFrameRate(), 25.0);
  EXPECT_DOUBLE_EQ(settings.GetSystemUnit().GetScaleFactor(), 1.0);
  EXPECT_EQ(settings.GetAxisSystem(), AxisSystem::MayaYUp());

  Node* root = scene->GetRootNode();
  ASSERT_EQ(root->GetChildCount(), 4);
  Node* armature = FindNode(*scene, "Armature");
  // Pointers and counts that later lines rely on are checked with ASSERT, which leaves the test at
  // once. EXPECT would record the failure, go on and dereference null.
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->GetParent(), root);
  ASSERT_NE(armature->GetNodeAttribute(), nullptr);
  EXPECT_EQ(armature->GetNodeAttribute()->GetAttributeType(), AttributeType::kNull);
  // Joints are recognised by the type of their attribute, because the node list also holds the
  // armature, whose attribute is a null, and the mesh node. A node may have no attribute, so the
  // pointer is tested before its type is read.
  int joints = 0;
  for (const Node* n : scene->nodes()) {
    const NodeAttribute* a = n->GetNodeAttribute();
    if (a != nullptr && a->GetAttributeType() == AttributeType::kSkeleton) ++joints;
  }
  EXPECT_EQ(joints, 11);
  Node* bone = FindNode(*scene, "Bone.001");
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->GetParent()->GetName(), "Bone");
  EXPECT_EQ(bone->transform().inherit_type, InheritType::kInheritRSrs);

  ASSERT_EQ(scene->meshes().size(), 1u);
  const Mesh* mesh = scene->meshes()[0];
  EXPECT_EQ(mesh->GetName(), "Cylinder");
  EXPECT_EQ(mesh->GetNode()->GetName(), "Cylinder");
  EXPECT_GT(mesh->GetControlPointsCount(), 0);
  ASSERT_EQ(mesh->GetElementNormalCount(), 1);
  EXPECT_EQ(mesh->GetElementNormal(0)->GetMappingMode(), MappingMode::kByPolygonVertex);
  EXPECT_EQ(mesh->GetElementNormal(0)->GetReferenceMode(), ReferenceMode::kDirect);
  // Corner values must come out decoded. In the file the last corner of a polygon is stored as a
  // negative number, and GetPolygonVertex answers -1 for a corner that does not exist, so the
  // lower bound catches both a marker left undecoded and a wrong polygon size.
  for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
    for (int c = 0; c < mesh->GetPolygonSize(p); ++c) {
      const int v = mesh->GetPolygonVertex(p, c);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, mesh->GetControlPointsCount());
    }
  }
  ASSERT_EQ(mesh->GetDeformerCount(DeformerType::kSkin), 1);
  // The downcast relies on the type filter: the deformer is asked for as kSkin, and the count of
  // that type was asserted to be 1 just before, so index 0 exists.
  const auto* skin = static_cast<const Skin*>(mesh->GetDeformer(0, DeformerType::kSkin));
  // There are fewer clusters than the 11 joints counted above: each cluster links to one node, so
  // at least two joints move no control points directly.
  ASSERT_EQ(skin->GetClusterCount(), 9);
  for (int i = 0; i < skin->GetClusterCount(); ++i) {
    const Cluster* cluster = skin->GetCluster(i);
    ASSERT_NE(cluster->GetLink(), nullptr);
    EXPECT_EQ(cluster->GetLink()->GetNodeAttribute()->GetAttributeType(), AttributeType::kSkeleton);
    // Blender binds at rest: the link matrix is the link's global transform.
    EXPECT_TRUE(cluster->GetTransformLinkMatrix().matrix().isApprox(
        cluster->GetLink()->EvaluateGlobalTransform().matrix(), 1e-4))
        << cluster->GetName();
  }

  // The document names no active stack; the one stack is there, with its span.
  EXPECT_EQ(scene->GetCurrentAnimationStack(), nullptr);
  ASSERT_EQ(scene->GetAnimStackCount(), 1);
  const AnimStack* stack = scene->GetAnimStack(0);
  EXPECT_EQ(stack->GetName(), "Armature|Action");
  // Times are counted in ticks, 46186158000 to the second. 72050406480 ticks are therefore 1.56 s,
  // or 39 frames at the file's 25 frames per second.
  EXPECT_EQ(stack->GetLocalTimeSpan().GetStop().Get(), 72050406480);
  ASSERT_EQ(stack->GetMemberCount(), 1);
  // Curve nodes are looked up by channel and layer together, so the layer of the stack has to be
  // passed; the member count asserted above makes index 0 valid.
  EXPECT_NE(bone->GetCurveNode(TransformChannel::kRotation, stack->GetMember(0)), nullptr);
}

// ---- templates and implied attributes ---------------------------------------------------------

const std::string kDefinitions =
    "Definitions:  {\n"
    "\tObjectType: \"Model\" {\n"
    "\t\tPropertyTemplate: \"FbxNode\" {\n"
    "\t\t\tProperties70:  {\n"
    "\t\t\t\tP: \"RotationActive\", \"bool\", \"\", \"\",1\n"
    "\t\t\t\tP: \"InheritType\", \"enum\", \"\", \"\",1\n"
    "\t\t\t\tP: \"PreRotation\", \"Vector3D\", \"Vector\", \"\",0,0,90\n"
    "\t\t\t\tP: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\",1,1,1\n"
    "\t\t\t}\n\t\t}\n\t}\n}\n";

// Node A states no properties and must take every value from the "Model" template. Node B writes
// PreRotation as 0,0,0, and that explicit zero has to win over the template's 90: a reader that
// took zero for "not set" would fail on B. B hangs below A, which lets the last check see A's
// rotation act on a child.
TEST(SceneReaderTest, TemplatesGiveDefaultsThatObjectsOverride) {
  const auto scene = SceneFromAscii(
      AsciiDocument("\tModel: 10, \"Model::A\", \"Null\" {\n\t}\n"
                    "\tModel: 11, \"Model::B\", \"LimbNode\" {\n\t\tProperties70:  {\n"
                    "\t\t\tP: \"PreRotation\", \"Vector3D\", \"Vector\", \"\",0,0,0\n"
                    "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,2,3\n"
                    "\t\t}\n\t}\n",
                    "\tC: \"OO\",10,0\n\tC: \"OO\",11,10\n",
                    "",
                    kDefinitions));
  Node* a = FindNode(*scene, "A");
  Node* b = FindNode(*scene, "B");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_TRUE(a->transform().rotation_active);
  EXPECT_EQ(a->transform().inherit_type, InheritType::kInheritRSrs);
  EXPECT_TRUE(a->transform().pre_rotation.isApprox(Vec(0, 0, 90)));
  EXPECT_TRUE(b->transform().pre_rotation.isZero());
  EXPECT_TRUE(b->transform().translation.isApprox(Vec(1, 2, 3)));
  // Classes without a connected attribute still say what the node is.
  ASSERT_NE(a->GetNodeAttribute(), nullptr);
  EXPECT_EQ(a->GetNodeAttribute()->GetAttributeType(), AttributeType::kNull);
  ASSERT_NE(b->GetNodeAttribute(), nullptr);
  EXPECT_EQ(b->GetNodeAttribute()->GetAttributeType(), AttributeType::kSkeleton);
  // Global of B: A's pre-rotation turns B's translation.
  EXPECT_TRUE(b->EvaluateGlobalTransform().GetT().isApprox(Vec(-2, 1, 3), 1e-12));
}

// A hand-written skinned and animated ASCII scene: a quad mesh bound to two joints with cubic
// and constant curves, the active stack named in the document.
const std::string kSkinnedObjects =
    "\tNodeAttribute: 1, \"NodeAttribute::Hips\", \"LimbNode\" {\n\t\tTypeFlags: "
    "\"Skeleton\"\n\t}\n"
    "\tNodeAttribute: 2, \"NodeAttribute::Spine\", \"LimbNode\" {\n\t\tTypeFlags: "
    "\"Skeleton\"\n\t}\n"
    "\tGeometry: 3, \"Geometry::Quad\", \"Mesh\" {\n"
    "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n\t\t}\n"
    "\t\tPolygonVertexIndex: *5 {\n\t\t\ta: 0,1,2,-4,3\n\t\t}\n"
    "\t\tLayerElementNormal: 0 {\n"
    "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
    "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
    "\t\t\tNormals: *6 {\n\t\t\t\ta: 0,0,1,0,0,-1\n\t\t\t}\n"
    "\t\t\tNormalsIndex: *5 {\n\t\t\t\ta: 0,0,0,0,1\n\t\t\t}\n"
    "\t\t}\n\t}\n"
    "\tModel: 10, \"Model::Hips\", \"LimbNode\" {\n\t}\n"
    "\tModel: 11, \"Model::Spine\", \"LimbNode\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,10,0\n\t\t}\n\t}\n"
    "\tModel: 12, \"Model::Quad\", \"Mesh\" {\n\t}\n"
    "\tDeformer: 20, \"Deformer::Skin\", \"Skin\" {\n\t}\n"
    "\tDeformer: 21, \"SubDeformer::Hips\", \"Cluster\" {\n"
    "\t\tIndexes: *3 {\n\t\t\ta: 0,1,2\n\t\t}\n"
    "\t\tWeights: *3 {\n\t\t\ta: 1,0.75,0.5\n\t\t}\n"
    "\t\tTransform: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n"
    "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\n\t\t}\n\t}\n"
    "\tDeformer: 22, \"SubDeformer::Spine\", \"Cluster\" {\n"
    "\t\tIndexes: *3 {\n\t\t\ta: 1,2,9\n\t\t}\n"
    "\t\tWeights: *3 {\n\t\t\ta: 0.25,0.5,1\n\t\t}\n"
    "\t\tTransformLink: *16 {\n\t\t\ta: 1,0,0,0,0,1,0,0,0,0,1,0,0,10,0,1\n\t\t}\n\t}\n"
    "\tAnimationStack: 30, \"AnimStack::Other\", \"\" {\n\t}\n"
    "\tAnimationStack: 31, \"AnimStack::Walk\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"LocalStart\", \"KTime\", \"Time\", \"\",1539538600\n"
    "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\",46186158000\n\t\t}\n\t}\n"
    "\tAnimationLayer: 32, \"AnimLayer::Base\", \"\" {\n\t}\n"
    "\tAnimationCurveNode: 33, \"AnimCurveNode::R\", \"\" {\n\t\tProperties70:  {\n"
    "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\",0\n"
    "\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\",0\n"
    "\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\",0\n\t\t}\n\t}\n"
    // Z: cubic from 0 to 90 degrees over one second with flat ends (weights packed as words).
    "\tAnimationCurve: 34, \"AnimCurve::\", \"\" {\n"
    "\t\tDefault: 0\n\t\tKeyVer: 4008\n"
    "\t\tKeyTime: *2 {\n\t\t\ta: 0,46186158000\n\t\t}\n"
    "\t\tKeyValueFloat: *2 {\n\t\t\ta: 0,90\n\t\t}\n"
    "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 264\n\t\t}\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,218434821,0\n\t\t}\n"
    "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n\t}\n"
    // X: constant steps.
    "\tAnimationCurve: 35, \"AnimCurve::\", \"\" {\n"
    "\t\tKeyTime: *3 {\n\t\t\ta: 0,23093079000,46186158000\n\t\t}\n"
    "\t\tKeyValueFloat: *3 {\n\t\t\ta: 5,15,25\n\t\t}\n"
    "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 2\n\t\t}\n"
    "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,0,0\n\t\t}\n"
    "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 3\n\t\t}\n\t}\n";

// Each "OO" entry puts the first id under the second; "OP" also names the property it drives.
// Models 10 and 11 form the chain root, Hips, Spine, and 12 is the mesh node. Attributes 1 and 2
// and geometry 3 go to their models, skin 20 to the geometry, clusters 21 and 22 to the skin.
// Models 10 and 11 are then connected a second time, as links of the clusters. Curves 34 and 35
// feed Z and X of curve node 33; Y has no curve and rests on its default of 0.
const std::string kSkinnedConnections =
    "\tC: \"OO\",10,0\n\tC: \"OO\",11,10\n\tC: \"OO\",12,0\n"
    "\tC: \"OO\",1,10\n\tC: \"OO\",2,11\n\tC: \"OO\",3,12\n"
    "\tC: \"OO\",20,3\n\tC: \"OO\",21,20\n\tC: \"OO\",22,20\n"
    "\tC: \"OO\",10,21\n\tC: \"OO\",11,22\n"
    "\tC: \"OO\",32,31\n\tC: \"OO\",33,32\n"
    "\tC: \"OP\",33,11, \"Lcl Rotation\"\n"
    "\tC: \"OP\",34,33, \"d|Z\"\n\tC: \"OP\",35,33, \"d|X\"\n";

// The named stack is the second one in the objects, and the first has no layer. Taking the first
// stack instead of the named one would therefore be noticed by both the name and the sampled
// values.
const std::string kActiveWalk =
    "Documents:  {\n\tCount: 1\n\tDocument: 99, \"Scene\", \"Scene\" {\n"
    "\t\tProperties70:  {\n"
    "\t\t\tP: \"ActiveAnimStackName\", \"KString\", \"\", \"\", \"Walk\"\n"
    "\t\t}\n\t\tRootNode: 0\n\t}\n}\n";

// Follows one scene through mesh, skin, active stack and evaluated curves. The numbers below come
// from kSkinnedObjects, so a change to an array there has to be carried over here.
TEST(SceneReaderTest, ReadsHandWrittenSkinnedAnimatedAsciiScene) {
  const auto scene =
      SceneFromAscii(AsciiDocument(kSkinnedObjects, kSkinnedConnections, "", kActiveWalk));
  ASSERT_EQ(scene->meshes().size(), 1u);
  const Mesh* mesh = scene->meshes()[0];
  EXPECT_EQ(mesh->GetControlPointsCount(), 4);
  ASSERT_EQ(mesh->GetPolygonCount(), 2);  // the unclosed last polygon is closed
  EXPECT_EQ(mesh->GetPolygonSize(0), 4);
  EXPECT_EQ(mesh->GetPolygonSize(1), 1);
  // The index list is 0,1,2,-4,3. A negative entry ends its polygon and holds the bitwise
  // complement of the vertex, so -4 stands for vertex 3 and closes the quad; the remaining 3 makes
  // the one-corner polygon.
  EXPECT_EQ(mesh->GetPolygonVertex(0, 3), 3);
  // Asking beyond the end gives -1 and no error: first for corner 4 of a polygon with corners 0 to
  // 3, then for polygon 2 where only 0 and 1 exist.
  EXPECT_EQ(mesh->GetPolygonVertex(0, 4), -1);
  EXPECT_EQ(mesh->GetPolygonVertex(2, 0), -1);
  const LayerElementNormal* normals = mesh->GetElementNormal(0);
  ASSERT_NE(normals, nullptr);
  // Slot 4 is the corner of the second polygon. Its entry in NormalsIndex is 1, which picks the
  // second normal, 0,0,-1. Reading the direct array by slot would run past its two entries.
  EXPECT_TRUE(normals->ValueAt(4).head<3>().isApprox(Vec(0, 0, -1)));

  const auto* skin = static_cast<const Skin*>(mesh->GetDeformer(0, DeformerType::kSkin));
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->GetClusterCount(), 2);
  const Cluster* spine = skin->GetCluster(1);
  EXPECT_EQ(spine->GetLink()->GetName(), "Spine");
  ASSERT_EQ(spine->GetControlPointIndicesCount(), 3);
  EXPECT_EQ(spine->GetControlPointIndices()[2], 9);  // kept as given; the skin reader ignores it
  EXPECT_DOUBLE_EQ(spine->GetControlPointWeights()[0], 0.25);
  // The sixteen numbers are laid out with the translation in elements 12 to 14, here 0,10,0.
  // Reading them transposed would lose the offset from this place.
  EXPECT_TRUE(spine->GetTransformLinkMatrix().GetT().isApprox(Vec(0, 10, 0)));
  // The file keeps the mesh bind relative to the link (absent: identity); the cluster gives
  // it globally.
  EXPECT_TRUE(spine->GetTransformMatrix().GetT().isApprox(Vec(0, 10, 0)));
  // For Hips both matrices in the text are the identity, so the product of link and relative bind
  // stays the identity too.
  EXPECT_TRUE(skin->GetCluster(0)->GetTransformMatrix().matrix().isIdentity());

  // The document's active stack, not the first one.
  ASSERT_NE(scene->GetCurrentAnimationStack(), nullptr);
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetName(), "Walk");
  // The start of 1539538600 ticks is one thirtieth of a second (46186158000 / 30), which has to
  // count as one frame in the time mode passed here.
  EXPECT_EQ(scene->GetCurrentAnimationStack()->GetLocalTimeSpan().GetStart().GetFrameCount(6), 1);
  Node* spine_node = FindNode(*scene, "Spine");
  const Vec at_half = spine_node->EvaluateChannel(TransformChannel::kRotation, Seconds(0.5));
  // The Z curve rises from 0 to 90 with flat ends, so by symmetry it passes 45 halfway. X has a
  // key exactly at 0.5 s, and a constant segment takes the value of the key it starts at: 15, not
  // the earlier 5.
  EXPECT_NEAR(at_half.z(), 45.0, 1e-4);
  EXPECT_NEAR(at_half.x(), 15.0, 1e-9);
  const Vec at_quarter = spine_node->EvaluateChannel(TransformChannel::kRotation, Seconds(0.25));
  // With flat ends the cubic is 3t² - 2t³. At t = 0.25 that is 0.1875 - 0.03125 = 0.15625, and
  // times 90 gives 14.0625 degrees; a linear curve would give 22.5.
  EXPECT_NEAR(at_quarter.z(), 90 * (3 * 0.0625 - 2 * 0.015625), 1e-3);
  // At 0.25 s the step curve still holds its first key, since the next one comes at 0.5 s.
  EXPECT_NEAR(at_quarter.x(), 5.0, 1e-9);
  const AMatrix global = spine_node->EvaluateGlobalTransform(Seconds(1.0));
  // Hips has no rotation, so the global rotation of Spine is its own: X at the last step value 25,
  // Y at the default 0, Z at the end value 90. The translation keeps 0,10,0 because a node's own
  // rotation turns its children but not its origin.
  EXPECT_TRUE(global.GetR().isApprox(Vec(25, 0, 90), 1e-4)) << global.GetR().transpose();
  EXPECT_TRUE(global.GetT().isApprox(Vec(0, 10, 0)));
  // The rest transform ignores the curves.
  EXPECT_TRUE(spine_node->EvaluateGlobalTransform().GetR().isZero(1e-9));
}

// The records of the ASCII scene written in binary form and read again make the same scene.
TEST(SceneReaderTest, AsciiAndBinaryOfOneSceneAgree) {
  // The text is used twice: once read straight into a scene, once taken only as far as records,
  // which are then written in binary. A difference between the scenes thus comes from the binary
  // trip or from how records are built into a scene.
  const std::string text = AsciiDocument(kSkinnedObjects, kSkinnedConnections, "", kActiveWalk);
  const auto from_text = SceneFromAscii(text);
  const RecordDocument records = ReadAsciiRecords(text, "scene.fbx");
  // The two versions store record offsets in different widths, 32 bits before 7500 and 64 bits
  // from it on, so each exercises its own header layout.
  for (const int version : {7400, 7500}) {
    BinaryWriteOptions options;
    options.version = version;
    const auto bytes = WriteBinaryRecords(records.root, options);
    Scene from_binary;
    BuildScene(ReadRecords(bytes, "scene.fbx"), "scene.fbx", from_binary);
    ASSERT_EQ(from_binary.nodes().size(), from_text->nodes().size());
    // Nodes are paired by index, which also requires both readers to keep the order of the nodes.
    // The sizes are asserted equal first, because the loop indexes both lists.
    for (std::size_t i = 0; i < from_text->nodes().size(); ++i) {
      const Node* a = from_text->nodes()[i];
      const Node* b = from_binary.nodes()[i];
      EXPECT_EQ(a->GetName(), b->GetName());
      // 0.0 and 1.0 lie on keys, while 0.3 and 0.77 fall between them, where the interpolation
      // settings of the curves matter and not just the key values.
      for (const double s : {0.0, 0.3, 0.77, 1.0}) {
        EXPECT_TRUE(a->EvaluateGlobalTransform(Seconds(s))
                        .matrix()
                        .isApprox(b->EvaluateGlobalTransform(Seconds(s)).matrix(), 1e-12));
      }
    }
    ASSERT_EQ(from_binary.meshes().size(), 1u);
    EXPECT_EQ(from_binary.meshes()[0]->GetControlPoints(),
              from_text->meshes()[0]->GetControlPoints());
    ASSERT_EQ(from_binary.clusters().size(), 2u);
    // Cluster 1 is Spine again, and its count of 3 includes the index 9, which lies beyond the
    // four control points: the binary trip must not drop it either.
    EXPECT_EQ(from_binary.clusters()[1]->GetControlPointIndicesCount(), 3);
    ASSERT_NE(from_binary.GetCurrentAnimationStack(), nullptr);
    EXPECT_EQ(from_binary.GetCurrentAnimationStack()->GetName(), "Walk");
  }
}

// ---- malformed scenes ------------------------------------------------------------------------

struct BadScene {
  std::string label;
  // Record text for the sections of AsciiDocument. A case fills in the section it breaks and what
  // that needs, and leaves the rest empty.
  std::string objects;
  std::string connections;
  std::string settings;
  // Pieces looked for in the error message. They name the offending values where possible, so that
  // a scene refused for another reason does not pass.
  std::vector<std::string> fragments;
};

// GoogleTest finds this overload through the namespace of the argument and uses it when it prints
// a parameter; the label stands in for pages of scene text.
void PrintTo(const BadScene& c, std::ostream* os) { *os << c.label; }

class MalformedSceneTest : public ::testing::TestWithParam<BadScene> {};

TEST_P(MalformedSceneTest, IsAnErrorNamingTheFile) {
  const BadScene& c = GetParam();
  // A copy is needed because the parameter is shared and const. The fragment added below must
  // carry the same file name that the lambda passes to SceneFromAscii, so every case also checks
  // that the message names its file.
  std::vector<std::string> fragments = c.fragments;
  fragments.push_back("malformed FBX file bad_scene.fbx");
  ExpectError(
      [&] { SceneFromAscii(AsciiDocument(c.objects, c.connections, c.settings), "bad_scene.fbx"); },
      fragments);
}

// Ends inside an open LayerElementNormal, so each case that uses it must add the layer's fields
// and then close both the layer and the geometry. The quad has four control points and four
// corners, which gives 4 slots whether normals are mapped by vertex or by polygon corner.
const std::string kQuadNormalsHead =
    "\tGeometry: 3, \"Geometry::Quad\", \"Mesh\" {\n"
    "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n\t\t}\n"
    "\t\tPolygonVertexIndex: *4 {\n\t\t\ta: 0,1,2,-4\n\t\t}\n"
    "\t\tLayerElementNormal: 0 {\n";

// The arrays are passed with their count and braces, as in "*2 {\n a: 10,5\n}", so a case can
// break one of them alone. `attrs` goes in unchanged before the closing brace and must end in a
// newline when it is not empty.
std::string Curve(const std::string& times, const std::string& values, const std::string& attrs) {
  return "\tAnimationCurve: 34, \"AnimCurve::\", \"\" {\n\t\tKeyTime: " + times +
         "\n\t\tKeyValueFloat: " + values + "\n" + attrs + "\t}\n";
}

// The cases break one rule each. In the first, the corner -3 decodes to vertex 2, while six
// coordinates make only points 0 and 1. Nine numbers are 3 normals for the quad's 4 corners. A
// reference count of 3 does not fit 2 keys, and one flag word needs four data numbers, not two.
// The cycle puts 10 under 11 and 11 under 10. When a message in the reader is reworded, its
// fragments here must follow.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MalformedSceneTest,
    ::testing::Values(
        BadScene{"PolygonVertexOutOfRange",
                 "\tGeometry: 3, \"Geometry::M\", \"Mesh\" {\n"
                 "\t\tVertices: *6 {\n\t\t\ta: 0,0,0,1,0,0\n\t\t}\n"
                 "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"polygon vertex 2 but 2 control points"}},
        BadScene{"VerticesNotTriples",
                 "\tGeometry: 3, \"Geometry::M\", \"Mesh\" {\n"
                 "\t\tVertices: *4 {\n\t\t\ta: 0,0,0,1\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"no multiple of 3"}},
        BadScene{"PolygonIndexNotInteger",
                 "\tGeometry: 3, \"Geometry::M\", \"Mesh\" {\n"
                 "\t\tVertices: *3 {\n\t\t\ta: 0,0,0\n\t\t}\n"
                 "\t\tPolygonVertexIndex: *1 {\n\t\t\ta: 0.5\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"PolygonVertexIndex", "32-bit integers"}},
        BadScene{"TooFewDirectNormals",
                 kQuadNormalsHead +
                     "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
                     "\t\t\tReferenceInformationType: \"Direct\"\n"
                     "\t\t\tNormals: *9 {\n\t\t\t\ta: 0,0,1,0,0,1,0,0,1\n\t\t\t}\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"hold 3 values for 4 slots"}},
        BadScene{"NormalIndexOutOfRange",
                 kQuadNormalsHead +
                     "\t\t\tMappingInformationType: \"ByVertice\"\n"
                     "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
                     "\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n"
                     "\t\t\tNormalsIndex: *4 {\n\t\t\t\ta: 0,0,1,0\n\t\t\t}\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"normal index 1", "out of range"}},
        BadScene{"TooFewNormalIndices",
                 kQuadNormalsHead +
                     "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
                     "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
                     "\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n"
                     "\t\t\tNormalsIndex: *2 {\n\t\t\t\ta: 0,0\n\t\t\t}\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"hold 2 entries for 4 slots"}},
        BadScene{"UnknownNormalMapping",
                 kQuadNormalsHead + "\t\t\tMappingInformationType: \"Sideways\"\n"
                                    "\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"unknown mapping \"Sideways\""}},
        BadScene{"ClusterWeightsMismatch",
                 "\tDeformer: 21, \"SubDeformer::C\", \"Cluster\" {\n"
                 "\t\tIndexes: *2 {\n\t\t\ta: 0,1\n\t\t}\n"
                 "\t\tWeights: *1 {\n\t\t\ta: 1\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"cluster \"C\" has 2 indices and 1 weights"}},
        BadScene{"ClusterMatrixShort",
                 "\tDeformer: 21, \"SubDeformer::C\", \"Cluster\" {\n"
                 "\t\tTransformLink: *3 {\n\t\t\ta: 1,0,0\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"TransformLink of cluster \"C\" is not 16 numbers"}},
        BadScene{"KeyTimesGoBack",
                 Curve("*2 {\n a: 10,5\n}", "*2 {\n a: 1,2\n}", ""),
                 "",
                 "",
                 {"key times", "go back"}},
        BadScene{"KeyValuesMissing",
                 Curve("*2 {\n a: 10,20\n}", "*1 {\n a: 1\n}", ""),
                 "",
                 "",
                 {"2 key times and 1 values"}},
        BadScene{
            "KeyAttributeCountsWrong",
            Curve("*2 {\n a: 10,20\n}",
                  "*2 {\n a: 1,2\n}",
                  "\t\tKeyAttrFlags: *1 {\n a: 4\n}\n\t\tKeyAttrDataFloat: *4 {\n a: 0,0,0,0\n}\n"
                  "\t\tKeyAttrRefCount: *1 {\n a: 3\n}\n"),
            "",
            "",
            {"key attribute counts"}},
        BadScene{"KeyAttributeLengthsDiffer",
                 Curve("*2 {\n a: 10,20\n}",
                       "*2 {\n a: 1,2\n}",
                       "\t\tKeyAttrFlags: *1 {\n a: 4\n}\n\t\tKeyAttrDataFloat: *2 {\n a: 0,0\n}\n"
                       "\t\tKeyAttrRefCount: *1 {\n a: 2\n}\n"),
                 "",
                 "",
                 {"do not match in length"}},
        BadScene{"DuplicateIds",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t}\n"
                 "\tModel: 10, \"Model::B\", \"Null\" {\n\t}\n",
                 "",
                 "",
                 {"share the id 10"}},
        BadScene{
            "RootId", "\tModel: 0, \"Model::A\", \"Null\" {\n\t}\n", "", "", {"root node's id 0"}},
        BadScene{"IdNotANumber",
                 "\tModel: \"x\", \"Model::A\", \"Null\" {\n\t}\n",
                 "",
                 "",
                 {"id that is no integer"}},
        BadScene{"Cycle",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t}\n"
                 "\tModel: 11, \"Model::B\", \"Null\" {\n\t}\n",
                 "\tC: \"OO\",10,11\n\tC: \"OO\",11,10\n",
                 "",
                 {"own ancestor"}},
        BadScene{"ConnectionTooShort", "", "\tC: \"OO\",10\n", "", {"too few fields"}},
        BadScene{"PropertyConnectionWithoutName",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t}\n",
                 "\tC: \"OP\",10,0\n",
                 "",
                 {"no property name"}},
        BadScene{"InvalidAxes",
                 "",
                 "",
                 "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",1\n",
                 {"invalid axis system"}},
        BadScene{"RotationOrderOutOfRange",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t\tProperties70:  {\n"
                 "\t\t\tP: \"RotationOrder\", \"enum\", \"\", \"\",9\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"\"RotationOrder\" of node \"A\" has unknown value 9"}},
        BadScene{"TranslationNotAVector",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t\tProperties70:  {\n"
                 "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1,2\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"\"Lcl Translation\" of node \"A\" is not three numbers"}},
        BadScene{"PropertyTooShort",
                 "\tModel: 10, \"Model::A\", \"Null\" {\n\t\tProperties70:  {\n"
                 "\t\t\tP: \"Lcl Translation\", \"x\"\n\t\t}\n\t}\n",
                 "",
                 "",
                 {"fewer than four fields"}}),
    quorvel::testing::CaseLabel());

// Builds a single chain: model i hangs below model i - 1, and model 1 below the root's id 0. With
// 1002 models it goes past the limit of 1000 named in the message. The models share one name,
// which is allowed; only their ids have to differ.
TEST(SceneReaderTest, DeepHierarchyIsRefused) {
  std::string objects, connections;
  for (int i = 1; i <= 1002; ++i) {
    objects += "\tModel: " + std::to_string(i) + ", \"Model::N\", \"Null\" {\n\t}\n";
    connections += "\tC: \"OO\"," + std::to_string(i) + "," + std::to_string(i - 1) + "\n";
  }
  ExpectError([&] { SceneFromAscii(AsciiDocument(objects, connections), "deep.fbx"); },
              {"deep.fbx", "deeper than 1000"});
}

// A document that stops before its connections must be reported as truncated, not as malformed,
// even though everything up to the cut is well formed.
TEST(SceneReaderTest, AsciiWithoutConnectionsIsTruncated) {
  const std::string text = AsciiDocument("", "");
  // The cut depends on the heading being in the text: if find() failed, substr() would return the
  // whole document and nothing would be missing from it.
  const std::string cut = text.substr(0, text.find("Connections:"));
  ExpectError([&] { SceneFromAscii(cut, "cut.fbx"); },
              {"truncated FBX file cut.fbx", "no Connections section"});
}

}  // namespace
}  // namespace quorvel::fbx
