/*
 * Serializes a Scene into the bytes of a binary FBX file, and tells from a path's extension
 * whether this writer handles it. A first pass over the scene's objects decides which of them
 * become records and counts them per record type; the later passes all rely on that result, so it
 * has to come first. Record trees are then built section by section and handed to one
 * BinaryWriter, whose Finish yields the bytes. Property lists go through a small builder that the
 * record functions empty by moving its record out. Objects refer to each other by unique ID alone,
 * in a closing list of connections that leaves out links to objects without a record.
 */
#include "platform/fbx/SceneWriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace quorvel::fbx {
namespace {

constexpr int kHeaderVersion = 1003;
constexpr int kCurveKeyVersion = 4009;

// Binary files name objects "Name\0\1Class".
std::string ObjectName(const std::string& name, const char* class_name) {
  // The two separator bytes are pushed one at a time because a NUL inside a C string literal would
  // end the append early. "Hips" with class "Model" gives 4 + 2 + 5 = 11 bytes, so the result must
  // be handled by its length and not as a C string.
  std::string full = name;
  full.push_back('\0');
  full.push_back('\x01');
  full += class_name;
  return full;
}

Record Leaf(const char* name, Value value) {
  Record r(name);
  r.AddValue(std::move(value));
  return r;
}

// A "P" record of a Properties70 block.
class Properties {
 public:
  // Hands out the block itself and not a copy. Callers move from it once the last property is
  // added, and the builder is not used after that.
  Record& record() { return record_; }
  bool empty() const { return record_.children().empty(); }

  // Puts name, type, label and flags ahead of the values, the order in which a P record is read.
  // With no values the record has just those four strings, as for the "Compound" entries.
  // Returning the builder is what lets the calls be chained.
  Properties& Add(const std::string& name,
                  const char* type,
                  const char* label,
                  const char* flags,
                  std::vector<Value> values = {}) {
    Record& p = record_.AddChild("P");
    p.AddValue(Value::String(name));
    p.AddValue(Value::String(type));
    p.AddValue(Value::String(label));
    p.AddValue(Value::String(flags));
    for (Value& v : values) p.AddValue(std::move(v));
    return *this;
  }
  // The type text is only a label: "int", "enum" and "bool" properties all store a 32-bit integer
  // here. A value outside the 32-bit range would not survive the cast, so pass only numbers that
  // fit.
  Properties& Int(const std::string& name, const char* type, const char* label, std::int64_t v) {
    return Add(name, type, label, "", {Value::Int32(static_cast<std::int32_t>(v))});
  }
  Properties& Double(const std::string& name, double v, const char* flags = "") {
    return Add(name, "double", "Number", flags, {Value::Double(v)});
  }
  Properties& Vector(const std::string& name,
                     const char* type,
                     const char* label,
                     const char* flags,
                     const Eigen::Vector3d& v) {
    return Add(name,
               type,
               label,
               flags,
               {Value::Double(v.x()), Value::Double(v.y()), Value::Double(v.z())});
  }
  Properties& Time(const std::string& name, fbx::Time t) {
    // Times are stored as the raw 64-bit count of the Time object, with no conversion to seconds,
    // so nothing is rounded.
    return Add(name, "KTime", "Time", "", {Value::Int64(t.Get())});
  }
  Properties& String(const std::string& name, const char* type, const char* label, std::string v) {
    return Add(name, type, label, "", {Value::String(std::move(v))});
  }

 private:
  Record record_{"Properties70"};
};

// The text serves as the subclass of both the Model record and its NodeAttribute record, which
// keeps the two in agreement. A value without a case of its own is written as LimbNode.
const char* SkeletonTypeName(SkeletonAttribute::SkeletonType type) {
  switch (type) {
    case SkeletonAttribute::SkeletonType::kRoot:
      return "Root";
    case SkeletonAttribute::SkeletonType::kLimb:
      return "Limb";
    case SkeletonAttribute::SkeletonType::kEffector:
      return "Effector";
    case SkeletonAttribute::SkeletonType::kLimbNode:
    default:
      return "LimbNode";
  }
}

// Gives the text a reader matches to learn how normals are spread over the mesh. "ByVertice" is
// the spelling FBX files use and must stay as it is.
const char* MappingName(MappingMode mode) {
  switch (mode) {
    case MappingMode::kByControlPoint:
      return "ByVertice";
    case MappingMode::kByPolygonVertex:
      return "ByPolygonVertex";
    case MappingMode::kByPolygon:
      return "ByPolygon";
    case MappingMode::kByEdge:
      return "ByEdge";
    case MappingMode::kAllSame:
      return "AllSame";
    case MappingMode::kNone:
    default:
      return "NoMappingInformation";
  }
}

// A result other than "Direct" goes with a NormalsIndex array in MeshRecord, which tests for the
// same mode. An unlisted mode is named "Direct" here but would still get the array there, so a new
// mode needs a case.
const char* ReferenceName(ReferenceMode mode) {
  switch (mode) {
    case ReferenceMode::kIndex:
      return "Index";
    case ReferenceMode::kIndexToDirect:
      return "IndexToDirect";
    case ReferenceMode::kDirect:
    default:
      return "Direct";
  }
}

// These names must equal the animated properties written by NodeRecord and NodeTemplate, because a
// connection finds its target property by this text.
const char* ChannelPropertyName(TransformChannel channel) {
  switch (channel) {
    case TransformChannel::kTranslation:
      return "Lcl Translation";
    case TransformChannel::kRotation:
      return "Lcl Rotation";
    case TransformChannel::kScaling:
    default:
      return "Lcl Scaling";
  }
}

// The 16 numbers of a matrix in file order (the SDK's rows, which are this layer's columns).
std::vector<double> FileOrder(const AMatrix& m) {
  // Walks column by column, so element (row, col) lands at col * 4 + row. The translation in the
  // last column, m(0, 3) to m(2, 3), therefore ends up in out[12] to out[14].
  std::vector<double> out(16);
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) out[static_cast<std::size_t>(col * 4 + row)] = m(row, col);
  }
  return out;
}

// A tolerance of 0 makes the test exact. A tiny offset such as 1e-12 is still written, and only a
// true zero is left to the template default.
bool IsZero(const Eigen::Vector3d& v) { return v.isZero(0); }
bool IsOne(const Eigen::Vector3d& v) { return v == Eigen::Vector3d::Ones(); }

// Which record an object becomes; null for objects that are not written.
const char* RecordType(const Object& object, const Scene& scene) {
  if (const auto* node = dynamic_cast<const Node*>(&object)) {
    return node == scene.GetRootNode() ? nullptr : "Model";
  }
  if (dynamic_cast<const Mesh*>(&object) != nullptr) return "Geometry";
  if (dynamic_cast<const SkeletonAttribute*>(&object) != nullptr ||
      dynamic_cast<const NullAttribute*>(&object) != nullptr) {
    return "NodeAttribute";
  }
  if (dynamic_cast<const Skin*>(&object) != nullptr) return "Deformer";
  if (dynamic_cast<const Cluster*>(&object) != nullptr) return "Deformer";
  if (dynamic_cast<const AnimStack*>(&object) != nullptr) return "AnimationStack";
  if (dynamic_cast<const AnimLayer*>(&object) != nullptr) return "AnimationLayer";
  if (dynamic_cast<const AnimCurveNode*>(&object) != nullptr) return "AnimationCurveNode";
  if (dynamic_cast<const AnimCurve*>(&object) != nullptr) return "AnimationCurve";
  return nullptr;
}

// Holds the state shared by the passes of one write. Scene and options are kept by reference and
// must outlive the serializer. Use an instance for a single Write: the counts are added to and not
// reset, so a second run would double them.
class SceneSerializer {
 public:
  SceneSerializer(const Scene& scene, const SceneWriteOptions& options)
      : scene_(scene), options_(options), out_(options.binary) {}

  std::vector<std::uint8_t> Write() {
    Node* root = scene_.GetRootNode();
    // NodeRecord stores only the transform properties and has no field for an axis conversion, so
    // writing such a node would drop the conversion without notice. The check runs before the
    // first record is written, and even a tiny deviation from identity is refused.
    for (int i = 0; i < root->GetChildCount(); ++i) {
      if (!root->GetChild(i)->axis_conversion().matrix().isIdentity(0)) {
        throw std::invalid_argument("cannot write a scene whose nodes were converted to new axes");
      }
    }
    // Collects the marks, the counts and the highest ID before any output. Definitions needs the
    // counts, while NodeRecord and Connect need the complete set of marks, since an object may
    // refer to one that comes later in the scene.
    std::int64_t max_id = 0;
    for (const auto& object : scene_.objects()) {
      if (const char* type = RecordType(*object, scene_)) {
        written_.insert(object.get());
        ++counts_[type];
        max_id = std::max(max_id, object->GetUniqueID());
      }
    }
    out_.WriteRecord(HeaderExtension());
    // File ID and creation time are constants and not taken from a clock, so the output does not
    // depend on when it is written. The unordered set of written objects is only looked up and not
    // iterated, so its order does not reach the file either.
    out_.WriteRecord(
        Leaf("FileId", Value::Raw(std::string(kFixedFileId.begin(), kFixedFileId.end()))));
    out_.WriteRecord(Leaf("CreationTime", Value::String(CreationTimeText())));
    out_.WriteRecord(Leaf("Creator", Value::String(options_.creator)));
    out_.WriteRecord(GlobalSettingsRecord());
    // One above the highest written ID cannot clash with a written object. IDs 10, 42 and 17 give
    // the document 43; with no objects it gets 1, which still differs from the 0 used for the
    // root.
    out_.WriteRecord(Documents(max_id + 1));
    out_.WriteRecord(Record("References"));
    out_.WriteRecord(Definitions());
    // Objects are streamed one by one between BeginRecord and EndRecord, so the tree of the whole
    // section is not held at once. Each BeginRecord needs its EndRecord before the next section
    // starts.
    out_.BeginRecord("Objects");
    for (const auto& object : scene_.objects()) {
      if (written_.count(object.get()) != 0) out_.WriteRecord(ObjectRecord(*object));
    }
    out_.EndRecord();
    out_.BeginRecord("Connections");
    for (const auto& object : scene_.objects()) WriteConnections(*object);
    out_.EndRecord();
    out_.WriteRecord(Takes());
    return out_.Finish();
  }

 private:
  // ---- header and settings ------------------------------------------------------------------

  static std::string CreationTimeText() {
    const CreationTime& t = kFixedCreationTime;
    char text[64];
    std::snprintf(text,
                  sizeof(text),
                  "%04d-%02d-%02d %02d:%02d:%02d:%03d",
                  t.year,
                  t.month,
                  t.day,
                  t.hour,
                  t.minute,
                  t.second,
                  t.millisecond);
    return text;
  }

  // Here and in the functions below, a reference from AddChild is finished with before its parent
  // gets another child, so none of them depends on the parent's child list staying in place.
  Record HeaderExtension() const {
    Record header("FBXHeaderExtension");
    header.AddChild("FBXHeaderVersion").AddValue(Value::Int32(kHeaderVersion));
    // Comes from the same options that set up the BinaryWriter, so the version named here follows
    // the one given to the writer.
    header.AddChild("FBXVersion").AddValue(Value::Int32(options_.binary.version));
    header.AddChild("EncryptionType").AddValue(Value::Int32(0));
    Record& stamp = header.AddChild("CreationTimeStamp");
    stamp.AddChild("Version").AddValue(Value::Int32(1000));
    // Each table entry pairs a child name with a pointer to a member of the creation time, so one
    // loop writes all the fields in table order.
    for (const auto& [name, field] : kCreationTimeFields) {
      stamp.AddChild(name).AddValue(Value::Int32(kFixedCreationTime.*field));
    }
    header.AddChild("Creator").AddValue(Value::String(options_.creator));
    // Some readers refuse a file without scene information.
    Record& info = header.AddChild("SceneInfo");
    info.AddValue(Value::String(ObjectName("GlobalInfo", "SceneInfo")));
    info.AddValue(Value::String("UserData"));
    info.AddChild("Type").AddValue(Value::String("UserData"));
    info.AddChild("Version").AddValue(Value::Int32(100));
    Record& meta = info.AddChild("MetaData");
    meta.AddChild("Version").AddValue(Value::Int32(100));
    for (const char* name : {"Title", "Subject", "Author", "Keywords", "Revision", "Comment"}) {
      meta.AddChild(name).AddValue(Value::String(""));
    }
    Properties p;
    p.String("DocumentUrl", "KString", "Url", "");
    p.String("SrcDocumentUrl", "KString", "Url", "");
    for (const char* group : {"Original", "LastSaved"}) {
      const std::string g = group;
      // Declares the compound before its members, whose names repeat the group in front of a bar,
      // as in "Original|ApplicationName". Only the first group also has a file name.
      p.Add(g, "Compound", "", "");
      p.String(g + "|ApplicationVendor", "KString", "", options_.creator);
      p.String(g + "|ApplicationName", "KString", "", options_.creator);
      p.String(g + "|ApplicationVersion", "KString", "", "");
      p.String(g + "|DateTime_GMT", "DateTime", "", "");
      if (g == "Original") p.String(g + "|FileName", "KString", "", "");
    }
    info.children().push_back(std::move(p.record()));
    return header;
  }

  // Stores the current axes and unit next to the original ones, so that a reader can tell what the
  // scene was converted from. Scale factor and multiplier are merged into one product: 2.54 with a
  // multiplier of 10 is written as 25.4, and the file does not keep the two apart.
  Record GlobalSettingsRecord() const {
    const GlobalSettings& s = scene_.GetGlobalSettings();
    const AxisSystem::Axes& axes = s.GetAxisSystem().axes();
    const AxisSystem::Axes& original = s.GetOriginalAxisSystem().axes();
    Properties p;
    p.Int("UpAxis", "int", "Integer", axes.up_axis)
        .Int("UpAxisSign", "int", "Integer", axes.up_sign)
        .Int("FrontAxis", "int", "Integer", axes.front_axis)
        .Int("FrontAxisSign", "int", "Integer", axes.front_sign)
        .Int("CoordAxis", "int", "Integer", axes.coord_axis)
        .Int("CoordAxisSign", "int", "Integer", axes.coord_sign)
        .Int("OriginalUpAxis", "int", "Integer", original.up_axis)
        .Int("OriginalUpAxisSign", "int", "Integer", original.up_sign)
        .Double("UnitScaleFactor",
                s.GetSystemUnit().GetScaleFactor() * s.GetSystemUnit().GetMultiplier())
        .Double(
            "OriginalUnitScaleFactor",
            s.GetOriginalSystemUnit().GetScaleFactor() * s.GetOriginalSystemUnit().GetMultiplier())
        .Vector("AmbientColor", "ColorRGB", "Color", "", Eigen::Vector3d::Zero())
        .String("DefaultCamera", "KString", "", "Producer Perspective")
        .Int("TimeMode", "enum", "", s.GetTimeMode())
        .Int("TimeProtocol", "enum", "", 2)
        .Int("SnapOnFrameMode", "enum", "", 0)
        .Time("TimeSpanStart", s.GetTimelineDefaultTimeSpan().GetStart())
        .Time("TimeSpanStop", s.GetTimelineDefaultTimeSpan().GetStop())
        .Double("CustomFrameRate", s.GetCustomFrameRate())
        .Add("TimeMarker", "Compound", "", "")
        .Int("CurrentTimeMarker", "int", "Integer", -1);
    Record settings("GlobalSettings");
    settings.AddChild("Version").AddValue(Value::Int32(1000));
    settings.children().push_back(std::move(p.record()));
    return settings;
  }

  // Describes the one document of the file. A scene without a current animation stack still gets
  // the ActiveAnimStackName property, so the pointer is tested before its name is read.
  Record Documents(std::int64_t document_id) const {
    Record documents("Documents");
    documents.AddChild("Count").AddValue(Value::Int32(1));
    Record& document = documents.AddChild("Document");
    document.AddValue(Value::Int64(document_id));
    document.AddValue(Value::String(scene_.GetName()));
    document.AddValue(Value::String("Scene"));
    Properties p;
    p.Add("SourceObject", "object", "", "");
    const AnimStack* current = scene_.GetCurrentAnimationStack();
    p.String("ActiveAnimStackName", "KString", "", current != nullptr ? current->GetName() : "");
    document.children().push_back(std::move(p.record()));
    // Names the root by the constant 0, while Connect writes the root's own unique ID for
    // top-level nodes. The hierarchy hangs together only if the scene gives its root the ID 0.
    document.AddChild("RootNode").AddValue(Value::Int64(0));
    return documents;
  }

  // Object counts per record type, with the defaults of the node properties that objects
  // leave out.
  Record Definitions() const {
    Record definitions("Definitions");
    definitions.AddChild("Version").AddValue(Value::Int32(100));
    // Starts at 1 for GlobalSettings, which is not among the scene's objects and gets its own
    // entry below. Three models and two node attributes give 1 + 5 = 6.
    int total = 1;
    for (const auto& [type, count] : counts_) total += count;
    definitions.AddChild("Count").AddValue(Value::Int32(total));
    Record& settings = definitions.AddChild("ObjectType");
    settings.AddValue(Value::String("GlobalSettings"));
    settings.AddChild("Count").AddValue(Value::Int32(1));
    // The fixed list sets the order of the entries, and types without objects are skipped. The
    // total above sums all of counts_, so a type missing from this list would make it differ from
    // the sum of the entries.
    for (const char* type : {"Model",
                             "NodeAttribute",
                             "Geometry",
                             "Deformer",
                             "AnimationStack",
                             "AnimationLayer",
                             "AnimationCurveNode",
                             "AnimationCurve"}) {
      const auto it = counts_.find(type);
      if (it == counts_.end()) continue;
      Record& object_type = definitions.AddChild("ObjectType");
      object_type.AddValue(Value::String(type));
      object_type.AddChild("Count").AddValue(Value::Int32(it->second));
      // Compares the text, as the pointers of two equal literals need not be equal. Models alone
      // get a template, since NodeRecord leaves out properties that match it.
      if (std::strcmp(type, "Model") == 0) {
        Record& templ = object_type.AddChild("PropertyTemplate");
        templ.AddValue(Value::String("FbxNode"));
        templ.children().push_back(NodeTemplate());
      }
    }
    return definitions;
  }

  // These defaults are a contract with NodeRecord: a property left out there takes its value from
  // here. Change a default in both places or in neither. The zeros for RotationOrder and
  // InheritType stand for kEulerXYZ and kInheritRrSs, so those enumerators have to convert to 0.
  // NodeRecord does not write Visibility, so every node takes the 1.0 given here.
  static Record NodeTemplate() {
    const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
    const Eigen::Vector3d one = Eigen::Vector3d::Ones();
    Properties p;
    p.Vector("RotationOffset", "Vector3D", "Vector", "", zero)
        .Vector("RotationPivot", "Vector3D", "Vector", "", zero)
        .Vector("ScalingOffset", "Vector3D", "Vector", "", zero)
        .Vector("ScalingPivot", "Vector3D", "Vector", "", zero)
        .Int("RotationOrder", "enum", "", 0)
        .Vector("PreRotation", "Vector3D", "Vector", "", zero)
        .Vector("PostRotation", "Vector3D", "Vector", "", zero)
        .Int("RotationActive", "bool", "", 0)
        .Int("InheritType", "enum", "", 0)
        .Vector("GeometricTranslation", "Vector3D", "Vector", "", zero)
        .Vector("GeometricRotation", "Vector3D", "Vector", "", zero)
        .Vector("GeometricScaling", "Vector3D", "Vector", "", one)
        .Int("DefaultAttributeIndex", "int", "Integer", -1)
        .Vector("Lcl Translation", "Lcl Translation", "", "A", zero)
        .Vector("Lcl Rotation", "Lcl Rotation", "", "A", zero)
        .Vector("Lcl Scaling", "Lcl Scaling", "", "A", one)
        .Add("Visibility", "Visibility", "", "A", {Value::Double(1.0)});
    // record() returns a reference, so without the move this would copy the whole block.
    return std::move(p.record());
  }

  // Repeats the name and time spans of each stack that StackRecord also stores, for readers that
  // look at takes. Both are read from the same stack, so they agree.
  Record Takes() const {
    Record takes("Takes");
    const AnimStack* current = scene_.GetCurrentAnimationStack();
    takes.AddChild("Current").AddValue(Value::String(current != nullptr ? current->GetName() : ""));
    for (int i = 0; i < scene_.GetAnimStackCount(); ++i) {
      const AnimStack* stack = scene_.GetAnimStack(i);
      Record& take = takes.AddChild("Take");
      take.AddValue(Value::String(stack->GetName()));
      take.AddChild("FileName").AddValue(Value::String(stack->GetName() + ".tak"));
      // The braces deduce each pair with a const char* name, so the two entries have one type even
      // though their literals differ in length.
      for (const auto& [name, span] : {std::pair{"LocalTime", stack->GetLocalTimeSpan()},
                                       std::pair{"ReferenceTime", stack->GetReferenceTimeSpan()}}) {
        Record& r = take.AddChild(name);
        r.AddValue(Value::Int64(span.GetStart().Get()));
        r.AddValue(Value::Int64(span.GetStop().Get()));
      }
    }
    return takes;
  }

  // ---- objects ------------------------------------------------------------------------------

  Record ObjectRecord(const Object& object) const {
    if (const auto* node = dynamic_cast<const Node*>(&object)) return NodeRecord(*node);
    if (const auto* mesh = dynamic_cast<const Mesh*>(&object)) return MeshRecord(*mesh);
    if (const auto* attribute = dynamic_cast<const NodeAttribute*>(&object)) {
      return AttributeRecord(*attribute);
    }
    if (const auto* skin = dynamic_cast<const Skin*>(&object)) return SkinRecord(*skin);
    if (const auto* cluster = dynamic_cast<const Cluster*>(&object)) {
      return ClusterRecord(*cluster);
    }
    if (const auto* stack = dynamic_cast<const AnimStack*>(&object)) return StackRecord(*stack);
    if (const auto* layer = dynamic_cast<const AnimLayer*>(&object)) return LayerRecord(*layer);
    if (const auto* curve_node = dynamic_cast<const AnimCurveNode*>(&object)) {
      return CurveNodeRecord(*curve_node);
    }
    return CurveRecord(dynamic_cast<const AnimCurve&>(object));
  }

  // Writes the three values that open each object record: the ID that connections refer to, the
  // name joined with its class, and the subclass. The class can differ from the record type, as
  // with "SubDeformer" for a cluster in a "Deformer" record.
  static Record Header(const char* type,
                       const Object& object,
                       const char* class_name,
                       const char* subclass) {
    Record r(type);
    r.AddValue(Value::Int64(object.GetUniqueID()));
    r.AddValue(Value::String(ObjectName(object.GetName(), class_name)));
    r.AddValue(Value::String(subclass));
    return r;
  }

  Record NodeRecord(const Node& node) const {
    const char* subclass = "Null";
    // An attribute without a record of its own must not shape the subclass, or the model would
    // announce something the file does not contain. Such a node, like one with no attribute or a
    // null attribute, stays "Null".
    if (const NodeAttribute* a = node.GetNodeAttribute(); a != nullptr && written_.count(a) != 0) {
      if (const auto* skeleton = dynamic_cast<const SkeletonAttribute*>(a)) {
        subclass = SkeletonTypeName(skeleton->GetSkeletonType());
      } else if (dynamic_cast<const Mesh*>(a) != nullptr) {
        subclass = "Mesh";
      }
    }
    Record r = Header("Model", node, "Model", subclass);
    r.AddChild("Version").AddValue(Value::Int32(232));
    const Node::Transform& t = node.transform();
    Properties p;
    const std::pair<const char*, const Eigen::Vector3d*> zero_defaults[] = {
        {"RotationOffset", &t.rotation_offset},
        {"RotationPivot", &t.rotation_pivot},
        {"ScalingOffset", &t.scaling_offset},
        {"ScalingPivot", &t.scaling_pivot},
        {"PreRotation", &t.pre_rotation},
        {"PostRotation", &t.post_rotation},
        {"GeometricTranslation", &t.geometric_translation},
        {"GeometricRotation", &t.geometric_rotation}};
    // Writes only what differs from NodeTemplate. A node with just a pre-rotation gets one record
    // from this loop, and the other seven come from the template.
    for (const auto& [name, value] : zero_defaults) {
      if (!IsZero(*value)) p.Vector(name, "Vector3D", "Vector", "", *value);
    }
    if (!IsOne(t.geometric_scaling)) {
      p.Vector("GeometricScaling", "Vector3D", "Vector", "", t.geometric_scaling);
    }
    if (t.rotation_order != RotationOrder::kEulerXYZ) {
      p.Int("RotationOrder", "enum", "", static_cast<int>(t.rotation_order));
    }
    if (t.rotation_active) p.Int("RotationActive", "bool", "", 1);
    if (t.inherit_type != InheritType::kInheritRrSs) {
      p.Int("InheritType", "enum", "", static_cast<int>(t.inherit_type));
    }
    // The set holds no null pointer, so a node without an attribute fails this test too and keeps
    // the template's -1.
    if (written_.count(node.GetNodeAttribute()) != 0) {
      p.Int("DefaultAttributeIndex", "int", "Integer", 0);
    }
    // Written for every node, even at the default values, so these three do not depend on the
    // template.
    p.Vector("Lcl Translation", "Lcl Translation", "", "A", t.translation)
        .Vector("Lcl Rotation", "Lcl Rotation", "", "A", t.rotation)
        .Vector("Lcl Scaling", "Lcl Scaling", "", "A", t.scaling);
    r.children().push_back(std::move(p.record()));
    r.AddChild("Shading").AddValue(Value::Bool(true));
    r.AddChild("Culling").AddValue(Value::String("CullingOff"));
    return r;
  }

  // RecordType lets only skeleton and null attributes come this far besides meshes, which
  // ObjectRecord sends elsewhere. That is why anything that is not a skeleton can be named "Null".
  static Record AttributeRecord(const NodeAttribute& attribute) {
    const auto* skeleton = dynamic_cast<const SkeletonAttribute*>(&attribute);
    Record r = Header("NodeAttribute",
                      attribute,
                      "NodeAttribute",
                      skeleton != nullptr ? SkeletonTypeName(skeleton->GetSkeletonType()) : "Null");
    r.AddChild("TypeFlags").AddValue(Value::String(skeleton != nullptr ? "Skeleton" : "Null"));
    return r;
  }

  // Writes control points, polygons, edges and normals. Only x, y and z of a control point are
  // stored; its fourth component is dropped.
  static Record MeshRecord(const Mesh& mesh) {
    Record r = Header("Geometry", mesh, "Geometry", "Mesh");
    r.AddChild("GeometryVersion").AddValue(Value::Int32(124));
    std::vector<double> xyz;
    xyz.reserve(3 * static_cast<std::size_t>(mesh.GetControlPointsCount()));
    for (const Eigen::Vector4d& p : mesh.GetControlPoints()) {
      xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
    }
    r.AddChild("Vertices").AddValue(Value::DoubleArray(std::move(xyz)));
    // A polygon's last corner is stored as -index - 1. Each edge is named by the first corner
    // that starts it, in polygon order.
    std::vector<std::int32_t> corners;
    corners.reserve(static_cast<std::size_t>(mesh.GetPolygonVertexCount()));
    std::vector<std::int32_t> edges;
    std::unordered_set<std::uint64_t> seen_edges;
    for (int polygon = 0; polygon < mesh.GetPolygonCount(); ++polygon) {
      const int size = mesh.GetPolygonSize(polygon);
      for (int c = 0; c < size; ++c) {
        const int v = mesh.GetPolygonVertex(polygon, c);
        // A triangle over points 4, 7 and 9 becomes 4, 7, -10. The extra -1 is needed so that a
        // closing point 0 turns into -1, as a plain negation could not mark it.
        corners.push_back(c + 1 == size ? -v - 1 : v);
        // The modulo joins the last corner back to the first, which adds the closing edge of the
        // polygon.
        const int next = mesh.GetPolygonVertex(polygon, (c + 1) % size);
        // Sorting the two ends gives an edge the same key in both directions, with the smaller
        // index in the upper 32 bits. Triangles 0, 1, 2 and 2, 1, 3 share the edge between 1 and
        // 2, so corner 3 adds nothing and the edges are 0, 1, 2, 4, 5. A polygon with one corner
        // has no edge, and one with two corners adds a single edge.
        const auto lo = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::min(v, next)));
        const auto hi = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(v, next)));
        if (size > 1 && seen_edges.insert(lo << 32 | hi).second) {
          edges.push_back(mesh.GetPolygonVertexIndex(polygon) + c);
        }
      }
    }
    r.AddChild("PolygonVertexIndex").AddValue(Value::Int32Array(std::move(corners)));
    r.AddChild("Edges").AddValue(Value::Int32Array(std::move(edges)));
    for (int i = 0; i < mesh.GetElementNormalCount(); ++i) {
      const LayerElementNormal& normals = *mesh.GetElementNormal(i);
      Record& element = r.AddChild("LayerElementNormal");
      element.AddValue(Value::Int32(i));
      element.AddChild("Version").AddValue(Value::Int32(101));
      element.AddChild("Name").AddValue(Value::String(""));
      element.AddChild("MappingInformationType")
          .AddValue(Value::String(MappingName(normals.GetMappingMode())));
      element.AddChild("ReferenceInformationType")
          .AddValue(Value::String(ReferenceName(normals.GetReferenceMode())));
      std::vector<double> values;
      std::vector<double> w;
      values.reserve(3 * normals.GetDirectArray().size());
      // The fourth components go to an array of their own, one for every three numbers in Normals,
      // so both must be filled in the same order.
      w.reserve(normals.GetDirectArray().size());
      for (const Eigen::Vector4d& n : normals.GetDirectArray()) {
        values.insert(values.end(), {n.x(), n.y(), n.z()});
        w.push_back(n.w());
      }
      element.AddChild("Normals").AddValue(Value::DoubleArray(std::move(values)));
      element.AddChild("NormalsW").AddValue(Value::DoubleArray(std::move(w)));
      // With direct reference the normals are used in sequence and no index is needed. Every other
      // mode has to bring its index array, or a reader could not tell which normal belongs where.
      if (normals.GetReferenceMode() != ReferenceMode::kDirect) {
        element.AddChild("NormalsIndex")
            .AddValue(Value::Int32Array(std::vector<std::int32_t>(normals.GetIndexArray().begin(),
                                                                  normals.GetIndexArray().end())));
      }
    }
    // Readers that go through layers find the normal elements here.
    for (int i = 0; i < mesh.GetElementNormalCount(); ++i) {
      Record& layer = r.AddChild("Layer");
      layer.AddValue(Value::Int32(i));
      layer.AddChild("Version").AddValue(Value::Int32(100));
      Record& element = layer.AddChild("LayerElement");
      element.AddChild("Type").AddValue(Value::String("LayerElementNormal"));
      // Layer i points to normal element i, so these numbers must match the ones given to the
      // LayerElementNormal records above.
      element.AddChild("TypedIndex").AddValue(Value::Int32(i));
    }
    return r;
  }

  static Record SkinRecord(const Skin& skin) {
    Record r = Header("Deformer", skin, "Deformer", "Skin");
    r.AddChild("Version").AddValue(Value::Int32(101));
    r.AddChild("Link_DeformAcuracy").AddValue(Value::Double(50.0));
    return r;
  }

  static Record ClusterRecord(const Cluster& cluster) {
    Record r = Header("Deformer", cluster, "SubDeformer", "Cluster");
    r.AddChild("Version").AddValue(Value::Int32(100));
    Record& user_data = r.AddChild("UserData");
    user_data.AddValue(Value::String(""));
    user_data.AddValue(Value::String(""));
    const int n = cluster.GetControlPointIndicesCount();
    // A cluster that moves no points gets neither array. Otherwise both are copied with the same
    // length n, so index k and weight k stay a pair.
    if (n > 0) {
      r.AddChild("Indexes").AddValue(Value::Int32Array(std::vector<std::int32_t>(
          cluster.GetControlPointIndices(), cluster.GetControlPointIndices() + n)));
      r.AddChild("Weights").AddValue(Value::DoubleArray(std::vector<double>(
          cluster.GetControlPointWeights(), cluster.GetControlPointWeights() + n)));
    }
    // Files keep the mesh's bind matrix relative to the link's bind matrix.
    const AMatrix& link = cluster.GetTransformLinkMatrix();
    // A reader gets the mesh matrix back as TransformLink * Transform, so the order of this
    // product matters. With the link at x = 5 and the mesh at x = 2, the stored offset is -3, and
    // 5 - 3 gives 2 again.
    r.AddChild("Transform")
        .AddValue(Value::DoubleArray(FileOrder(link.Inverse() * cluster.GetTransformMatrix())));
    r.AddChild("TransformLink").AddValue(Value::DoubleArray(FileOrder(link)));
    return r;
  }

  static Record StackRecord(const AnimStack& stack) {
    Record r = Header("AnimationStack", stack, "AnimStack", "");
    Properties p;
    p.Time("LocalStart", stack.GetLocalTimeSpan().GetStart())
        .Time("LocalStop", stack.GetLocalTimeSpan().GetStop())
        .Time("ReferenceStart", stack.GetReferenceTimeSpan().GetStart())
        .Time("ReferenceStop", stack.GetReferenceTimeSpan().GetStop());
    r.children().push_back(std::move(p.record()));
    return r;
  }

  // No template is written for layers, so a property left out here falls back to the reader's own
  // default. If nothing differs, the property block is left out altogether.
  static Record LayerRecord(const AnimLayer& layer) {
    Record r = Header("AnimationLayer", layer, "AnimLayer", "");
    Properties p;
    if (layer.GetWeight() != 100.0) {
      p.Add("Weight", "Number", "", "A", {Value::Double(layer.GetWeight())});
    }
    if (layer.GetMute()) p.Int("Mute", "bool", "", 1);
    if (layer.GetBlendMode() != AnimLayer::BlendMode::kAdditive) {
      p.Int("BlendMode", "enum", "", static_cast<int>(layer.GetBlendMode()));
    }
    if (!p.empty()) r.children().push_back(std::move(p.record()));
    return r;
  }

  static Record CurveNodeRecord(const AnimCurveNode& curve_node) {
    Record r = Header("AnimationCurveNode", curve_node, "AnimCurveNode", "");
    Properties p;
    for (const AnimCurveNode::Channel& channel : curve_node.channels()) {
      // The "d|" prefix and the channel name must match the property text in WriteConnections,
      // which attaches the channel's curve to this entry.
      p.Add("d|" + channel.name, "Number", "", "A", {Value::Double(channel.default_value)});
    }
    r.children().push_back(std::move(p.record()));
    return r;
  }

  // Consecutive keys of one attribute share one attribute entry, counted in KeyAttrRefCount,
  // as files store them.
  static Record CurveRecord(const AnimCurve& curve) {
    Record r = Header("AnimationCurve", curve, "AnimCurve", "");
    r.AddChild("Default").AddValue(Value::Double(curve.GetDefaultValue()));
    r.AddChild("KeyVer").AddValue(Value::Int32(kCurveKeyVersion));
    const int n = curve.KeyGetCount();
    std::vector<std::int64_t> times(static_cast<std::size_t>(n));
    std::vector<float> values(static_cast<std::size_t>(n));
    std::vector<std::int32_t> flags;
    std::vector<float> data;
    std::vector<std::int32_t> counts;
    for (int k = 0; k < n; ++k) {
      times[static_cast<std::size_t>(k)] = curve.KeyGetTime(k).Get();
      values[static_cast<std::size_t>(k)] = curve.KeyGetValue(k);
      // The first key always opens an entry, so counts is not empty when back() is reached. Five
      // keys of which the first three and the last two share attributes give two flags, eight data
      // floats and the counts 3 and 2. The counts add up to the number of keys.
      if (k > 0 && curve.KeysShareAttribute(k - 1, k)) {
        ++counts.back();
        continue;
      }
      const AnimCurve::Key key = curve.KeyAt(k);
      flags.push_back(static_cast<std::int32_t>(key.flags));
      for (const std::uint32_t word : AttributeWords(key)) {
        float f;
        // Copies the bits and does not convert the number, because one of the words holds packed
        // integers that a conversion to float would change.
        std::memcpy(&f, &word, sizeof(f));
        data.push_back(f);
      }
      counts.push_back(1);
    }
    r.AddChild("KeyTime").AddValue(Value::Int64Array(std::move(times)));
    r.AddChild("KeyValueFloat").AddValue(Value::FloatArray(std::move(values)));
    r.AddChild("KeyAttrFlags").AddValue(Value::Int32Array(std::move(flags)));
    r.AddChild("KeyAttrDataFloat").AddValue(Value::FloatArray(std::move(data)));
    r.AddChild("KeyAttrRefCount").AddValue(Value::Int32Array(std::move(counts)));
    return r;
  }

  // The four attribute words of a key: the two slopes and the packed tangent weights, or the
  // tension, continuity and bias of a TCB key; the fourth word (velocity) is not kept.
  static std::array<std::uint32_t, 4> AttributeWords(const AnimCurve::Key& key) {
    auto bits = [](float f) {
      std::uint32_t w;
      std::memcpy(&w, &f, sizeof(w));
      return w;
    };
    if ((key.flags & AnimCurve::kTangentTcb) != 0) {
      return {bits(key.tension), bits(key.continuity), bits(key.bias), 0};
    }
    // Scales a weight to 0 to 10000, which fits in 16 bits, so two of them share one word without
    // overlapping. The clamp keeps larger or negative weights from spilling into the other half. A
    // right weight of 0.5 and a left weight of 0.25 give 5000 | 2500 << 16 = 163845000.
    auto fixed = [](float weight) {
      return static_cast<std::uint32_t>(
          std::lround(std::clamp(static_cast<double>(weight), 0.0, 1.0) * 10000.0));
    };
    const std::uint32_t weights = fixed(key.right_weight) | (fixed(key.next_left_weight) << 16);
    return {bits(key.right_slope), bits(key.next_left_slope), weights, 0};
  }

  // ---- connections --------------------------------------------------------------------------

  bool Written(const Object* object) const {
    return object == scene_.GetRootNode() || written_.count(object) != 0;
  }

  static std::int64_t IdOf(const Object* object) { return object->GetUniqueID(); }

  // Links src, the child end, to dst, either to the object as a whole ("OO") or to one of its
  // properties ("OP"). Null ends and objects without a record are dropped here, so callers pass
  // pointers unchecked and no connection names an ID that is absent from Objects.
  void Connect(const Object* src, const Object* dst, const char* property = nullptr) {
    if (src == nullptr || dst == nullptr || !Written(src) || !Written(dst)) return;
    Record c("C");
    c.AddValue(Value::String(property != nullptr ? "OP" : "OO"));
    c.AddValue(Value::Int64(IdOf(src)));
    c.AddValue(Value::Int64(IdOf(dst)));
    if (property != nullptr) c.AddValue(Value::String(property));
    out_.WriteRecord(c);
  }

  void WriteConnections(const Object& object) {
    // The root passes Written, so it needs its own test; it has no parent to connect to.
    if (!Written(&object) || &object == scene_.GetRootNode()) return;
    if (const auto* node = dynamic_cast<const Node*>(&object)) {
      Connect(node, node->GetParent());
      for (int i = 0; i < node->GetNodeAttributeCount(); ++i) {
        Connect(node->GetNodeAttributeByIndex(i), node);
      }
      // The same curve node is connected twice in different roles: here to the property it drives,
      // and further down to the layers that hold it.
      for (const auto& [channel, curve_node] : node->curve_nodes()) {
        Connect(curve_node, node, ChannelPropertyName(channel));
      }
    } else if (const auto* mesh = dynamic_cast<const Mesh*>(&object)) {
      for (int i = 0; i < mesh->GetDeformerCount(DeformerType::kSkin); ++i) {
        Connect(mesh->GetDeformer(i, DeformerType::kSkin), mesh);
      }
    } else if (const auto* skin = dynamic_cast<const Skin*>(&object)) {
      for (int i = 0; i < skin->GetClusterCount(); ++i) Connect(skin->GetCluster(i), skin);
    } else if (const auto* cluster = dynamic_cast<const Cluster*>(&object)) {
      // The bone is the source and the cluster the target, so a bone's node has this link besides
      // the one to its parent.
      Connect(cluster->GetLink(), cluster);
    } else if (const auto* stack = dynamic_cast<const AnimStack*>(&object)) {
      for (int i = 0; i < stack->GetMemberCount(); ++i) Connect(stack->GetMember(i), stack);
    } else if (const auto* curve_node = dynamic_cast<const AnimCurveNode*>(&object)) {
      for (const AnimLayer* layer : curve_node->layers()) Connect(curve_node, layer);
      // A channel without a curve passes null, which Connect skips; its default value is still in
      // the curve node's record. Curves have no branch of their own, because their links are
      // written from this end.
      for (const AnimCurveNode::Channel& channel : curve_node->channels()) {
        const std::string property = "d|" + channel.name;
        Connect(channel.curve, curve_node, property.c_str());
      }
    }
  }

  const Scene& scene_;
  const SceneWriteOptions& options_;
  BinaryWriter out_;
  // Holds addresses of objects in the scene, so the scene must not lose or replace objects during
  // the write.
  std::unordered_set<const Object*> written_;
  // Keyed by std::string, so a lookup with a literal compares the text and not the pointer.
  std::map<std::string, int> counts_;
};

}  // namespace

std::vector<std::uint8_t> WriteSceneBinary(const Scene& scene, const SceneWriteOptions& options) {
  return SceneSerializer(scene, options).Write();
}

// Returns 0 for a name ending in ".fbx" in any letter case and -1 for anything else; the file
// itself is not opened. Only '/' separates directories.
int DetectWriterFileFormat(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // A bare ".fbx" has no name in front of the extension and is refused. The test also keeps size()
  // - 4 below from wrapping around on shorter names.
  if (file.size() <= 4) return -1;
  std::string extension = file.substr(file.size() - 4);
  // std::tolower is undefined for negative values other than EOF, so each character is taken as
  // unsigned char first.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return extension == ".fbx" ? 0 : -1;
}

}  // namespace quorvel::fbx
