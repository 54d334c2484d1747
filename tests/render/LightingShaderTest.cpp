/*
 * Checks the lighting code shared by shaders in two steps: how the source text is put together,
 * and which uniform values arrive in a linked program. The fixture builds a real program around
 * the shared source, a test fills a SceneFrame and uploads it, and the values are read back from
 * GL instead of being taken from the frame. The shadow cases also look at the texture units that
 * the upload leaves behind.
 */
#include "render/LightingShader.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace quorvel {
namespace {

using testing::GlTest;

// Carries its own version line, while kBody has none because LightingShaderChunk puts one in
// front; GLSL wants it before other code.
constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
out vec3 vWorldPos;
void main() {
  vWorldPos = aPos;
  gl_Position = vec4(aPos, 1.0);
}
)";

// Uses every lighting uniform, so that the driver keeps them all.
constexpr const char* kBody = R"(
in vec3 vWorldPos;
out vec4 fragColor;
void main() {
  vec3 n = normalize(vec3(vWorldPos.xy, 1.0));
  fragColor = vec4(ToSrgb(Shade(vec3(0.5), n, vWorldPos)), 1.0);
}
)";

TEST(LightingShaderChunkTest, IsTheVersionLineTheSharedSourceAndTheBody) {
  const std::string source = LightingShaderChunk("void main() {}\n");
  // rfind with position 0 can match at the very start alone, so this is a starts-with check.
  EXPECT_EQ(source.rfind("#version 330 core\n", 0), 0u);
  EXPECT_TRUE(source.ends_with("\nvoid main() {}\n"));
  EXPECT_NE(source.find("vec3 Shade(vec3 albedo, vec3 n, vec3 worldPos)"), std::string::npos);
}

class SetLightingUniformsTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto error = program_.Build(kVertex, LightingShaderChunk(kBody));
    ASSERT_FALSE(error) << error->stage << ": " << error->log;
    glUseProgram(program_.program());
  }

  void TearDown() override {
    // 0 means that no texture was made. The GL objects go before the base class takes down its
    // part.
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    program_.Release();
    GlTest::TearDown();
  }

  std::array<float, 3> Vec3Uniform(const std::string& name) {
    std::array<float, 3> value{};
    glGetUniformfv(program_.program(), program_.UniformLocation(name), value.data());
    return value;
  }
  float FloatUniform(const std::string& name) {
    float value = 0;
    glGetUniformfv(program_.program(), program_.UniformLocation(name), &value);
    return value;
  }
  int IntUniform(const std::string& name) {
    int value = 0;
    glGetUniformiv(program_.program(), program_.UniformLocation(name), &value);
    return value;
  }
  unsigned int MakeTexture() {
    glGenTextures(1, &texture_);
    // A name from glGenTextures becomes a texture on its first bind; unbinding again leaves the
    // unit empty for the test. Call this once per test, since `texture_` holds a single name to
    // delete.
    glBindTexture(GL_TEXTURE_2D, texture_);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture_;
  }

  ShaderProgram program_;
  unsigned int texture_ = 0;
};

// Compares each of the three components with an absolute tolerance, which leaves room for rounding
// in the normalised directions.
MATCHER_P(IsNear3, expected, "") {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(arg[i] - expected[i]) > 1e-6f) return false;
  }
  return true;
}

TEST_F(SetLightingUniformsTest, UploadsTheLightsWithUnitDirections) {
  SceneFrame frame;
  frame.eye = {1.0f, -2.0f, 3.0f};
  // Length 5, so the unit vector is (0, 0.6, 0.8); the fill direction of length 2 becomes (-1, 0,
  // 0).
  frame.lighting.key_direction = {0.0f, 3.0f, 4.0f};
  frame.lighting.fill_direction = {-2.0f, 0.0f, 0.0f};
  frame.lighting.specular = 0.5f;
  frame.lighting.point_count = 3;
  // Uses index 1 rather than 0, so that an upload reaching just the first array element fails.
  frame.lighting.point_lights[1] = {{4.0f, 5.0f, 6.0f}, {0.5f, 0.25f, 2.0f}, 7.5f};
  frame.lighting.point_lights[2].range = 0.0f;
  SetLightingUniforms(program_, frame, true);

  EXPECT_THAT(Vec3Uniform("u_cameraPos"), IsNear3(frame.eye));
  EXPECT_THAT(Vec3Uniform("u_keyDir"), IsNear3(std::array<float, 3>{0.0f, 0.6f, 0.8f}));
  EXPECT_THAT(Vec3Uniform("u_keyColor"), IsNear3(frame.lighting.key_colour));
  EXPECT_THAT(Vec3Uniform("u_fillDir"), IsNear3(std::array<float, 3>{-1.0f, 0.0f, 0.0f}));
  EXPECT_THAT(Vec3Uniform("u_skyAmbient"), IsNear3(frame.lighting.sky_ambient));
  EXPECT_THAT(Vec3Uniform("u_groundAmbient"), IsNear3(frame.lighting.ground_ambient));
  EXPECT_FLOAT_EQ(FloatUniform("u_specular"), 0.5f);
  EXPECT_FLOAT_EQ(FloatUniform("u_shininess"), 40.0f);
  EXPECT_FLOAT_EQ(FloatUniform("u_rim"), 0.12f);
  EXPECT_EQ(IntUniform("u_pointCount"), 3);
  EXPECT_THAT(Vec3Uniform("u_pointPos[1]"), IsNear3(std::array<float, 3>{4.0f, 5.0f, 6.0f}));
  EXPECT_THAT(Vec3Uniform("u_pointColor[1]"), IsNear3(std::array<float, 3>{0.5f, 0.25f, 2.0f}));
  EXPECT_FLOAT_EQ(FloatUniform("u_pointRange[1]"), 7.5f);
  // A range of 0 would divide by zero in the fall-off.
  EXPECT_FLOAT_EQ(FloatUniform("u_pointRange[2]"), 0.001f);
  // The sampler holds a texture unit number, the same unit 3 that the shadow cases inspect.
  EXPECT_EQ(IntUniform("u_shadowMap"), 3);
}

TEST_F(SetLightingUniformsTest, NoMoreThanEightPointLightsReachTheShader) {
  SceneFrame frame;
  frame.lighting.point_count = 9;
  SetLightingUniforms(program_, frame, false);
  EXPECT_EQ(IntUniform("u_pointCount"), 8);
}

struct ShadowCase {
  std::string label;
  bool receive;
  bool texture;
  int shadows;
};

void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.label; }

class ShadowSwitchTest : public SetLightingUniformsTest,
                         public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(ShadowSwitchTest, ShadowsOnlyWithBothATextureAndReceiving) {
  const ShadowCase& c = GetParam();
  SceneFrame frame;
  // The texture needs no image, as nothing is drawn; the test looks at its name and binding.
  frame.shadow_texture = c.texture ? MakeTexture() : 0;
  SetLightingUniforms(program_, frame, c.receive);
  EXPECT_EQ(IntUniform("u_shadows"), c.shadows);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // The upload must leave unit 0 active, or a later glBindTexture would land on the shadow unit.
  EXPECT_EQ(active, GL_TEXTURE0);
  // GL_TEXTURE_BINDING_2D reports the active unit, so unit 3 is selected for the question and unit
  // 0 put back. Without shadows it must be empty, even when the frame has a texture.
  glActiveTexture(GL_TEXTURE3);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(static_cast<unsigned int>(bound), c.shadows == 1 ? frame.shadow_texture : 0u);
}

// All four combinations of the two switches; the shadow flag is 1 in the first alone.
const ShadowCase kShadowCases[] = {
    {"ReceivingWithTexture", true, true, 1},
    {"ReceivingWithoutTexture", true, false, 0},
    {"NotReceivingWithTexture", false, true, 0},
    {"NeitherReceivingNorTexture", false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Frames,
                         ShadowSwitchTest,
                         ::testing::ValuesIn(kShadowCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
