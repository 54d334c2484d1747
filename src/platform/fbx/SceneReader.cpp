/*
 * Turns a parsed record tree into a linked scene. Templates are read first because later property
 * reads fall back on them, then the global settings, then the objects, which are created
 * unconnected and entered in a map by id. The connections resolve their ids through that map, so
 * they must follow the objects. Only a linked scene can be checked for depth, given the attributes
 * that node classes imply, and have its current stack chosen by name. Malformed input ends the
 * build with an exception and leaves the scene partly filled.
 */
#include "platform/fbx/SceneReader.h"

#include "platform/fbx/FileErrors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

namespace quorvel::fbx {
namespace {

// Rigs are a few dozen levels deep; a deeper tree is taken for a broken file.
constexpr int kMaxNodeDepth = 1000;

struct ObjectName {
  std::string name;
  std::string class_name;
};

// Binary files write "Name\0\1Class", ASCII files "Class::Name".
ObjectName SplitObjectName(const std::string& full) {
  // The explicit length is needed: a plain literal would end at its leading zero byte and match at
  // position 0 of any string. The separator takes two bytes, so "Hip\0\1Model" gives the name
  // "Hip" and the class "Model".
  const std::size_t binary = full.find(std::string_view("\0\1", 2));
  if (binary != std::string::npos) return {full.substr(0, binary), full.substr(binary + 2)};
  // Splitting at the first "::" keeps later ones in the name: "Model::rig::Hip" gives "rig::Hip".
  // The binary separator is tried first, so a "::" inside a binary name stays whole.
  const std::size_t ascii = full.find("::");
  if (ascii != std::string::npos) return {full.substr(ascii + 2), full.substr(0, ascii)};
  return {full, ""};
}

// Holds the state of one build: the lookup maps are filled by the object pass and used up by the
// later passes. Build is meant to run once, since a second run would meet its own ids in the maps
// and report them as duplicates.
class Builder {
 public:
  Builder(const RecordDocument& document, const std::string& file, Scene& scene)
      : document_(document), file_(file), scene_(scene) {}

  void Build() {
    const Record& root = document_.root;
    const Record* objects = root.Find("Objects");
    const Record* connections = root.Find("Connections");
    if (!document_.binary && (objects == nullptr || connections == nullptr)) {
      // An ASCII file has no closing marker: a missing section is how a cut shows.
      throw TruncatedFile(file_,
                          objects == nullptr ? "no Objects section" : "no Connections section");
    }
    ReadDefinitions(root.Find("Definitions"));
    ReadGlobalSettings(root.Find("GlobalSettings"));
    // A binary file may lack either section: without objects the scene keeps just its root, and
    // without connections the objects stay unlinked.
    if (objects != nullptr) {
      for (const Record& record : objects->children()) ReadObject(record);
    }
    if (connections != nullptr) {
      for (const Record& record : connections->children()) {
        if (record.name() == "C") ReadConnection(record);
      }
    }
    CheckHierarchy();
    AddImpliedAttributes();
    ReadCurrentStack(root.Find("Documents"));
  }

 private:
  // The noreturn mark lets callers go on after a failed check without an else branch: code behind
  // it runs only when the check passed, so optionals and pointers can be dereferenced there.
  [[noreturn]] void Fail(const std::string& detail) const { throw MalformedFile(file_, detail); }

  // ---- values -----------------------------------------------------------------------------

  const Value* FirstValue(const Record& record, const char* what) const {
    if (record.values().empty()) Fail(std::string(what) + " has no value");
    return &record.values()[0];
  }

  // An absent child and a child without values both give an empty list, so callers that must tell
  // them apart ask Find themselves, as ReadCluster and ReadCurve do. A whole array is held in a
  // single Value, which is why only the first is read. A value of the wrong kind fails.
  std::vector<double> Doubles(const Record& owner, const char* child, const std::string& what) {
    const Record* r = owner.Find(child);
    if (r == nullptr) return {};
    if (r->values().empty()) return {};
    auto v = r->values()[0].ToDoubles();
    if (!v) Fail(std::string(child) + " of " + what + " is not a list of numbers");
    return std::move(*v);
  }

  // Same rules as Doubles: absent or without a value gives an empty list, and a value that does
  // not convert fails.
  std::vector<std::int32_t> Int32s(const Record& owner,
                                   const char* child,
                                   const std::string& what) {
    const Record* r = owner.Find(child);
    if (r == nullptr || r->values().empty()) return {};
    auto v = r->values()[0].ToInt32s();
    if (!v) Fail(std::string(child) + " of " + what + " is not a list of 32-bit integers");
    return std::move(*v);
  }

  // More lenient than the list readers: a value that is no string counts as absent, and the
  // callers put a default in its place.
  std::optional<std::string> StringChild(const Record& owner, const char* child) const {
    const Record* r = owner.Find(child);
    if (r == nullptr || r->values().empty()) return std::nullopt;
    const std::string* s = r->values()[0].AsString();
    if (s == nullptr) return std::nullopt;
    return *s;
  }

  // Each P record holds four strings and then any number of values. Set replaces by name, so the
  // last of several equal names wins. `what` describes the owner in error messages.
  void ReadProperties(const Record* properties70, PropertyTable& table, const std::string& what) {
    if (properties70 == nullptr) return;
    for (const Record& p : properties70->children()) {
      if (p.name() != "P") continue;
      const auto& values = p.values();
      if (values.size() < 4) Fail("a property of " + what + " has fewer than four fields");
      Property property;
      std::string* fields[4] = {&property.name, &property.type, &property.label, &property.flags};
      for (std::size_t i = 0; i < 4; ++i) {
        const std::string* s = values[i].AsString();
        if (s == nullptr) Fail("a property of " + what + " has a field that is no string");
        *fields[i] = *s;
      }
      // With exactly four fields this range is empty; the property then exists without values,
      // which the typed reads below reject instead of taking the fallback.
      property.values.assign(values.begin() + 4, values.end());
      table.Set(std::move(property));
    }
  }

  // Typed property reads that reject a present property of the wrong form.
  Eigen::Vector3d Vector3(const PropertyTable& t,
                          const char* name,
                          const Eigen::Vector3d& fallback,
                          const std::string& what) const {
    // Presence is tested first because GetVector3 gives nullopt both for an absent property and
    // for one of the wrong form, and only the absent one may take the fallback. Find also searches
    // the template, so the order is own value, template value, fallback.
    if (t.Find(name) == nullptr) return fallback;
    const auto v = t.GetVector3(name);
    if (!v) Fail("property \"" + std::string(name) + "\" of " + what + " is not three numbers");
    return *v;
  }

  std::int64_t Integer(const PropertyTable& t,
                       const char* name,
                       std::int64_t fallback,
                       const std::string& what) const {
    if (t.Find(name) == nullptr) return fallback;
    const auto v = t.GetInteger(name);
    if (!v) Fail("property \"" + std::string(name) + "\" of " + what + " is not an integer");
    return *v;
  }

  double Number(const PropertyTable& t,
                const char* name,
                double fallback,
                const std::string& what) const {
    if (t.Find(name) == nullptr) return fallback;
    const auto v = t.GetNumber(name);
    if (!v) Fail("property \"" + std::string(name) + "\" of " + what + " is not a number");
    return *v;
  }

  // Callers cast the result to an enum, so values outside 0 to `last` must be stopped here: with
  // `last` at 6, both 7 and -1 fail. The fallback goes through the same check.
  std::int64_t EnumValue(const PropertyTable& t,
                         const char* name,
                         std::int64_t fallback,
                         std::int64_t last,
                         const std::string& what) const {
    const std::int64_t v = Integer(t, name, fallback, what);
    if (v < 0 || v > last) {
      Fail("property \"" + std::string(name) + "\" of " + what + " has unknown value " +
           std::to_string(v));
    }
    return v;
  }

  // ---- sections ---------------------------------------------------------------------------

  void ReadDefinitions(const Record* definitions) {
    if (definitions == nullptr) return;
    for (const Record* type : definitions->FindAll("ObjectType")) {
      // A type or template without a string name could not be looked up later, so it is skipped
      // rather than rejected.
      if (type->values().empty() || type->values()[0].AsString() == nullptr) continue;
      const std::string type_name = *type->values()[0].AsString();
      for (const Record* templ : type->FindAll("PropertyTemplate")) {
        if (templ->values().empty() || templ->values()[0].AsString() == nullptr) continue;
        // The scene owns the table because the objects' own tables keep pointing to it after the
        // builder is gone.
        PropertyTable* table = scene_.CreateTemplate();
        const std::string template_name = *templ->values()[0].AsString();
        ReadProperties(templ->Find("Properties70"), *table, "template \"" + template_name + "\"");
        // If a type repeats a template name, the later table takes its place in the map.
        templates_[type_name][template_name] = table;
      }
    }
  }

  // The template for an object: by the template name its class implies, else the type's only
  // template.
  const PropertyTable* TemplateFor(const std::string& type, const std::string& template_name) {
    const auto it = templates_.find(type);
    if (it == templates_.end()) return nullptr;
    const auto named = it->second.find(template_name);
    if (named != it->second.end()) return named->second;
    // A lone template serves its type even under an unexpected name. With several and no match the
    // choice would be arbitrary, so the object gets none and its reads use the callers' fallbacks.
    return it->second.size() == 1 ? it->second.begin()->second : nullptr;
  }

  void ReadGlobalSettings(const Record* settings_record) {
    if (settings_record == nullptr) return;
    // The table lives only during this call; what matters from it is copied into the settings
    // below.
    PropertyTable table;
    table.SetTemplate(TemplateFor("GlobalSettings", "FbxGlobalSettings"));
    ReadProperties(settings_record->Find("Properties70"), table, "the global settings");
    const std::string what = "the global settings";
    GlobalSettings& settings = scene_.GetGlobalSettings();
    AxisSystem::Axes axes;
    // Each axis entry falls back separately, so a file may give some and leave out others. Only
    // the combination can be judged, which is why FromAxes checks them together afterwards.
    axes.up_axis = static_cast<int>(Integer(table, "UpAxis", 1, what));
    axes.up_sign = static_cast<int>(Integer(table, "UpAxisSign", 1, what));
    axes.front_axis = static_cast<int>(Integer(table, "FrontAxis", 2, what));
    axes.front_sign = static_cast<int>(Integer(table, "FrontAxisSign", 1, what));
    axes.coord_axis = static_cast<int>(Integer(table, "CoordAxis", 0, what));
    axes.coord_sign = static_cast<int>(Integer(table, "CoordAxisSign", 1, what));
    const auto axis_system = AxisSystem::FromAxes(axes);
    if (!axis_system) Fail("the global settings declare an invalid axis system");
    settings.SetAxisSystem(*axis_system);
    // Nothing has been converted yet, so the declared axes serve as both the current and the
    // original system.
    settings.SetOriginalAxisSystem(*axis_system);
    const double unit = Number(table, "UnitScaleFactor", 1.0, what);
    settings.SetSystemUnit(SystemUnit(unit));
    // The original unit has a property of its own; without it the current unit is used, so a file
    // with only UnitScaleFactor 2.54 gets 2.54 for both.
    settings.SetOriginalSystemUnit(
        SystemUnit(Number(table, "OriginalUnitScaleFactor", unit, what)));
    const std::int64_t mode = Integer(table, "TimeMode", 0, what);
    // A mode that does not fit becomes 0 instead of failing the file. The range is tested on the
    // 64-bit value, before the narrowing could wrap a large or negative number into a plausible
    // one.
    settings.SetTimeMode(mode >= 0 && mode <= std::numeric_limits<std::uint32_t>::max()
                             ? static_cast<std::uint32_t>(mode)
                             : 0);
    settings.SetCustomFrameRate(Number(table, "CustomFrameRate", -1.0, what));
    settings.SetTimelineDefaultTimeSpan(TimeSpan{Time(Integer(table, "TimeSpanStart", 0, what)),
                                                 Time(Integer(table, "TimeSpanStop", 0, what))});
  }

  // The record's values are the id, the name and the subclass; only the id is required. Each
  // accepted id ends up in exactly one of objects_ and ignored_, which is what the duplicate check
  // relies on.
  void ReadObject(const Record& record) {
    const auto& values = record.values();
    if (values.empty()) Fail("object \"" + record.name() + "\" has no id");
    const auto id = values[0].AsInt64();
    if (!id) Fail("object \"" + record.name() + "\" has an id that is no integer");
    // Id 0 is reserved: Lookup resolves it to the root node, and TakeId would read it as a request
    // for a fresh id.
    if (*id == 0) Fail("object \"" + record.name() + "\" uses the root node's id 0");
    // Skipped objects count too, or an id shared between a skipped and a used object would go
    // unnoticed.
    if (objects_.count(*id) != 0 || ignored_.count(*id) != 0) {
      Fail("two objects share the id " + std::to_string(*id));
    }
    ObjectName name;
    if (values.size() > 1 && values[1].AsString() != nullptr) {
      name = SplitObjectName(*values[1].AsString());
    }
    std::string subclass;
    if (values.size() > 2 && values[2].AsString() != nullptr) subclass = *values[2].AsString();

    // Stays null for record types and deformer subclasses that have no counterpart in the scene.
    Object* object = nullptr;
    const std::string& type = record.name();
    if (type == "Model") {
      object = ReadNode(record, *id, name.name, subclass);
    } else if (type == "NodeAttribute") {
      object = ReadAttribute(record, *id, name.name, subclass);
    } else if (type == "Geometry") {
      // Geometry other than a mesh becomes a plain attribute with name, id and type; its data is
      // not read, but a node connected to it still shows what it carries.
      object = subclass == "Mesh" ? ReadMesh(record, *id, name.name)
                                  : scene_.CreateAttribute(name.name, GeometryType(subclass), *id);
    } else if (type == "Deformer") {
      if (subclass == "Skin") {
        object = scene_.CreateSkin(name.name, *id);
      } else if (subclass == "Cluster") {
        object = ReadCluster(record, *id, name.name);
      }
    } else if (type == "AnimationStack") {
      object = ReadStack(record, *id, name.name);
    } else if (type == "AnimationLayer") {
      object = ReadLayer(record, *id, name.name);
    } else if (type == "AnimationCurveNode") {
      object = ReadCurveNode(record, *id, name.name);
    } else if (type == "AnimationCurve") {
      object = ReadCurve(record, *id, name.name);
    }
    if (object != nullptr) {
      objects_[*id] = object;
    } else {
      // Remembering the id keeps duplicates detectable. Connections to this object find nothing in
      // Lookup and are dropped.
      ignored_.insert({*id, true});
    }
  }

  // An unlisted subclass still yields an attribute, of type kUnknown, so its node does not count
  // as one without attributes in AddImpliedAttributes.
  static AttributeType GeometryType(const std::string& subclass) {
    if (subclass == "Shape") return AttributeType::kShape;
    if (subclass == "NurbsCurve") return AttributeType::kNurbsCurve;
    if (subclass == "NurbsSurface") return AttributeType::kNurbsSurface;
    if (subclass == "Line") return AttributeType::kLine;
    return AttributeType::kUnknown;
  }

  // Fills the property table and then copies the transform properties out of it into the node's
  // Transform. The copy is made once: a later change to the table does not reach the Transform.
  Node* ReadNode(const Record& record,
                 std::int64_t id,
                 const std::string& name,
                 const std::string& subclass) {
    Node* node = scene_.CreateNode(name, id);
    // The class is needed again only after the connections, when AddImpliedAttributes looks at
    // nodes left without an attribute, so it is kept in the builder and not in the node.
    node_classes_[node] = subclass;
    PropertyTable& table = node->properties();
    // Must be set before the reads below, or a property that the file gives only in its template
    // would get the fixed fallback instead.
    table.SetTemplate(TemplateFor("Model", "FbxNode"));
    const std::string what = "node \"" + name + "\"";
    ReadProperties(record.Find("Properties70"), table, what);
    Node::Transform& t = node->transform();
    const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
    const Eigen::Vector3d one = Eigen::Vector3d::Ones();
    // The fallbacks are the neutral values, zero for translations, angles, offsets and pivots and
    // one for scalings, so a node without properties or template has no transform of its own.
    t.translation = Vector3(table, "Lcl Translation", zero, what);
    t.rotation = Vector3(table, "Lcl Rotation", zero, what);
    t.scaling = Vector3(table, "Lcl Scaling", one, what);
    t.rotation_offset = Vector3(table, "RotationOffset", zero, what);
    t.rotation_pivot = Vector3(table, "RotationPivot", zero, what);
    t.scaling_offset = Vector3(table, "ScalingOffset", zero, what);
    t.scaling_pivot = Vector3(table, "ScalingPivot", zero, what);
    t.pre_rotation = Vector3(table, "PreRotation", zero, what);
    t.post_rotation = Vector3(table, "PostRotation", zero, what);
    t.rotation_order = static_cast<RotationOrder>(EnumValue(table, "RotationOrder", 0, 6, what));
    t.rotation_active = Integer(table, "RotationActive", 0, what) != 0;
    t.inherit_type = static_cast<InheritType>(EnumValue(table, "InheritType", 0, 2, what));
    t.geometric_translation = Vector3(table, "GeometricTranslation", zero, what);
    t.geometric_rotation = Vector3(table, "GeometricRotation", zero, what);
    t.geometric_scaling = Vector3(table, "GeometricScaling", one, what);
    return node;
  }

  // Shared by attribute records and node classes. An empty result means the name is no joint
  // class, so callers use it both as the test for a joint and as the joint's kind.
  static std::optional<SkeletonAttribute::SkeletonType> SkeletonTypeOf(const std::string& name) {
    if (name == "LimbNode") return SkeletonAttribute::SkeletonType::kLimbNode;
    if (name == "Root") return SkeletonAttribute::SkeletonType::kRoot;
    if (name == "Limb") return SkeletonAttribute::SkeletonType::kLimb;
    if (name == "Effector") return SkeletonAttribute::SkeletonType::kEffector;
    return std::nullopt;
  }

  NodeAttribute* ReadAttribute(const Record& record,
                               std::int64_t id,
                               const std::string& name,
                               const std::string& subclass) {
    const std::string flags = StringChild(record, "TypeFlags").value_or("");
    NodeAttribute* attribute = nullptr;
    // The skeleton test comes first, so the flag "Skeleton" makes a joint whatever the subclass
    // says, even "Null". A joint known only by that flag has no kind of its own and becomes a limb
    // node.
    if (const auto skeleton_type = SkeletonTypeOf(subclass); skeleton_type || flags == "Skeleton") {
      SkeletonAttribute* skeleton = scene_.CreateSkeleton(name, id);
      skeleton->SetSkeletonType(skeleton_type.value_or(SkeletonAttribute::SkeletonType::kLimbNode));
      attribute = skeleton;
    } else if (subclass == "Null" || flags == "Null") {
      attribute = scene_.CreateNull(name, id);
    } else {
      // A subclass not named here keeps kUnknown but still gets an object, so connections to it
      // resolve.
      AttributeType type = AttributeType::kUnknown;
      if (subclass == "Camera") type = AttributeType::kCamera;
      if (subclass == "CameraSwitcher") type = AttributeType::kCameraSwitcher;
      if (subclass == "Light") type = AttributeType::kLight;
      if (subclass == "Marker") type = AttributeType::kMarker;
      attribute = scene_.CreateAttribute(name, type, id);
    }
    ReadProperties(
        record.Find("Properties70"), attribute->properties(), "attribute \"" + name + "\"");
    return attribute;
  }

  // The order of the steps matters: polygon corners are checked against the number of control
  // points, and the normals are checked against the counts of control points, polygons and edges
  // set before them.
  Mesh* ReadMesh(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "mesh \"" + name + "\"";
    Mesh* mesh = scene_.CreateMesh(name, id);
    ReadProperties(record.Find("Properties70"), mesh->properties(), what);

    const std::vector<double> xyz = Doubles(record, "Vertices", what);
    if (xyz.size() % 3 != 0) Fail(what + " has a vertex list whose length is no multiple of 3");
    std::vector<Eigen::Vector4d> points(xyz.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i] = Eigen::Vector4d(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], 1.0);
    }
    const std::int64_t point_count = static_cast<std::int64_t>(points.size());
    mesh->SetControlPoints(std::move(points));

    // A negative entry closes its polygon and stands for the control point -entry - 1.
    const std::vector<std::int32_t> corners = Int32s(record, "PolygonVertexIndex", what);
    bool open = false;
    for (const std::int32_t raw : corners) {
      // Widening before the negation keeps the smallest 32-bit integer from overflowing. The list
      // 0, 1, -3 is one triangle over control points 0, 1 and 2, and -1 closes a polygon with
      // control point 0.
      const std::int64_t index = raw < 0 ? -static_cast<std::int64_t>(raw) - 1 : raw;
      // The decoded index cannot be negative, so the upper bound is the only test needed.
      if (index >= point_count) {
        Fail(what + " has polygon vertex " + std::to_string(index) + " but " +
             std::to_string(point_count) + " control points");
      }
      // A polygon is begun only when a corner arrives, so neither an empty list nor the end after
      // a closing entry leaves an empty polygon behind.
      if (!open) {
        mesh->BeginPolygon();
        open = true;
      }
      mesh->AddPolygon(static_cast<int>(index));
      if (raw < 0) {
        mesh->EndPolygon();
        open = false;
      }
    }
    // A list whose last polygon is not closed ends it anyway.
    if (open) mesh->EndPolygon();

    if (const Record* edges = record.Find("Edges"); edges != nullptr && !edges->values().empty()) {
      // Only the number of edges is taken over; ReadNormals needs it as the expected length of
      // normals mapped by edge.
      mesh->SetMeshEdgeCount(static_cast<int>(edges->values()[0].ArraySize()));
    }

    std::vector<std::pair<std::int64_t, const Record*>> normal_records;
    for (const Record* element : record.FindAll("LayerElementNormal")) {
      std::int64_t index = 0;
      // An element without a usable layer number counts as layer 0.
      if (!element->values().empty()) index = element->values()[0].AsInt64().value_or(0);
      normal_records.emplace_back(index, element);
    }
    // Layers are added by number, not by place in the file. The stable sort keeps file order among
    // equal numbers: 1, 0, 0 becomes the first 0, the second 0, then 1.
    std::stable_sort(normal_records.begin(),
                     normal_records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, element] : normal_records) {
      mesh->AddElementNormal(ReadNormals(*element, *mesh, what));
    }
    return mesh;
  }

  // Decodes one normal layer and checks it against the mesh, which must already have its points,
  // polygons and edge count. The mapping decides how many slots must be filled, and the reference
  // mode decides whether the normals themselves or the index list must fill them.
  LayerElementNormal ReadNormals(const Record& element, const Mesh& mesh, const std::string& what) {
    const std::string mapping_name = StringChild(element, "MappingInformationType").value_or("");
    const std::string reference_name =
        StringChild(element, "ReferenceInformationType").value_or("Direct");
    MappingMode mapping;
    std::size_t needed = 0;
    if (mapping_name == "ByVertice" || mapping_name == "ByVertex" ||
        mapping_name == "ByControlPoint") {
      mapping = MappingMode::kByControlPoint;
      needed = static_cast<std::size_t>(mesh.GetControlPointsCount());
    } else if (mapping_name == "ByPolygonVertex") {
      mapping = MappingMode::kByPolygonVertex;
      needed = static_cast<std::size_t>(mesh.GetPolygonVertexCount());
    } else if (mapping_name == "ByPolygon") {
      mapping = MappingMode::kByPolygon;
      needed = static_cast<std::size_t>(mesh.GetPolygonCount());
    } else if (mapping_name == "ByEdge") {
      mapping = MappingMode::kByEdge;
      needed = static_cast<std::size_t>(mesh.GetMeshEdgeCount());
    } else if (mapping_name == "AllSame") {
      mapping = MappingMode::kAllSame;
      needed = 1;
    } else if (mapping_name == "NoMappingInformation" || mapping_name.empty()) {
      // Without a mapping `needed` stays 0, so the length checks below accept a list of any
      // length, even an empty one.
      mapping = MappingMode::kNone;
    } else {
      Fail("normals of " + what + " have unknown mapping \"" + mapping_name + "\"");
    }
    ReferenceMode reference;
    if (reference_name == "Direct") {
      reference = ReferenceMode::kDirect;
    } else if (reference_name == "IndexToDirect") {
      reference = ReferenceMode::kIndexToDirect;
    } else if (reference_name == "Index") {
      reference = ReferenceMode::kIndex;
    } else {
      Fail("normals of " + what + " have unknown reference \"" + reference_name + "\"");
    }

    const std::vector<double> xyz = Doubles(element, "Normals", "the normals of " + what);
    if (xyz.size() % 3 != 0) Fail("normals of " + what + " are no list of triples");
    const std::vector<double> w = Doubles(element, "NormalsW", "the normals of " + what);
    std::vector<Eigen::Vector4d> direct(xyz.size() / 3);
    for (std::size_t i = 0; i < direct.size(); ++i) {
      // NormalsW may be absent or shorter than the normals; each normal without an entry gets 1.0.
      direct[i] =
          Eigen::Vector4d(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], i < w.size() ? w[i] : 1.0);
    }
    std::vector<int> index;
    if (reference == ReferenceMode::kDirect) {
      // Too few values fail, while surplus ones are accepted and kept: with 12 slots, 11 normals
      // are rejected and 13 pass.
      if (direct.size() < needed) {
        Fail("normals of " + what + " hold " + std::to_string(direct.size()) + " values for " +
             std::to_string(needed) + " slots");
      }
    } else {
      const std::vector<std::int32_t> raw =
          Int32s(element, "NormalsIndex", "the normals of " + what);
      // With indices it is the index list that must cover the slots; the normals may be fewer,
      // since several slots can share one.
      if (raw.size() < needed) {
        Fail("normal indices of " + what + " hold " + std::to_string(raw.size()) + " entries for " +
             std::to_string(needed) + " slots");
      }
      // The range check covers the entries that the mapping needs; surplus entries are copied over
      // as they stand.
      for (std::size_t i = 0; i < needed; ++i) {
        if (raw[i] < 0 || static_cast<std::size_t>(raw[i]) >= direct.size()) {
          Fail("normal index " + std::to_string(raw[i]) + " of " + what + " is out of range");
        }
      }
      index.assign(raw.begin(), raw.end());
    }
    return LayerElementNormal(mapping, reference, std::move(direct), std::move(index));
  }

  Cluster* ReadCluster(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "cluster \"" + name + "\"";
    Cluster* cluster = scene_.CreateCluster(name, id);
    const std::vector<std::int32_t> indices = Int32s(record, "Indexes", what);
    const std::vector<double> weights = Doubles(record, "Weights", what);
    // The two lists are parallel, entry i of one belonging to entry i of the other, so a
    // difference in length would leave an index without its weight.
    if (indices.size() != weights.size()) {
      Fail(what + " has " + std::to_string(indices.size()) + " indices and " +
           std::to_string(weights.size()) + " weights");
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
      cluster->AddControlPointIndex(indices[i], weights[i]);
    }
    auto matrix = [&](const char* child) {
      const std::vector<double> m = Doubles(record, child, what);
      // An absent matrix gives the default AMatrix, but a present one must hold 16 numbers: a
      // child without values gives an empty list too and fails in the next check.
      if (m.empty() && record.Find(child) == nullptr) return AMatrix();
      if (m.size() != 16) Fail(std::string(child) + " of " + what + " is not 16 numbers");
      return AMatrix::FromFileOrder(m.data());
    };
    // Files keep the mesh's bind matrix relative to the link's ("Transform" is
    // TransformLink⁻¹ · mesh global); the cluster hands out the mesh's global bind matrix.
    const AMatrix link = matrix("TransformLink");
    // Multiplying by the link cancels its inverse. For pure translations along one axis, a link at
    // 10 and a mesh at 4 are stored as Transform -6, and 10 + (-6) gives 4 again. The order of the
    // product matters as soon as rotations are involved.
    cluster->SetTransformMatrix(link * matrix("Transform"));
    cluster->SetTransformLinkMatrix(link);
    return cluster;
  }

  AnimStack* ReadStack(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "animation stack \"" + name + "\"";
    AnimStack* stack = scene_.CreateAnimStack(name, id);
    // Set before the times are read, so a span given only by the template is found as well.
    stack->properties().SetTemplate(TemplateFor("AnimationStack", "FbxAnimStack"));
    ReadProperties(record.Find("Properties70"), stack->properties(), what);
    const PropertyTable& t = stack->properties();
    // The integers go into Time unconverted, and a missing end counts as 0, so a stack without
    // these properties gets spans from 0 to 0.
    stack->SetLocalTimeSpan(
        TimeSpan{Time(Integer(t, "LocalStart", 0, what)), Time(Integer(t, "LocalStop", 0, what))});
    stack->SetReferenceTimeSpan(TimeSpan{Time(Integer(t, "ReferenceStart", 0, what)),
                                         Time(Integer(t, "ReferenceStop", 0, what))});
    return stack;
  }

  AnimLayer* ReadLayer(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "animation layer \"" + name + "\"";
    AnimLayer* layer = scene_.CreateAnimLayer(name, id);
    layer->properties().SetTemplate(TemplateFor("AnimationLayer", "FbxAnimLayer"));
    ReadProperties(record.Find("Properties70"), layer->properties(), what);
    const PropertyTable& t = layer->properties();
    // A layer that gives nothing, with no template to help, gets weight 100, is not muted and uses
    // blend mode 0.
    layer->SetWeight(Number(t, "Weight", 100.0, what));
    layer->SetMute(Integer(t, "Mute", 0, what) != 0);
    layer->SetBlendMode(static_cast<AnimLayer::BlendMode>(EnumValue(t, "BlendMode", 0, 2, what)));
    return layer;
  }

  AnimCurveNode* ReadCurveNode(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "curve node \"" + name + "\"";
    AnimCurveNode* curve_node = scene_.CreateAnimCurveNode(name, id);
    curve_node->properties().SetTemplate(TemplateFor("AnimationCurveNode", "FbxAnimCurveNode"));
    ReadProperties(record.Find("Properties70"), curve_node->properties(), what);
    // Walks the object's own properties only, so channels that just the template lists are not
    // created; ReadConnection adds a channel later if a curve names one that is missing.
    for (const Property& p : curve_node->properties().own()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A property "d|X" with value 1.5 becomes channel "X" at 1.5.
      if (p.name.rfind("d|", 0) != 0) continue;
      // A channel without values starts at 0, while one whose value is not a number fails.
      const auto value = p.values.empty() ? std::optional<double>(0.0) : p.values[0].AsDouble();
      if (!value) Fail("channel \"" + p.name + "\" of " + what + " is not a number");
      curve_node->AddChannel(p.name.substr(2), *value);
    }
    return curve_node;
  }

  // Key times and values are parallel lists, but key attributes are run-length coded: attribute a
  // has one flag word, one count and four data words, and applies to as many consecutive keys as
  // its count says. The lengths are checked before the runs are expanded into one Key each.
  AnimCurve* ReadCurve(const Record& record, std::int64_t id, const std::string& name) {
    const std::string what = "animation curve " + std::to_string(id);
    AnimCurve* curve = scene_.CreateAnimCurve(name, id);
    if (const Record* d = record.Find("Default"); d != nullptr && !d->values().empty()) {
      const auto v = d->values()[0].AsDouble();
      if (!v) Fail("the default of " + what + " is not a number");
      curve->SetDefaultValue(*v);
    }
    std::vector<std::int64_t> times;
    if (const Record* r = record.Find("KeyTime"); r != nullptr && !r->values().empty()) {
      auto t = r->values()[0].ToInt64s();
      if (!t) Fail("KeyTime of " + what + " is not a list of integers");
      times = std::move(*t);
    }
    std::vector<double> values = Doubles(record, "KeyValueFloat", what);
    // The double list is tried only when the float list is absent; a present but empty float list
    // stands as it is.
    if (values.empty() && record.Find("KeyValueFloat") == nullptr) {
      values = Doubles(record, "KeyValueDouble", what);
    }
    if (values.size() != times.size()) {
      Fail(what + " has " + std::to_string(times.size()) + " key times and " +
           std::to_string(values.size()) + " values");
    }
    const std::vector<std::int32_t> flags = Int32s(record, "KeyAttrFlags", what);
    const std::vector<std::int32_t> refcounts = Int32s(record, "KeyAttrRefCount", what);
    const std::vector<std::uint32_t> data = AttributeData(record, what);
    // Two attributes need two flags, two counts and eight data words. The loop below indexes all
    // three lists by attribute and relies on this.
    if (refcounts.size() != flags.size() || data.size() != 4 * flags.size()) {
      Fail("key attributes of " + what + " do not match in length");
    }
    std::vector<AnimCurve::Key> keys(times.size());
    std::size_t key = 0;
    // Expands the runs: with five keys and counts 2 and 3, attribute 0 covers keys 0 and 1 and
    // attribute 1 covers keys 2 to 4.
    for (std::size_t a = 0; a < flags.size(); ++a) {
      // The subtraction gives the keys still without an attribute. It cannot wrap because `key`
      // never passes the size, and it keeps the inner loop within `keys`. The sign is tested
      // before the cast, which would turn a negative count into a huge one.
      if (refcounts[a] < 0 || static_cast<std::size_t>(refcounts[a]) > keys.size() - key) {
        Fail("key attribute counts of " + what + " do not match its " +
             std::to_string(keys.size()) + " keys");
      }
      for (std::int32_t n = 0; n < refcounts[a]; ++n, ++key) {
        AnimCurve::Key& k = keys[key];
        k.flags = static_cast<std::uint32_t>(flags[a]);
        float slopes[2];
        // The words hold the bit patterns of floats, so the bytes are copied; a cast would convert
        // the integer's numeric value instead.
        std::memcpy(&slopes[0], &data[4 * a], sizeof(float));
        std::memcpy(&slopes[1], &data[4 * a + 1], sizeof(float));
        k.right_slope = slopes[0];
        k.next_left_slope = slopes[1];
        // TCB keys keep tension, continuity and bias in the first three words.
        float third;
        std::memcpy(&third, &data[4 * a + 2], sizeof(float));
        // All readings of the words are stored whatever the flags say, so fields overlap: word 0
        // is both right_slope and tension, word 1 both next_left_slope and continuity, and word 2
        // both bias and the packed weights.
        k.tension = slopes[0];
        k.continuity = slopes[1];
        k.bias = third;
        // Weights are two 16-bit fixed-point numbers (1/10000) packed into the third word.
        k.right_weight = static_cast<float>(data[4 * a + 2] & 0xffff) / 10000.0f;
        // The low half belongs to this key's right side and the high half to the next key's left
        // side. The word 0x0D050D05 holds 3333 in both halves, which gives 0.3333 twice.
        k.next_left_weight = static_cast<float>(data[4 * a + 2] >> 16) / 10000.0f;
      }
    }
    // The counts must cover the keys exactly. A curve with no attributes at all is accepted, and
    // its keys keep the defaults of Key.
    if (key != keys.size() && !flags.empty()) {
      Fail("key attribute counts of " + what + " do not match its " + std::to_string(keys.size()) +
           " keys");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i].time = Time(times[i]);
      // Keys store floats, so values that came from KeyValueDouble are rounded here.
      keys[i].value = static_cast<float>(values[i]);
      // Equal neighbouring times are allowed: 0, 10, 10 passes while 0, 10, 5 fails.
      if (i > 0 && times[i] < times[i - 1]) Fail("key times of " + what + " go back");
    }
    curve->SetKeys(std::move(keys));
    return curve;
  }

  // The four words per key attribute. Binary files store them as floats whose bit patterns
  // carry the packed weights; ASCII files write those words as integers.
  std::vector<std::uint32_t> AttributeData(const Record& record, const std::string& what) {
    const Record* r = record.Find("KeyAttrDataFloat");
    if (r == nullptr || r->values().empty()) return {};
    const Value& v = r->values()[0];
    std::vector<std::uint32_t> words;
    if (const auto* floats = std::get_if<std::vector<float>>(&v.storage())) {
      words.resize(floats->size());
      // The raw bytes are kept because a word may hold packed integers that mean nothing as a
      // float. An empty vector may have a null data pointer, which memcpy must not be given.
      if (!floats->empty()) std::memcpy(words.data(), floats->data(), floats->size() * 4);
      return words;
    }
    const auto numbers = v.ToDoubles();
    if (!numbers) Fail("KeyAttrDataFloat of " + what + " is not a list of numbers");
    words.resize(numbers->size());
    for (std::size_t i = 0; i < numbers->size(); ++i) {
      const double x = (*numbers)[i];
      // Only the third and fourth word of each group can be integers here. As third word,
      // 218434821 is kept as 0x0D050D05, which a float could not hold exactly; a 1 in the first
      // word is the slope 1.0 and becomes the bits 0x3F800000. Fractions and negative numbers are
      // stored as float bits in any position.
      if (i % 4 >= 2 && x == std::floor(x) && x >= 0 && x <= 4294967295.0) {
        words[i] = static_cast<std::uint32_t>(x);
      } else {
        const float f = static_cast<float>(x);
        std::memcpy(&words[i], &f, 4);
      }
    }
    return words;
  }

  // ---- connections ------------------------------------------------------------------------

  Object* Lookup(std::int64_t id) {
    // The scene makes the root itself, so it is not in objects_ and needs this case.
    if (id == 0) return scene_.GetRootNode();
    const auto it = objects_.find(id);
    // Null stands for skipped objects and for ids that the file never defines; the caller treats
    // both alike.
    return it != objects_.end() ? it->second : nullptr;
  }

  // A connection holds a kind, a source id, a destination id and, for OP and PP, a property name.
  // The source's class selects the branch and the destination's class the link to make. Pairs that
  // fit no branch are dropped without an error, whereas a malformed record fails.
  void ReadConnection(const Record& record) {
    const auto& values = record.values();
    if (values.size() < 3 || values[0].AsString() == nullptr) {
      Fail("a connection has too few fields");
    }
    const std::string& kind = *values[0].AsString();
    const auto src_id = values[1].AsInt64();
    const auto dst_id = values[2].AsInt64();
    if (!src_id || !dst_id) Fail("a connection names an id that is no integer");
    std::string property;
    if (kind == "OP" || kind == "PP") {
      if (values.size() < 4 || values[3].AsString() == nullptr) {
        Fail("a property connection has no property name");
      }
      property = *values[3].AsString();
    }
    Object* src = Lookup(*src_id);
    Object* dst = Lookup(*dst_id);
    // A self-connection must be dropped here: for a node, AddChild would refuse it and the file
    // would be rejected as having a cycle.
    if (src == nullptr || dst == nullptr || src == dst) return;

    if (auto* child = dynamic_cast<Node*>(src)) {
      if (auto* parent = dynamic_cast<Node*>(dst); parent != nullptr && kind == "OO") {
        // The first parent wins and later ones are ignored. As AddChild also refuses a child that
        // has a parent, this test has to come first; a refusal then means a cycle.
        if (child->GetParent() == nullptr && !parent->AddChild(child)) {
          Fail("node \"" + child->GetName() + "\" would be its own ancestor");
        }
      } else if (auto* cluster = dynamic_cast<Cluster*>(dst)) {
        // A cluster has one link node, and the first one connected is kept.
        if (cluster->GetLink() == nullptr) cluster->SetLink(child);
      }
      return;
    }
    if (auto* attribute = dynamic_cast<NodeAttribute*>(src)) {
      // Meshes are attributes too and pass through here. Attributes connected to the root are
      // dropped, so it stays a pure container.
      if (auto* node = dynamic_cast<Node*>(dst); node != nullptr && node != scene_.GetRootNode()) {
        node->AddNodeAttribute(attribute);
      }
      return;
    }
    if (auto* skin = dynamic_cast<Skin*>(src)) {
      if (auto* mesh = dynamic_cast<Mesh*>(dst)) mesh->AddDeformer(skin);
      return;
    }
    if (auto* cluster = dynamic_cast<Cluster*>(src)) {
      if (auto* skin = dynamic_cast<Skin*>(dst)) skin->AddCluster(cluster);
      return;
    }
    if (auto* layer = dynamic_cast<AnimLayer*>(src)) {
      if (auto* stack = dynamic_cast<AnimStack*>(dst)) stack->AddMember(layer);
      return;
    }
    if (auto* curve_node = dynamic_cast<AnimCurveNode*>(src)) {
      // A curve node needs two connections to take effect, one to its layer and one to a node's
      // property. They are stored separately, so their order in the file does not matter.
      if (auto* layer = dynamic_cast<AnimLayer*>(dst)) {
        curve_node->AddLayer(layer);
      } else if (auto* node = dynamic_cast<Node*>(dst); node != nullptr && kind == "OP") {
        // Only the three animatable transform properties are linked; curve nodes on other
        // properties stay unconnected to the node.
        if (property == "Lcl Translation") {
          node->ConnectCurveNode(TransformChannel::kTranslation, curve_node);
        } else if (property == "Lcl Rotation") {
          node->ConnectCurveNode(TransformChannel::kRotation, curve_node);
        } else if (property == "Lcl Scaling") {
          node->ConnectCurveNode(TransformChannel::kScaling, curve_node);
        }
      }
      return;
    }
    if (auto* curve = dynamic_cast<AnimCurve*>(src)) {
      auto* curve_node = dynamic_cast<AnimCurveNode*>(dst);
      if (curve_node == nullptr || kind != "OP") return;
      // ReadCurveNode stores channel names without the prefix, so it is removed here as well:
      // "d|X" and "X" reach the same channel.
      const std::string channel = property.rfind("d|", 0) == 0 ? property.substr(2) : property;
      int index = curve_node->FindChannel(channel);
      // A curve may name a channel that its curve node did not list. The channel is then added
      // with the curve's default as its value, so ConnectCurve has a channel to use.
      if (index < 0) index = curve_node->AddChannel(channel, curve->GetDefaultValue());
      curve_node->ConnectCurve(index, curve);
    }
  }

  // ---- after the objects ------------------------------------------------------------------

  void CheckHierarchy() const {
    // AddChild has already refused cycles, so the walk up from a node ends at a node without a
    // parent.
    for (const Node* node : scene_.nodes()) {
      int depth = 0;
      for (const Node* n = node->GetParent(); n != nullptr; n = n->GetParent()) {
        // The root counts as a level: a node with 1000 ancestors passes and one with 1001 fails.
        // Stopping at the limit also bounds the work per node.
        if (++depth > kMaxNodeDepth) {
          Fail("the node hierarchy is deeper than " + std::to_string(kMaxNodeDepth) + " levels");
        }
      }
    }
  }

  // Some writers type a node only by its class ("LimbNode", "Null") and connect no attribute.
  void AddImpliedAttributes() {
    for (Node* node : scene_.nodes()) {
      // This runs after the connections, so an attribute from the file takes precedence over the
      // one its class implies.
      if (node->GetNodeAttributeCount() > 0) continue;
      const std::string& subclass = node_classes_[node];
      if (const auto skeleton_type = SkeletonTypeOf(subclass)) {
        // No id is passed, so the scene gives a fresh one. TakeId has moved its counter past the
        // ids of the objects read, so it clashes with none of them. The new attribute does not
        // enter nodes(), so the list being walked does not change.
        SkeletonAttribute* skeleton = scene_.CreateSkeleton(node->GetName());
        skeleton->SetSkeletonType(*skeleton_type);
        node->SetNodeAttribute(skeleton);
      } else if (subclass == "Null") {
        node->SetNodeAttribute(scene_.CreateNull(node->GetName()));
      }
    }
  }

  // Without a Documents section, a document, a name or a stack of that name, the current stack is
  // left as it was. In a new scene that is null, and nodes then evaluate to their rest values.
  void ReadCurrentStack(const Record* documents) {
    if (documents == nullptr) return;
    const Record* document = documents->Find("Document");
    if (document == nullptr) return;
    PropertyTable table;
    ReadProperties(document->Find("Properties70"), table, "the document");
    const auto active = table.GetString("ActiveAnimStackName");
    if (!active || active->empty()) return;
    for (int i = 0; i < scene_.GetAnimStackCount(); ++i) {
      // Both sides are bare names, since SplitObjectName removed the class from the stack's name.
      // Of several stacks with the same name the first created is chosen.
      if (scene_.GetAnimStack(i)->GetName() == *active) {
        scene_.SetCurrentAnimationStack(scene_.GetAnimStack(i));
        return;
      }
    }
  }

  // These are references, so the document, the file name and the scene must outlive the builder.
  const RecordDocument& document_;
  const std::string& file_;
  Scene& scene_;
  // Keyed by object type, then by template name. The tables belong to the scene.
  std::map<std::string, std::map<std::string, const PropertyTable*>> templates_;
  // Objects read from the file by id, without the root. It is complete before the first connection
  // is read.
  std::unordered_map<std::int64_t, Object*> objects_;
  // Only the presence of an id counts; the stored value is not read.
  std::unordered_map<std::int64_t, bool> ignored_;
  // The subclass of each node read from the file, kept until AddImpliedAttributes needs it.
  std::unordered_map<const Node*, std::string> node_classes_;
};

}  // namespace

// The builder and its maps last only for this call. Objects are added to what the scene already
// holds, and the duplicate check covers only ids within the document, so the scene should be a new
// one.
void BuildScene(const RecordDocument& document, const std::string& file, Scene& scene) {
  Builder(document, file, scene).Build();
}

}  // namespace quorvel::fbx
