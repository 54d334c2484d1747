/*
 * Supplies FBX tests with input and with checks on what comes out. Input is either a file on disk
 * or ASCII text put together in memory, which goes through the record reader and then the scene
 * builder. The checks report through GoogleTest expectations, which let the test run on after a
 * failure, while the rotation helpers return plain values for the test to compare. No state is
 * shared between calls.
 */
#include "support/FbxTestSupport.h"

#include "platform/fbx/AsciiReader.h"
#include "platform/fbx/SceneReader.h"
#include "support/Thrown.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quorvel::fbx::testing {

std::string FixturePath(const std::string& name) {
  // The environment variable replaces only the data root; without it the path is relative, so the
  // test must run from the folder that holds tests/data.
  const char* root = std::getenv("QUORVEL_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/fbx/" + name;
}

std::string AssimpModelPath(const std::string& name) {
  return "/usr/share/assimp/models/FBX/" + name;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // A folder or a device gives false; a symbolic link counts as what it points to.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be read fails the test but does not stop it: the caller then gets an empty
  // vector.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string AsciiDocument(const std::string& objects,
                          const std::string& connections,
                          const std::string& global_properties,
                          const std::string& extra_sections) {
  // The caller's properties follow the defaults within the same Properties70 block. A property
  // given in both therefore appears twice, and the later line has to win for an override such as
  // kZUpMetresSettings to take effect.
  return "; FBX 7.4.0 project file\n"
         "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
         "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
         "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",1\n"
         "\t\tP: \"UpAxisSign\", \"int\", \"Integer\", \"\",1\n"
         "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",2\n"
         "\t\tP: \"FrontAxisSign\", \"int\", \"Integer\", \"\",1\n"
         "\t\tP: \"CoordAxis\", \"int\", \"Integer\", \"\",0\n"
         "\t\tP: \"CoordAxisSign\", \"int\", \"Integer\", \"\",1\n"
         "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n"
         "\t\tP: \"TimeMode\", \"enum\", \"\", \"\",6\n" +
         global_properties + "\t}\n}\n" + extra_sections + "Objects:  {\n" + objects +
         "}\nConnections:  {\n" + connections + "}\n";
}

std::string WriteTextFile(const quorvel::testing::TempDir& dir,
                          const std::string& name,
                          const std::string& text) {
  const std::string path = (dir / name).string();
  quorvel::testing::WriteFile(path, text);
  return path;
}

// Holds only the settings that differ from AsciiDocument's defaults. UnitScaleFactor is in
// centimetres per unit, so 100 makes one unit a metre.
const std::string kZUpMetresSettings =
    "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",2\n"
    "\t\tP: \"FrontAxis\", \"int\", \"Integer\", \"\",1\n"
    "\t\tP: \"FrontAxisSign\", \"int\", \"Integer\", \"\",-1\n"
    "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n";

std::unique_ptr<Scene> SceneFromAscii(const std::string& text, const std::string& name) {
  auto scene = std::make_unique<Scene>();
  BuildScene(ReadAsciiRecords(text, name), name, *scene);
  return scene;
}

void ExpectError(const std::function<void()>& action, const std::vector<std::string>& fragments) {
  const std::string message = quorvel::testing::Thrown(action);
  // An action that throws nothing yields this marker, so the test fails even when `fragments` is
  // empty.
  EXPECT_NE(message, "<no exception>");
  for (const std::string& fragment : fragments) {
    EXPECT_NE(message.find(fragment), std::string::npos)
        << "message \"" << message << "\" lacks \"" << fragment << "\"";
  }
}

Time Seconds(double seconds) {
  Time t;
  t.SetSecondDouble(seconds);
  return t;
}

Eigen::Matrix3d AxisRotation(int axis, double degrees) {
  return Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::Unit(axis)).toRotationMatrix();
}

Eigen::Matrix3d Orthonormal(const Eigen::Matrix3d& linear) {
  Eigen::Matrix3d r = linear;
  // Removes scale only: shear between the axes and a mirrored axis both remain.
  for (int i = 0; i < 3; ++i) r.col(i).normalize();
  return r;
}

double RotationAngleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  // The rotation that leads from a to b. Its trace is 1 + 2 cos(angle), and the clamp keeps
  // rounding from pushing the cosine out of range.
  const Eigen::Matrix3d r = a.transpose() * b;
  const double c = std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0);
  // acos loses precision near 0: use the skew part as well.
  const Eigen::Vector3d s(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
  // Half the norm of the skew part is the sine of the angle. For 90 degrees about z the trace is
  // 1, so c = 0, and s = (0, 0, 2) gives a sine of 1: atan2(1, 0) = pi/2.
  return std::atan2(0.5 * s.norm(), c);
}

nlohmann::json ReadReport(const std::string& name) {
  std::ifstream in(FixturePath(name));
  // With the file missing, parse throws on the empty input after this failure is recorded.
  EXPECT_TRUE(in.good()) << "missing report " << name;
  return nlohmann::json::parse(in);
}

Eigen::Matrix4d ReportMatrix(const nlohmann::json& rows) {
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m(r, c) = rows.at(r).at(c).get<double>();
  }
  return m;
}

Node* FindNode(const Scene& scene, const std::string& name) {
  for (Node* n : scene.nodes()) {
    // Where several nodes share the name, the first in the scene's order is returned.
    if (n->GetName() == name) return n;
  }
  return nullptr;
}

::testing::AssertionResult RecordsEqual(const Record& a, const Record& b) {
  if (a.name() != b.name()) {
    return ::testing::AssertionFailure() << "names differ: " << a.name() << " / " << b.name();
  }
  // Sizes are compared before the elements, which keeps the indexing of `b` below in range.
  if (a.values().size() != b.values().size()) {
    return ::testing::AssertionFailure() << "value counts differ in " << a.name();
  }
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    if (a.values()[i].type() != b.values()[i].type() ||
        a.values()[i].storage() != b.values()[i].storage()) {
      return ::testing::AssertionFailure() << "value " << i << " of " << a.name() << " differs";
    }
  }
  if (a.children().size() != b.children().size()) {
    return ::testing::AssertionFailure() << "child counts differ in " << a.name();
  }
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    auto r = RecordsEqual(a.children()[i], b.children()[i]);
    // Each level adds its own name on the way out, so the message ends with the path from the
    // differing record's parent up to the root.
    if (!r) return r << " (in " << a.name() << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvel::fbx::testing
