/*
 * Builds small shader programs on a real GL context and checks the outcome through GL's own
 * queries as well as through the object under test. Broken sources must give an error naming the
 * stage and leave program handle 0, and a later build on the same object must work. Uniform tests
 * follow a fixed order: build, make the program current, set or look up, read back, then unbind.
 * The failure and setter checks are table driven, so a new case is a new row rather than a new
 * test.
 */
#include "render/ShaderProgram.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;

constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(aPos, 1.0); }
)";

// `u_unused` is declared but never read, so the linker can drop it. That gives the uniform tests a
// name that is in the source yet has no location.
constexpr const char* kFragment = R"(#version 330 core
uniform vec4 u_color;
uniform float u_unused;
out vec4 fragColor;
void main() { fragColor = u_color; }
)";

struct BuildFailureCase {
  std::string label;
  std::string vertex;
  std::string fragment;
  // Expected `ShaderError::stage`: "vertex", "fragment" or "link".
  std::string stage;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type.
void PrintTo(const BuildFailureCase& c, std::ostream* os) { *os << c.label; }

class ShaderBuildFailureTest : public GlTest,
                               public ::testing::WithParamInterface<BuildFailureCase> {};

TEST_P(ShaderBuildFailureTest, NamesTheStageAndLeavesNoProgram) {
  const BuildFailureCase& c = GetParam();
  ShaderProgram program;
  const std::optional<ShaderError> error = program.Build(c.vertex, c.fragment);
  // Fatal on failure, because the lines below dereference `error`.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->stage, c.stage);
  EXPECT_FALSE(error->log.empty());
  // The log is the driver's text, not padded to the length it reported.
  EXPECT_EQ(error->log.find('\0'), std::string::npos);
  EXPECT_EQ(program.program(), 0u);

  // The same object builds again once the sources are right.
  EXPECT_FALSE(program.Build(kVertex, kFragment).has_value());
  EXPECT_NE(program.program(), 0u);
  EXPECT_TRUE(glIsProgram(program.program()));
}

// With both sources broken the expected stage is "vertex", so the vertex error is the one
// reported. In the two "link" rows each source compiles alone and the fault shows only when they
// are joined: a vec4 output meets a vec3 input, or the vertex stage has no main.
const BuildFailureCase kBuildFailures[] = {
    {"VertexSyntaxError",
     "#version 330 core\nvoid main() { gl_Position = vec4(1.0) }\n",
     kFragment,
     "vertex"},
    {"BothStagesBroken",
     "#version 330 core\nvoid main() { gl_Position = vec4(1.0) }\n",
     "#version 330 core\nvoid main() { undeclared = 1.0; }\n",
     "vertex"},
    {"FragmentError",
     kVertex,
     "#version 330 core\nout vec4 c;\nvoid main() { c = undeclared; }\n",
     "fragment"},
    // Mesa 22.3 links a fragment input that no vertex output feeds (it reads undefined
    // values); one fed by an output of another type is refused at link time.
    {"FragmentInputFedByAnotherType",
     "#version 330 core\nlayout(location = 0) in vec3 aPos;\nout vec4 vColour;\n"
     "void main() { gl_Position = vec4(aPos, 1.0); vColour = vec4(aPos, 1.0); }\n",
     "#version 330 core\nin vec3 vColour;\nout vec4 c;\nvoid main() { c = vec4(vColour, 1.0); }\n",
     "link"},
    {"VertexStageWithoutMain",
     "#version 330 core\nvoid helper() { gl_Position = vec4(1.0); }\n",
     kFragment,
     "link"},
};

INSTANTIATE_TEST_SUITE_P(Sources,
                         ShaderBuildFailureTest,
                         ::testing::ValuesIn(kBuildFailures),
                         testing::CaseLabel());

class ShaderProgramTest : public GlTest {};

TEST_F(ShaderProgramTest, ARendererBuildLogsItsPrefixTheStageAndTheLog) {
  testing::LogCapture log;
  ShaderProgram program;
  EXPECT_TRUE(BuildProgramOrLog(program, kVertex, kFragment, "Failed to compile the sky shader: "));
  // A successful build must log nothing, so the single line counted below can only come from the
  // failing one.
  EXPECT_EQ(log.Lines().size(), 0u);
  EXPECT_FALSE(BuildProgramOrLog(
      program, kVertex, "#version 330 core\nbroken", "Failed to compile the sky shader: "));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // `rfind` with position 0 can match only at the start, so a result of 0 means the line begins
  // with this text.
  EXPECT_EQ(lines[0].rfind("error|Failed to compile the sky shader: fragment: ", 0), 0u)
      << lines[0];
  // Anything beyond the prefix is the error log itself, which must not be empty.
  EXPECT_GT(lines[0].size(),
            std::string("error|Failed to compile the sky shader: fragment: ").size());
  EXPECT_EQ(program.program(), 0u);
}

TEST_F(ShaderProgramTest, AFailedRebuildDeletesTheOldProgram) {
  ShaderProgram program;
  ASSERT_FALSE(program.Build(kVertex, kFragment).has_value());
  // Saved now because `program()` returns 0 after the failed rebuild, and the old name is still
  // needed to ask GL about it.
  const unsigned int old = program.program();
  ASSERT_TRUE(program.Build("#version 330 core\nbroken", kFragment).has_value());
  EXPECT_EQ(program.program(), 0u);
  // This holds only because the old program was never made current: GL delays deletion of a
  // program in use, and its name would still count as one.
  EXPECT_FALSE(glIsProgram(old));
}

TEST_F(ShaderProgramTest, RemovedAndUnknownUniformsAreMinusOneAndSetNothing) {
  ShaderProgram program;
  ASSERT_FALSE(program.Build(kVertex, kFragment).has_value());
  glUseProgram(program.program());
  EXPECT_EQ(program.UniformLocation("u_unused"), -1);
  // Asked twice so that a repeated lookup of a missing name is covered too.
  EXPECT_EQ(program.UniformLocation("u_unused"), -1);
  EXPECT_EQ(program.UniformLocation("u_not_declared"), -1);
  // A uniform the shader does read must be found, which shows that the -1 results are not a lookup
  // that fails for everything.
  EXPECT_NE(program.UniformLocation("u_color"), -1);
  // Debug output fails the test on a GL error; glGetError checks once more.
  program.SetUniform("u_unused", 1.0f);
  // GL silently ignores a uniform write to location -1, so no error is expected.
  program.SetUniform("u_not_declared", std::array<float, 4>{1, 2, 3, 4});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glUseProgram(0);
}

// A rebuild must forget the locations of the previous program: the same name may sit elsewhere.
TEST_F(ShaderProgramTest, ARebuildForgetsCachedLocations) {
  ShaderProgram program;
  ASSERT_FALSE(program.Build(kVertex, kFragment).has_value());
  // This lookup gives the object a location to remember; without it the rebuild would have nothing
  // stale to forget.
  const int first = program.UniformLocation("u_color");
  ASSERT_NE(first, -1);

  // All six `u_pad` elements are read, so they stay active and take up locations, which is meant
  // to push `u_color` away from its earlier place.
  const std::string fragment = R"(#version 330 core
uniform vec4 u_pad[6];
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color + u_pad[0] + u_pad[1] + u_pad[2] + u_pad[3] + u_pad[4] + u_pad[5]; }
)";
  ASSERT_FALSE(program.Build(kVertex, fragment).has_value());
  // Asks GL directly, so the expected value cannot come from a remembered location.
  const int second = glGetUniformLocation(program.program(), "u_color");
  ASSERT_NE(second, first) << "the two programs must place u_color apart for this test";
  EXPECT_EQ(program.UniformLocation("u_color"), second);
}

// Every setter writes its value where the driver reads it back, in column-major order.
constexpr const char* kUniformFragment = R"(#version 330 core
uniform mat4 u_m4;
uniform mat3 u_m3;
uniform vec4 u_v4;
uniform vec3 u_v3;
uniform float u_f;
uniform int u_i;
uniform mat4 u_bones[3];
out vec4 fragColor;
void main() {
  float s = u_m4[1][2] + u_m3[2][0] + u_v4.w + u_v3.y + u_f + float(u_i);
  for (int i = 0; i < 3; ++i) s += u_bones[i][3][1];
  fragColor = vec4(s);
}
)";

struct UniformCase {
  std::string label;
  std::function<void(ShaderProgram&)> set;
  // The uniform (or array element) read back, and what it must hold.
  std::string read;
  // Its length also sizes the read-back buffer, and GL writes every component of the uniform, so
  // it must match the type: 16 for a mat4, 9 for a mat3, 1 for a scalar.
  std::vector<float> expected;
  // Set for int uniforms, which are read back as integers and then converted for the comparison.
  bool integer = false;
};

void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.label; }

// Consecutive values, for example `Sequence(3, 5)` gives 5, 6, 7.
std::vector<float> Sequence(int count, float first) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(first + static_cast<float>(i));
  return values;
}

// All 16 elements differ, so a transposed or shifted upload changes the result.
Mat4f Mat4From(float first) {
  Mat4f m;
  const std::vector<float> values = Sequence(16, first);
  std::copy(values.begin(), values.end(), m.begin());
  return m;
}

class ShaderUniformTest : public GlTest, public ::testing::WithParamInterface<UniformCase> {};

TEST_P(ShaderUniformTest, WritesTheValue) {
  const UniformCase& c = GetParam();
  ShaderProgram program;
  // `kUniformFragment` reads every uniform it declares; one left unread could be dropped and would
  // fail the location check below.
  ASSERT_FALSE(program.Build(kVertex, kUniformFragment).has_value());
  glUseProgram(program.program());
  c.set(program);
  const GLint location = glGetUniformLocation(program.program(), c.read.c_str());
  ASSERT_NE(location, -1);
  std::vector<float> got(c.expected.size());
  if (c.integer) {
    std::vector<GLint> ints(c.expected.size());
    glGetUniformiv(program.program(), location, ints.data());
    for (std::size_t i = 0; i < ints.size(); ++i) got[i] = static_cast<float>(ints[i]);
  } else {
    glGetUniformfv(program.program(), location, got.data());
  }
  // Exact comparison works because the values are small whole numbers or 2.5, which floats hold
  // exactly.
  EXPECT_EQ(got, c.expected);
  glUseProgram(0);
}

const UniformCase kUniformCases[] = {
    {"Mat4", [](ShaderProgram& p) { p.SetUniform("u_m4", Mat4From(1)); }, "u_m4", Sequence(16, 1)},
    {"Mat3",
     [](ShaderProgram& p) {
       p.SetUniform("u_m3", std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9});
     },
     "u_m3",
     Sequence(9, 1)},
    {"Vec4",
     [](ShaderProgram& p) {
       p.SetUniform("u_v4", std::array<float, 4>{1, 2, 3, 4});
     },
     "u_v4",
     Sequence(4, 1)},
    {"Vec3",
     [](ShaderProgram& p) {
       p.SetUniform("u_v3", std::array<float, 3>{5, 6, 7});
     },
     "u_v3",
     Sequence(3, 5)},
    {"Float", [](ShaderProgram& p) { p.SetUniform("u_f", 2.5f); }, "u_f", {2.5f}},
    {"Int", [](ShaderProgram& p) { p.SetUniform("u_i", 7); }, "u_i", {7.0f}, true},
    {"Bool", [](ShaderProgram& p) { p.SetUniform("u_i", true); }, "u_i", {1.0f}, true},
    {"MatrixArrayLastElement",
     [](ShaderProgram& p) {
       // Reading the last of three matrices, 200 to 215, shows that the upload did not stop after
       // the first.
       p.SetUniform("u_bones", std::vector<Mat4f>{Mat4From(0), Mat4From(100), Mat4From(200)});
     },
     "u_bones[2]",
     Sequence(16, 200)},
    {"MatrixArrayFromAnElement",
     [](ShaderProgram& p) {
       // Starting at element 1, the two matrices land in elements 1 and 2, so element 2 must hold
       // 400 to 415.
       p.SetUniform("u_bones[1]", std::vector<Mat4f>{Mat4From(300), Mat4From(400)});
     },
     "u_bones[2]",
     Sequence(16, 400)},
};

INSTANTIATE_TEST_SUITE_P(Setters,
                         ShaderUniformTest,
                         ::testing::ValuesIn(kUniformCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
