// Helpers of the FBX layer's tests: where the fixtures are, reading them, small hand-written
// ASCII documents, and checks on errors and transforms.
#pragma once

#include "platform/fbx/AMatrix.h"
#include "platform/fbx/Record.h"
#include "platform/fbx/Scene.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::fbx::testing {

// A committed fixture under tests/data/fbx.
std::string FixturePath(const std::string& name);
// A file of Debian's assimp-testmodels (installed by scripts/setup.sh).
std::string AssimpModelPath(const std::string& name);
bool FileExists(const std::string& path);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A minimal FBX 7.4 ASCII document around the given object and connection lines. Global
// settings default to Y up, centimetres and 30 frames per second; `extra_sections` is put
// between the global settings and the objects (for Definitions).
std::string AsciiDocument(const std::string& objects,
                          const std::string& connections,
                          const std::string& global_properties = "",
                          const std::string& extra_sections = "");

// Global-settings lines that make a document Z up (front -Y) and in metres, so that file
// coordinates are the scene's; pass as AsciiDocument's `global_properties`.
extern const std::string kZUpMetresSettings;

// Writes `text` as the file `name` in `dir` and gives its path.
std::string WriteTextFile(const quorvel::testing::TempDir& dir,
                          const std::string& name,
                          const std::string& text);

// Builds a scene from ASCII text as if read from a file named `name`.
std::unique_ptr<Scene> SceneFromAscii(const std::string& text,
                                      const std::string& name = "test.fbx");

// Runs `action` and checks that it throws a std::exception whose message contains every
// fragment.
void ExpectError(const std::function<void()>& action, const std::vector<std::string>& fragments);

// A time in seconds.
Time Seconds(double seconds);

// The rotation by `degrees` about axis 0 (x), 1 (y) or 2 (z).
Eigen::Matrix3d AxisRotation(int axis, double degrees);

// A linear part with its columns (axes) normalised: the rotation of a scaled transform.
Eigen::Matrix3d Orthonormal(const Eigen::Matrix3d& linear);

// Angle of the rotation between two rotation matrices, radians.
double RotationAngleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);

// The named node of a scene, or null.
Node* FindNode(const Scene& scene, const std::string& name);

// A report written by scripts/make_fbx_fixtures.py beside the fixtures (tests/data/fbx).
nlohmann::json ReadReport(const std::string& name);
// A 4x4 matrix of a report: rows of four numbers.
Eigen::Matrix4d ReportMatrix(const nlohmann::json& rows);

// Deep equality of record trees (names, value types and values).
::testing::AssertionResult RecordsEqual(const Record& a, const Record& b);

}  // namespace quorvel::fbx::testing
