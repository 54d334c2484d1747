// A linked GLSL program with a cache of its uniform locations and the uniform setters that the
// scene renderers use. Build failures come back as values with the failing stage and the
// driver's log; the owning renderer logs them and fails its initialisation.
//
// GUI thread only, with the context current from Build to destruction.
#pragma once

#include "render/Mat4.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Why a program did not build.
struct ShaderError {
  // "vertex", "fragment" or "link".
  std::string stage;
  // The driver's info log.
  std::string log;
};

class ShaderProgram {
 public:
  ShaderProgram() = default;
  ~ShaderProgram();
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // Releases any previous program, then compiles both stages and links them. Returns nothing
  // on success; on failure the error, with no program left (name 0). A rebuild forgets every
  // cached uniform location.
  std::optional<ShaderError> Build(std::string_view vertex_source,
                                   std::string_view fragment_source);
  // Deletes the program when built; name 0 and an empty cache afterwards.
  void Release();

  // The uniform's location, asked of the driver once per name and build; -1 (also cached) for
  // a name the program does not have or the driver removed as unused.
  int UniformLocation(std::string_view name);

  // Set a uniform of the program in use (the caller has called glUseProgram with it). A
  // location of -1 sets nothing, without a GL error. Matrices are column-major, not
  // transposed; ints also serve bools and sampler units.
  void SetUniform(std::string_view name, const Mat4f& value);
  void SetUniform(std::string_view name, const std::array<float, 9>& value);
  void SetUniform(std::string_view name, const std::array<float, 4>& value);
  void SetUniform(std::string_view name, const std::array<float, 3>& value);
  void SetUniform(std::string_view name, float value);
  void SetUniform(std::string_view name, int value);
  // An array of matrices from the named element on ("u_bones" or "u_bones[0]").
  void SetUniform(std::string_view name, const std::vector<Mat4f>& values);

  // 0 when not built.
  unsigned int program() const { return program_; }

 private:
  // Transparent hashing, so that string_view look-ups make no string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  // Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER); the shader object's name, or
  // 0 with `error` filled.
  static unsigned int CompileStage(unsigned int type, std::string_view source, ShaderError* error);

  unsigned int program_ = 0;
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> uniform_locations_;
};

// Builds `program` as a renderer does at initialisation: on failure logs an error made of
// `prefix` (the renderer's own, such as "Failed to compile the sky shader: "), the stage, ": "
// and the driver's log, and returns false.
bool BuildProgramOrLog(ShaderProgram& program,
                       std::string_view vertex_source,
                       std::string_view fragment_source,
                       std::string_view prefix);

// Test-only: while set, BuildProgramOrLog first hands the renderer's prefix and both sources
// to `hook`, which may rewrite the sources, so that a test can break one renderer's programs.
// An empty function clears it. Not for production code.
using ShaderSourceHook =
    std::function<void(std::string_view prefix, std::string& vertex, std::string& fragment)>;
void SetShaderSourceHookForTesting(ShaderSourceHook hook);

}  // namespace quorvel
