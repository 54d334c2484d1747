// The scene writer: a scene written as a binary file and read again is the same scene (node
// tree, transform properties, attributes, meshes, skins, animation), for scenes built in code
// and for real files of other writers; clusters keep their matrices the way files do.
#include "platform/fbx/Importer.h"
#include "platform/fbx/SceneReader.h"
#include "platform/fbx/SceneWriter.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::fbx {
namespace {

using testing::FindNode;
using testing::Seconds;
using Vec = Eigen::Vector3d;

// Takes the same two steps as reading a file, bytes to records and records to scene, but stays in
// memory. The nodes and meshes that tests reach through raw pointers belong to the returned scene,
// so it must be kept while they are used.
std::unique_ptr<Scene> SceneFromBytes(const std::vector<std::uint8_t>& bytes) {
  auto scene = std::make_unique<Scene>();
  BuildScene(ReadRecords(bytes, "written.fbx"), "written.fbx", *scene);
  return scene;
}

// Goes from channel and layer to the curve node and on to one component, "X", "Y" or "Z". Null is
// a valid answer for a channel without animation on that layer; ExpectScenesAlike compares it on
// both sides before using the curve.
const AnimCurve* CurveOf(const Node& node,
                         TransformChannel channel,
                         const AnimLayer* layer,
                         const char* component) {
  const AnimCurveNode* curve_node = node.GetCurveNode(channel, layer);
  if (curve_node == nullptr) return nullptr;
  return curve_node->GetCurve(curve_node->FindChannel(component));
}

void ExpectCurvesEqual(const AnimCurve& a, const AnimCurve& b) {
  EXPECT_EQ(a.GetDefaultValue(), b.GetDefaultValue());
  // A failed ASSERT here returns from this helper only. The loop is skipped, so no key is read
  // beyond the shorter curve, while the caller carries on with its next comparison.
  ASSERT_EQ(a.KeyGetCount(), b.KeyGetCount());
  for (int k = 0; k < a.KeyGetCount(); ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    const AnimCurve::Key& x = a.KeyAt(k);
    const AnimCurve::Key& y = b.KeyAt(k);
    EXPECT_EQ(x.time, y.time);
    EXPECT_EQ(x.value, y.value);
    EXPECT_EQ(x.flags, y.flags);
    // What a key's attribute words mean depends on this flag: tension, continuity and bias for a
    // TCB key, slopes and weights for the others. Only the meaning in force is compared, because
    // the other fields do not go through the file.
    if ((x.flags & AnimCurve::kTangentTcb) != 0) {
      EXPECT_EQ(x.tension, y.tension);
      EXPECT_EQ(x.continuity, y.continuity);
      EXPECT_EQ(x.bias, y.bias);
    } else {
      EXPECT_EQ(x.right_slope, y.right_slope);
      EXPECT_EQ(x.next_left_slope, y.next_left_slope);
      // Weights are stored in units of 1/10000.
      EXPECT_NEAR(x.right_weight, y.right_weight, 5e-5);
      // 5e-5 is half a storage unit, the most that rounding to the nearest unit can change. Slopes
      // are not rounded that way and must match exactly.
      EXPECT_NEAR(x.next_left_weight, y.next_left_weight, 5e-5);
    }
  }
}

// Everything the object model holds of `a` is in `b`: node tree, attributes, transforms at
// rest and at `times`, meshes, skins, stacks, layers and curves.
void ExpectScenesAlike(const Scene& a, const Scene& b, const std::vector<double>& times) {
  const GlobalSettings& sa = a.GetGlobalSettings();
  const GlobalSettings& sb = b.GetGlobalSettings();
  EXPECT_TRUE(sa.GetAxisSystem() == sb.GetAxisSystem());
  // Units are compared by what they convert to, so two units of equal size count as the same
  // however they were made.
  EXPECT_EQ(sa.GetSystemUnit().GetConversionFactorTo(SystemUnit::Metre()),
            sb.GetSystemUnit().GetConversionFactorTo(SystemUnit::Metre()));
  EXPECT_EQ(sa.GetTimeMode(), sb.GetTimeMode());
  ASSERT_EQ(a.GetAnimStackCount(), b.GetAnimStackCount());
  // First both or neither must have a current stack; only then may the names be read through both
  // pointers.
  ASSERT_EQ(a.GetCurrentAnimationStack() == nullptr, b.GetCurrentAnimationStack() == nullptr);
  if (a.GetCurrentAnimationStack() != nullptr) {
    EXPECT_EQ(a.GetCurrentAnimationStack()->GetName(), b.GetCurrentAnimationStack()->GetName());
  }
  // Pairs each layer of `a` with the one at the same place in `b`. Layer pointers mean something
  // only within their own scene, so curves of `b` have to be looked up with the partner. The stack
  // loop must therefore run before the node loop, which uses the map.
  std::map<const AnimLayer*, const AnimLayer*> layers;
  for (int s = 0; s < a.GetAnimStackCount(); ++s) {
    const AnimStack* x = a.GetAnimStack(s);
    const AnimStack* y = b.GetAnimStack(s);
    EXPECT_EQ(x->GetName(), y->GetName());
    EXPECT_EQ(x->GetLocalTimeSpan().GetStart(), y->GetLocalTimeSpan().GetStart());
    EXPECT_EQ(x->GetLocalTimeSpan().GetStop(), y->GetLocalTimeSpan().GetStop());
    EXPECT_EQ(x->GetReferenceTimeSpan().GetStop(), y->GetReferenceTimeSpan().GetStop());
    ASSERT_EQ(x->GetMemberCount(), y->GetMemberCount());
    for (int l = 0; l < x->GetMemberCount(); ++l) {
      EXPECT_EQ(x->GetMember(l)->GetName(), y->GetMember(l)->GetName());
      EXPECT_EQ(x->GetMember(l)->GetWeight(), y->GetMember(l)->GetWeight());
      EXPECT_EQ(x->GetMember(l)->GetBlendMode(), y->GetMember(l)->GetBlendMode());
      layers[x->GetMember(l)] = y->GetMember(l);
    }
  }

  ASSERT_EQ(a.nodes().size(), b.nodes().size());
  for (const Node* x : a.nodes()) {
    SCOPED_TRACE(x->GetName());
    // Nodes are matched by name and not by position, so the order of nodes may change in the file,
    // but names must be unique in a scene compared here. The parents are compared by name as well,
    // which checks the tree without walking it.
    const Node* y = FindNode(b, x->GetName());
    ASSERT_NE(y, nullptr);
    ASSERT_NE(y->GetParent(), nullptr);
    EXPECT_EQ(x->GetParent()->GetName(), y->GetParent()->GetName());
    const NodeAttribute* xa = x->GetNodeAttribute();
    const NodeAttribute* ya = y->GetNodeAttribute();
    // Only skeletons and meshes have to come back as the same kind of attribute. Other kinds are
    // left out, because a camera, for one, returns as a plain node.
    if (xa != nullptr && (xa->GetAttributeType() == AttributeType::kSkeleton ||
                          xa->GetAttributeType() == AttributeType::kMesh)) {
      ASSERT_NE(ya, nullptr);
      EXPECT_EQ(xa->GetAttributeType(), ya->GetAttributeType());
      EXPECT_EQ(xa->GetName(), ya->GetName());
    }
    const Node::Transform& tx = x->transform();
    const Node::Transform& ty = y->transform();
    EXPECT_EQ(tx.rotation_order, ty.rotation_order);
    EXPECT_EQ(tx.rotation_active, ty.rotation_active);
    EXPECT_EQ(tx.inherit_type, ty.inherit_type);
    EXPECT_EQ(tx.pre_rotation, ty.pre_rotation);
    // The geometric offset moves only what is attached to the node and is no part of its global
    // transform, so the matrix check below could not notice its loss. Pivots, scaling offset and
    // post-rotation are not compared singly; they are covered through that matrix.
    EXPECT_EQ(tx.geometric_translation, ty.geometric_translation);
    EXPECT_TRUE(x->EvaluateGlobalTransform().matrix().isApprox(
        y->EvaluateGlobalTransform().matrix(), 1e-12));
    // With an empty list only the rest pose is compared, which is what files listed without times
    // get.
    for (const double s : times) {
      EXPECT_TRUE(x->EvaluateGlobalTransform(Seconds(s))
                      .matrix()
                      .isApprox(y->EvaluateGlobalTransform(Seconds(s)).matrix(), 1e-12))
          << "at " << s << " s";
    }
    // Goes through every paired layer, also those of stacks that are not current, so a lost or
    // misplaced curve is found even where it does not affect the sampled transforms.
    for (const auto& [layer_a, layer_b] : layers) {
      for (const TransformChannel channel : {TransformChannel::kTranslation,
                                             TransformChannel::kRotation,
                                             TransformChannel::kScaling}) {
        for (const char* component : {"X", "Y", "Z"}) {
          const AnimCurve* ca = CurveOf(*x, channel, layer_a, component);
          const AnimCurve* cb = CurveOf(*y, channel, layer_b, component);
          ASSERT_EQ(ca == nullptr, cb == nullptr);
          if (ca != nullptr) ExpectCurvesEqual(*ca, *cb);
        }
      }
    }
  }

  // Meshes, unlike nodes, are paired by index, so the writer has to keep their order; the clusters
  // below are treated the same way.
  ASSERT_EQ(a.meshes().size(), b.meshes().size());
  for (std::size_t m = 0; m < a.meshes().size(); ++m) {
    const Mesh& x = *a.meshes()[m];
    const Mesh& y = *b.meshes()[m];
    EXPECT_EQ(x.GetControlPoints(), y.GetControlPoints());
    ASSERT_EQ(x.GetPolygonCount(), y.GetPolygonCount());
    for (int p = 0; p < x.GetPolygonCount(); ++p) {
      ASSERT_EQ(x.GetPolygonSize(p), y.GetPolygonSize(p));
      for (int c = 0; c < x.GetPolygonSize(p); ++c) {
        EXPECT_EQ(x.GetPolygonVertex(p, c), y.GetPolygonVertex(p, c));
      }
    }
    ASSERT_EQ(x.GetElementNormalCount(), y.GetElementNormalCount());
    for (int e = 0; e < x.GetElementNormalCount(); ++e) {
      EXPECT_EQ(x.GetElementNormal(e)->GetMappingMode(), y.GetElementNormal(e)->GetMappingMode());
      EXPECT_EQ(x.GetElementNormal(e)->GetReferenceMode(),
                y.GetElementNormal(e)->GetReferenceMode());
      // The direct values are compared with all four components, so the w of 0.5 in the hand-built
      // normals must survive along with the direction.
      EXPECT_EQ(x.GetElementNormal(e)->GetDirectArray(), y.GetElementNormal(e)->GetDirectArray());
      EXPECT_EQ(x.GetElementNormal(e)->GetIndexArray(), y.GetElementNormal(e)->GetIndexArray());
    }
    EXPECT_EQ(x.GetDeformerCount(DeformerType::kSkin), y.GetDeformerCount(DeformerType::kSkin));
  }

  ASSERT_EQ(a.clusters().size(), b.clusters().size());
  for (std::size_t c = 0; c < a.clusters().size(); ++c) {
    const Cluster& x = *a.clusters()[c];
    const Cluster& y = *b.clusters()[c];
    SCOPED_TRACE(x.GetName());
    EXPECT_EQ(x.GetName(), y.GetName());
    ASSERT_EQ(x.GetLink() == nullptr, y.GetLink() == nullptr);
    if (x.GetLink() != nullptr) {
      EXPECT_EQ(x.GetLink()->GetName(), y.GetLink()->GetName());
    }
    ASSERT_EQ(x.GetControlPointIndicesCount(), y.GetControlPointIndicesCount());
    for (int i = 0; i < x.GetControlPointIndicesCount(); ++i) {
      EXPECT_EQ(x.GetControlPointIndices()[i], y.GetControlPointIndices()[i]);
      EXPECT_EQ(x.GetControlPointWeights()[i], y.GetControlPointWeights()[i]);
    }
    // The tolerances differ because the file stores the link matrix as it is but the mesh bind
    // relative to the link. Writing multiplies by the inverse of the link and reading multiplies
    // back, which leaves rounding errors in the one and none in the other.
    EXPECT_TRUE(x.GetTransformMatrix().matrix().isApprox(y.GetTransformMatrix().matrix(), 1e-9));
    EXPECT_EQ(x.GetTransformLinkMatrix().matrix(), y.GetTransformLinkMatrix().matrix());
  }
}

// A scene that uses every part of the model the writer writes.
std::unique_ptr<Scene> HandBuiltScene() {
  auto scene = std::make_unique<Scene>("Built");
  GlobalSettings& settings = scene->GetGlobalSettings();
  // The axes are converted while the scene is still empty, so only the setting changes. Done after
  // nodes exist, it would mark them as converted, and the writer refuses such a scene.
  AxisSystem::MayaZUp().ConvertScene(*scene);
  settings.SetSystemUnit(SystemUnit::Metre());
  settings.SetTimeMode(static_cast<std::uint32_t>(TimeMode::kFrames24));
  settings.SetTimelineDefaultTimeSpan(TimeSpan{Seconds(0), Seconds(2)});

  Node* hips = scene->CreateNode("Hips");
  SkeletonAttribute* hips_joint = scene->CreateSkeleton("Hips");
  hips_joint->SetSkeletonType(SkeletonAttribute::SkeletonType::kRoot);
  hips->SetNodeAttribute(hips_joint);
  scene->GetRootNode()->AddChild(hips);
  // The values are deliberately uneven and unlike the defaults: a swapped axis, a lost sign or a
  // skipped property then changes either a compared field or the global matrix.
  Node::Transform& h = hips->transform();
  h.translation = Vec(0.1, -0.2, 0.95);
  h.rotation = Vec(10, -20, 30);
  h.pre_rotation = Vec(-90, 0, 0);
  h.post_rotation = Vec(0, 5, 0);
  h.rotation_pivot = Vec(0.01, 0.02, 0.03);
  h.scaling_offset = Vec(0.001, 0, 0);
  h.rotation_order = RotationOrder::kEulerZXY;
  h.rotation_active = true;
  h.inherit_type = InheritType::kInheritRSrs;

  Node* spine = scene->CreateNode("Spine");
  spine->SetNodeAttribute(scene->CreateSkeleton("Spine"));
  hips->AddChild(spine);
  spine->transform().translation = Vec(0, 0, 0.12);
  spine->transform().scaling = Vec(1, 1.5, 1);

  Node* group = scene->CreateNode("Group");
  group->SetNodeAttribute(scene->CreateNull("Group"));
  scene->GetRootNode()->AddChild(group);
  Node* camera = scene->CreateNode("Camera");
  // Stands for attribute kinds the writer has no form for. The node itself must still be written,
  // with its parent and transform.
  camera->SetNodeAttribute(scene->CreateAttribute("Camera", AttributeType::kCamera));
  group->AddChild(camera);

  Node* body = scene->CreateNode("Body");
  Mesh* mesh = scene->CreateMesh("BodyMesh");
  body->SetNodeAttribute(mesh);
  group->AddChild(body);
  body->transform().geometric_translation = Vec(0, 0, 0.5);
  mesh->SetControlPoints({Eigen::Vector4d(0, 0, 0, 1),
                          Eigen::Vector4d(1, 0, 0, 1),
                          Eigen::Vector4d(1, 1, 0, 1),
                          Eigen::Vector4d(0, 1, 0, 1),
                          Eigen::Vector4d(0.5, 0.5, 1, 1)});
  // Polygons of 4, 3 and 2 corners, 9 in all. The mixed sizes show whether the ends of polygons
  // are kept, and the total sets the length of the normal index list below.
  for (const std::vector<int>& polygon :
       {std::vector<int>{0, 1, 2, 3}, std::vector<int>{0, 1, 4}, std::vector<int>{2, 4}}) {
    mesh->BeginPolygon();
    for (const int v : polygon) mesh->AddPolygon(v);
    mesh->EndPolygon();
  }
  // One index per corner: 0,0,0,0 for the quad, 1,1,1 for the triangle, 0,1 for the edge. The
  // count must stay at 9 when a polygon is changed, or the mapping no longer fits.
  mesh->AddElementNormal(
      LayerElementNormal(MappingMode::kByPolygonVertex,
                         ReferenceMode::kIndexToDirect,
                         {Eigen::Vector4d(0, 0, 1, 1), Eigen::Vector4d(0, -0.6, 0.8, 0.5)},
                         {0, 0, 0, 0, 1, 1, 1, 0, 1}));
  // The second normal layer uses the other scheme, one direct value for each of the five control
  // points and no index list, so both ways of storing normals are written.
  std::vector<Eigen::Vector4d> by_point(5, Eigen::Vector4d(0, 0, 1, 1));
  mesh->AddElementNormal(
      LayerElementNormal(MappingMode::kByControlPoint, ReferenceMode::kDirect, by_point, {}));

  Skin* skin = scene->CreateSkin("Skin");
  mesh->AddDeformer(skin);
  for (Node* link : {hips, spine}) {
    Cluster* cluster = scene->CreateCluster(link->GetName());
    cluster->SetLink(link);
    // Hips takes point 0 and Spine point 4, each at 0.75, and both share point 2 at 0.25. The
    // weights of a point do not add up to 1 here, so a step that normalised them on the way would
    // be noticed.
    cluster->AddControlPointIndex(link == hips ? 0 : 4, 0.75);
    cluster->AddControlPointIndex(2, 0.25);
    // The mesh bind is global and the same for both clusters. Its rotation of 15 degrees makes the
    // order of the factors matter when it is turned into link space.
    AMatrix mesh_bind;
    mesh_bind.SetTRS(Vec(0, 0, 0.5), Vec(0, 0, 15), Vec::Ones());
    cluster->SetTransformMatrix(mesh_bind);
    // Taken from the rest pose, so the parents and transforms of both joints must be final by now.
    // A later change to them would leave this matrix out of step with the skeleton.
    cluster->SetTransformLinkMatrix(link->EvaluateGlobalTransform());
    skin->AddCluster(cluster);
  }

  AnimStack* walk = scene->CreateAnimStack("Walk");
  walk->SetLocalTimeSpan(TimeSpan{Seconds(1.0 / 24), Seconds(2)});
  // The reference span is wider than the local one, 0 to 2.5 s against 1/24 to 2 s, so mixing up
  // the two would show.
  walk->SetReferenceTimeSpan(TimeSpan{Seconds(0), Seconds(2.5)});
  AnimLayer* base = scene->CreateAnimLayer("Base");
  AnimLayer* extra = scene->CreateAnimLayer("Extra");
  extra->SetWeight(50);
  extra->SetBlendMode(AnimLayer::BlendMode::kOverride);
  walk->AddMember(base);
  walk->AddMember(extra);
  AnimStack* idle = scene->CreateAnimStack("Idle");
  // A stack whose layer has no curves must be written as well, and the current stack must stay
  // "Walk".
  idle->AddMember(scene->CreateAnimLayer("IdleBase"));
  scene->SetCurrentAnimationStack(walk);

  // Keys of every kind: weighted cubic, constant-next and TCB (a TCB key's attribute words hold
  // its tension, continuity and bias, so it is followed by another TCB key or is the last).
  AnimCurve* spine_z = spine->GetCurve(TransformChannel::kRotation, base, "Z", true);
  // An attribute belongs to the segment after its key: right_slope and right_weight are at this
  // key, next_left_slope and next_left_weight at the arrival in the following one. The weights
  // 0.25 and 0.6 are whole multiples of 1/10000, namely 2500 and 6000.
  AnimCurve::Key k0;
  k0.time = Seconds(0);
  k0.value = 0;
  k0.flags = static_cast<std::uint32_t>(AnimCurve::Interpolation::kCubic) |
             AnimCurve::kWeightedRight | AnimCurve::kWeightedNextLeft;
  k0.right_slope = 30;
  k0.next_left_slope = -10;
  k0.right_weight = 0.25f;
  k0.next_left_weight = 0.6f;
  AnimCurve::Key k1;
  k1.time = Seconds(1);
  k1.value = 45;
  k1.flags =
      static_cast<std::uint32_t>(AnimCurve::Interpolation::kConstant) | AnimCurve::kConstantNext;
  AnimCurve::Key k2;
  k2.time = Seconds(1.5);
  k2.value = 50;
  k2.flags = static_cast<std::uint32_t>(AnimCurve::Interpolation::kCubic) | AnimCurve::kTangentTcb;
  k2.tension = 0.5f;
  k2.continuity = -0.25f;
  k2.bias = 0.1f;
  // Copies flags, continuity and bias from k2 and changes only time, value and tension. The
  // tension of -0.3 against 0.5 is enough to give the key an attribute of its own, which
  // KeysOfOneKindShareTheirAttribute counts on.
  AnimCurve::Key k3 = k2;
  k3.time = Seconds(2);
  k3.value = 80;
  k3.tension = -0.3f;
  spine_z->SetKeys({k0, k1, k2, k3});
  AnimCurve* hips_y = hips->GetCurve(TransformChannel::kTranslation, base, "Y", true);
  // Both ends are included: 49 keys, 1/24 s apart, from 0 to 2 s. The values run from 0 to 0.06
  // and start again every seven frames, while the kind of key stays the same, so all of them can
  // share one attribute.
  for (int f = 0; f <= 48; ++f) {
    hips_y->KeyAdd(
        Seconds(f / 24.0), 0.01f * static_cast<float>(f % 7), AnimCurve::Interpolation::kLinear);
  }
  // A single key on the second layer makes sure that curves are tied to their own layer and do not
  // all end up on the first.
  hips->GetCurve(TransformChannel::kRotation, extra, "X", true)
      ->KeyAdd(Seconds(0.5), 12.5f, AnimCurve::Interpolation::kLinear);
  return scene;
}

// The sample times hit each kind of segment of the Spine curve: 0.3 lies in the weighted cubic,
// 1.25 in the constant-next span, 1.9 between the two TCB keys, and the rest fall on keys.
TEST(SceneWriterTest, SceneBuiltInCodeRoundTrips) {
  const auto scene = HandBuiltScene();
  for (const int version : {7400, 7500}) {
    SCOPED_TRACE(version);
    SceneWriteOptions options;
    options.binary.version = version;
    const auto again = SceneFromBytes(WriteSceneBinary(*scene, options));
    ExpectScenesAlike(*scene, *again, {0.0, 0.3, 1.0, 1.25, 1.5, 1.9, 2.0});
    // The timeline span is checked here because ExpectScenesAlike does not look at it.
    const TimeSpan timeline = again->GetGlobalSettings().GetTimelineDefaultTimeSpan();
    EXPECT_EQ(timeline.GetStop(), Seconds(2));
    EXPECT_EQ(again->GetGlobalSettings().GetTimeMode(),
              static_cast<std::uint32_t>(TimeMode::kFrames24));
    // An attribute the writer does not know leaves a plain node behind.
    const Node* camera = FindNode(*again, "Camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->GetNodeAttribute() == nullptr ||
                camera->GetNodeAttribute()->GetAttributeType() == AttributeType::kNull);
  }
}

// The same scene written twice gives the same bytes: nothing depends on the clock.
TEST(SceneWriterTest, OutputIsReproducible) {
  // Two scenes are built on purpose. Both exist at the same time, so their objects lie at
  // different addresses, and output derived from addresses would differ along with output derived
  // from the clock.
  EXPECT_EQ(WriteSceneBinary(*HandBuiltScene()), WriteSceneBinary(*HandBuiltScene()));
}

// Looks at the stored records themselves. A round trip alone cannot prove this rule: a writer and
// a reader that both left the matrix global would still agree with each other.
TEST(SceneWriterTest, ClusterTransformIsStoredRelativeToItsLink) {
  const auto scene = HandBuiltScene();
  const RecordDocument records = ReadRecords(WriteSceneBinary(*scene), "written.fbx");
  const Record* objects = records.root.Find("Objects");
  ASSERT_NE(objects, nullptr);
  int clusters = 0;
  for (const Record* deformer : objects->FindAll("Deformer")) {
    // Skins and clusters are both "Deformer" records; the third value, after the id and the name,
    // tells them apart.
    if (*deformer->values()[2].AsString() != "Cluster") continue;
    ++clusters;
    const auto transform = deformer->Find("Transform")->values()[0].ToDoubles();
    const auto link = deformer->Find("TransformLink")->values()[0].ToDoubles();
    // FromFileOrder gets a bare pointer without a length, so the arrays must be known to exist and
    // to hold 16 numbers before it is called.
    ASSERT_TRUE(transform && link && transform->size() == 16 && link->size() == 16);
    // The n-th cluster record is matched with the n-th cluster of the scene, so this test also
    // depends on clusters being written in scene order.
    const Cluster* cluster = scene->clusters()[static_cast<std::size_t>(clusters - 1)];
    const AMatrix expected =
        cluster->GetTransformLinkMatrix().Inverse() * cluster->GetTransformMatrix();
    EXPECT_TRUE(
        AMatrix::FromFileOrder(transform->data()).matrix().isApprox(expected.matrix(), 1e-12));
    EXPECT_EQ(AMatrix::FromFileOrder(link->data()).matrix(),
              cluster->GetTransformLinkMatrix().matrix());
  }
  // Without this count the test would pass even if no cluster record were found and the loop
  // checked nothing.
  EXPECT_EQ(clusters, 2);
}

// Consecutive keys of one kind share one key attribute, as files store them.
TEST(SceneWriterTest, KeysOfOneKindShareTheirAttribute) {
  const auto scene = HandBuiltScene();
  const RecordDocument records = ReadRecords(WriteSceneBinary(*scene), "written.fbx");
  // Holds one list per curve in the order of the records, so the expected value also fixes the
  // order in which curves are written. Within a list each number says how many keys in a row use
  // one attribute, and the numbers add up to the curve's key count.
  std::vector<std::vector<std::int32_t>> ref_counts;
  for (const Record* curve : records.root.Find("Objects")->FindAll("AnimationCurve")) {
    ref_counts.push_back(*curve->Find("KeyAttrRefCount")->values()[0].ToInt32s());
  }
  // Spine Z: a cubic, a constant and two TCB keys of their own parameters; Hips Y: 49 linear
  // keys; Hips X on the extra layer: one.
  EXPECT_EQ(ref_counts, (std::vector<std::vector<std::int32_t>>{{1, 1, 1, 1}, {49}, {1}}));
}

// The order matters: the node is in the scene before the conversion, so it is changed by it.
// HandBuiltScene converts an empty scene and can be written.
TEST(SceneWriterTest, AxisConvertedNodesAreRefused) {
  Scene scene;
  Node* node = scene.CreateNode("Box");
  scene.GetRootNode()->AddChild(node);
  AxisSystem::MayaZUp().ConvertScene(scene);  // from the default Y up
  testing::ExpectError([&] { WriteSceneBinary(scene); }, {"converted"});
}

// ---- files of other writers ---------------------------------------------------------------

struct RealScene {
  std::string label;
  std::string path;
  std::vector<double> times;  // seconds at which every node is compared
};

void PrintTo(const RealScene& f, std::ostream* os) { *os << f.label; }

class SceneWriterRealFileTest : public ::testing::TestWithParam<RealScene> {};

// The scene from the first read is the reference, and the comparison is between two scenes, not
// between bytes. The written file may therefore be laid out differently from its source as long as
// it means the same.
TEST_P(SceneWriterRealFileTest, ReadWriteReadKeepsTheScene) {
  const RealScene& f = GetParam();
  if (!testing::FileExists(f.path)) GTEST_SKIP() << f.path << " is not installed";
  const auto scene = ReadScene(f.path);
  const auto again = SceneFromBytes(WriteSceneBinary(*scene));
  ExpectScenesAlike(*scene, *again, f.times);
}

// Entries with times are animated and compared at those moments as well as at rest. A new entry
// needs unique node names, because nodes are matched by name.
INSTANTIATE_TEST_SUITE_P(
    Files,
    SceneWriterRealFileTest,
    ::testing::Values(
        RealScene{
            "BlenderSkinnedAnimated", testing::AssimpModelPath("huesitos.fbx"), {0.0, 0.4, 1.0}},
        RealScene{"BlenderAnimated",
                  testing::AssimpModelPath("animation_with_skeleton.fbx"),
                  {0.0, 0.5, 1.5}},
        RealScene{"HumanoidYUpCentimetres", testing::FixturePath("humanoid_yup_cm.fbx"), {}},
        RealScene{"TwoMeshes", testing::FixturePath("humanoid_two_meshes.fbx"), {}},
        RealScene{"Clip30Fps", testing::FixturePath("clip_30fps.fbx"), {0.1, 0.7}},
        RealScene{"PreRotationAscii", testing::FixturePath("prerotation_ascii.fbx"), {0.2}}),
    quorvel::testing::CaseLabel());

// ---- file format detection ----------------------------------------------------------------

struct FormatCase {
  std::string label;
  std::string path;
  // 0 is the format for paths the writer accepts, -1 the answer for a path with no known format.
  int format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class DetectWriterFileFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DetectWriterFileFormatTest, FollowsTheExtension) {
  EXPECT_EQ(DetectWriterFileFormat(GetParam().path), GetParam().format);
}

// Case is ignored in the extension, and it counts only on the last part of the path:
// "exports.fbx/take" has its dot in the folder name and gives -1. A name that is nothing but
// ".fbx" has no stem before the extension and is turned down like the empty path.
INSTANTIATE_TEST_SUITE_P(Paths,
                         DetectWriterFileFormatTest,
                         ::testing::Values(FormatCase{"LowerCase", "exports/take.fbx", 0},
                                           FormatCase{"UpperCase", "exports/TAKE.FBX", 0},
                                           FormatCase{"OtherExtension", "exports/take.obj", -1},
                                           FormatCase{"NoName", "exports/.fbx", -1},
                                           FormatCase{"FolderNamedFbx", "exports.fbx/take", -1},
                                           FormatCase{"Empty", "", -1}),
                         quorvel::testing::CaseLabel());

}  // namespace
}  // namespace quorvel::fbx
