// A program that draws positions (location 0) through u_mvp in the flat colour u_color, for
// the render tests' scenes.
#pragma once

#include "render/ShaderProgram.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace quorvel::testing {

inline constexpr const char* kFlatVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(aPos, 1.0); }
)";

inline constexpr const char* kFlatFragment = R"(#version 330 core
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color; }
)";

// Builds the program and makes it current with an identity u_mvp.
inline ::testing::AssertionResult UseFlatProgram(ShaderProgram& program) {
  if (const auto error = program.Build(kFlatVertex, kFlatFragment)) {
    return ::testing::AssertionFailure() << error->stage << ": " << error->log;
  }
  glUseProgram(program.program());
  program.SetUniform("u_mvp", IdentityMat4());
  return ::testing::AssertionSuccess();
}

}  // namespace quorvel::testing
