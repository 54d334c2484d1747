/*
 * Checks uploaded meshes by what the GPU does with them rather than by their buffers. One group
 * uploads six shared vertices with a given kind and index list, then compares the stored count
 * with a primitives query. A second draws four meshes into one picture, for a golden image and for
 * a comparison between kinds. The last builds a small shader per vertex layout, lets it turn
 * attributes into a colour and reads back one pixel inside the quad and one outside it.
 */
#include "FlatProgram.h"
#include "render/GpuMesh.h"
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;

// Every vertex gets the normal (0, 0, 1); the tests that use this look at counts and positions,
// not shading.
std::vector<LitVertex> LitVertices(const std::vector<std::array<float, 3>>& positions) {
  std::vector<LitVertex> vertices;
  for (const auto& p : positions) vertices.push_back({p, {0, 0, 1}});
  return vertices;
}

// Six vertices of a hexagon-ish fan, so every kind can use them.
const std::vector<std::array<float, 3>> kSix = {{-0.5f, -0.5f, 0},
                                                {0.5f, -0.5f, 0},
                                                {0, 0.5f, 0},
                                                {-0.5f, 0.5f, 0},
                                                {0.5f, 0.5f, 0},
                                                {0, -0.8f, 0}};

// The primitives one draw of the bound mesh produces.
GLuint PrimitivesOf(const GpuMesh& mesh) {
  GLuint query = 0;
  glGenQueries(1, &query);
  // The draw has to sit between begin and end to be counted. GL_PRIMITIVES_GENERATED counts before
  // clipping, so the result does not depend on what lands inside the target.
  glBeginQuery(GL_PRIMITIVES_GENERATED, query);
  mesh.Bind();
  mesh.Draw();
  glEndQuery(GL_PRIMITIVES_GENERATED);
  GLuint primitives = 0;
  // Asking for GL_QUERY_RESULT waits until the GPU has the answer, so the query can be deleted
  // right after.
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
  glDeleteQueries(1, &query);
  VertexArray::Unbind();
  return primitives;
}

// One upload and what it should yield: `count` is the number of indices if there are some and the
// number of vertices otherwise, and `primitives` follows from it by kind.
struct DrawCountCase {
  std::string label;
  int kind;
  std::vector<std::uint32_t> indices;  // empty: not indexed
  // True goes through UploadPositionMesh, which is given no index list, so `indices` stays empty
  // in those rows.
  bool position_mesh = false;
  std::size_t count;
  GLuint primitives;
};

void PrintTo(const DrawCountCase& c, std::ostream* os) { *os << c.label; }

class GpuMeshDrawCountTest : public GlTest, public ::testing::WithParamInterface<DrawCountCase> {};

TEST_P(GpuMeshDrawCountTest, DrawsTheVertexOrIndexCount) {
  const DrawCountCase& c = GetParam();
  OffscreenTarget target;
  target.Bind(8, 8);
  ShaderProgram program;
  ASSERT_TRUE(testing::UseFlatProgram(program));
  auto mesh = MakeGpuMesh();
  if (c.position_mesh) {
    UploadPositionMesh(*mesh, kSix, c.kind);
  } else {
    UploadLitMesh(*mesh, LitVertices(kSix), c.indices, c.kind);
  }
  EXPECT_EQ(mesh->count, c.count);
  EXPECT_EQ(mesh->indexed, !c.indices.empty());
  EXPECT_EQ(PrimitivesOf(*mesh), c.primitives);
  target.Release();
}

// Separate triangles use 3 entries each, so 6 vertices give 2 and 9 indices give 3; separate lines
// use 2, so 6 give 3. Strips share vertices: a line strip of 6 gives 6 - 1 = 5, a triangle strip
// of 6 gives 6 - 2 = 4. Kind 7 has to fall back to separate triangles, 6 / 3 = 2.
const DrawCountCase kDrawCounts[] = {
    {"TrianglesUnindexed", kMeshTriangles, {}, false, 6, 2},
    {"TrianglesIndexed", kMeshTriangles, {0, 1, 2, 2, 3, 0, 4, 5, 1}, false, 9, 3},
    {"LinesUnindexed", kMeshLines, {}, false, 6, 3},
    {"LinesIndexed", kMeshLines, {0, 1, 1, 2}, false, 4, 2},
    {"LineStrip", kMeshLineStrip, {}, false, 6, 5},
    {"TriangleStripIndexed", kMeshTriangleStrip, {0, 1, 2, 3}, false, 4, 2},
    {"UnknownKindDrawsTriangles", 7, {}, false, 6, 2},
    {"PositionMeshTriangleStrip", kMeshTriangleStrip, {}, true, 6, 4},
    {"PositionMeshLines", kMeshLines, {}, true, 6, 3},
};

INSTANTIATE_TEST_SUITE_P(Kinds,
                         GpuMeshDrawCountTest,
                         ::testing::ValuesIn(kDrawCounts),
                         testing::CaseLabel());

// Two quads and two crossing lines: every kind of mesh, in flat colours with 4x multisampled
// edges, on a dark background.
testing::RgbImage RenderKinds(int triangle_kind) {
  OffscreenTarget target;
  target.Bind(320, 180);
  glClearColor(0.1f, 0.12f, 0.15f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ShaderProgram program;
  EXPECT_TRUE(testing::UseFlatProgram(program));

  // `triangle_kind` reaches this mesh alone; the other three have fixed kinds, so two renders can
  // differ only through it.
  auto triangles = MakeGpuMesh();
  UploadLitMesh(*triangles,
                LitVertices({{-0.9f, -0.8f, 0.2f},
                             {-0.1f, -0.8f, 0.2f},
                             {-0.5f, 0.7f, 0.2f},
                             {-0.3f, -0.2f, 0.5f},
                             {0.4f, 0.1f, -0.5f},
                             {-0.6f, 0.6f, 0.5f}}),
                {},
                triangle_kind);
  auto strip = MakeGpuMesh();
  UploadPositionMesh(*strip,
                     std::vector<std::array<float, 3>>{
                         {0.1f, -0.9f, 0}, {0.8f, -0.7f, 0}, {0.2f, 0.3f, 0}, {0.9f, 0.2f, 0}},
                     kMeshTriangleStrip);
  auto lines = MakeGpuMesh();
  // The indices pair up as 0-1 and 2-3, which gives the two diagonals of the target.
  UploadLitMesh(*lines,
                LitVertices({{-1, -1, -0.9f}, {1, 1, -0.9f}, {-1, 1, -0.9f}, {1, -1, -0.9f}}),
                std::vector<std::uint32_t>{0, 1, 2, 3},
                kMeshLines);
  auto line_strip = MakeGpuMesh();
  UploadPositionMesh(
      *line_strip,
      std::vector<std::array<float, 3>>{{-0.95f, 0.9f, 0}, {0, 0.6f, 0}, {0.95f, 0.9f, 0}},
      kMeshLineStrip);

  // Holds plain pointers, so the mesh handles above must stay alive until the loop has drawn them.
  const std::array<std::pair<GpuMesh*, std::array<float, 4>>, 4> draws = {{
      {triangles.get(), {0.8f, 0.3f, 0.2f, 1}},
      {strip.get(), {0.2f, 0.7f, 0.4f, 1}},
      {lines.get(), {1, 1, 0.3f, 1}},
      {line_strip.get(), {0.5f, 0.6f, 1, 1}},
  }};
  for (const auto& [mesh, colour] : draws) {
    program.SetUniform("u_color", colour);
    mesh->Bind();
    mesh->Draw();
  }
  VertexArray::Unbind();
  // The multisampled edges are resolved into single pixels before the read, and the target is
  // released after it.
  target.Resolve();
  testing::RgbImage image{320, 180, target.ReadRgb()};
  target.Release();
  return image;
}

class GpuMeshTest : public GlTest {};

TEST_F(GpuMeshTest, EveryKindRendersAsApproved) {
  EXPECT_TRUE(testing::MatchesGolden("gpu_mesh_kinds", RenderKinds(kMeshTriangles)));
}

TEST_F(GpuMeshTest, AnUnknownKindRendersExactlyLikeTriangles) {
  const testing::RgbImage triangles = RenderKinds(kMeshTriangles);
  const testing::RgbImage unknown = RenderKinds(7);
  EXPECT_EQ(triangles.pixels, unknown.pixels);
  // The triangles are there at all: the middle of the first one has their colour.
  const std::size_t at = (100u * 320u + 80u) * 3u;
  // Row 100, column 80 of an image 320 pixels wide, three bytes a pixel: byte (100 * 320 + 80) * 3
  // = 96240 is the red channel, and 0.8 * 255 = 204. Without this check two equally empty pictures
  // would pass.
  EXPECT_EQ(unknown.pixels[at], 204);
}

// Each vertex layout feeds its attributes at the right offsets: a quad over the left half of
// the target whose shader turns attributes into the colour (51, 102, 153).
struct LayoutCase {
  std::string label;
  // Has to write vColour, the one input of the shared fragment shader.
  std::string vertex_shader;
  // Uploads the quad into a new mesh (or sets up its own buffers) and draws it.
  std::function<void()> draw;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

// Clip-space corners, counter-clockwise, from the left edge at x = -1 to the middle at x = 0, over
// the full height.
constexpr std::array<std::array<float, 3>, 4> kLeftHalf = {{
    {-1, -1, 0},
    {0, -1, 0},
    {0, 1, 0},
    {-1, 1, 0},
}};
const std::vector<std::uint32_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

constexpr const char* kColourFragment = R"(#version 330 core
in vec4 vColour;
out vec4 fragColor;
void main() { fragColor = vColour; }
)";

// Each row has to produce the colour (0.2, 0.4, 0.6), which times 255 is (51, 102, 153).
const LayoutCase kLayouts[] = {
    {"Position",
     R"(#version 330 core
layout(location = 0) in vec3 aPos;
out vec4 vColour;
void main() { gl_Position = vec4(aPos, 1.0); vColour = vec4(0.2, 0.4, 0.6, 1.0); }
)",
     [] {
       auto mesh = MakeGpuMesh();
       // This upload gets no indices, so the two triangles are written out as six vertices.
       const std::vector<std::array<float, 3>> positions = {
           kLeftHalf[0], kLeftHalf[1], kLeftHalf[2], kLeftHalf[2], kLeftHalf[3], kLeftHalf[0]};
       UploadPositionMesh(*mesh, positions, kMeshTriangles);
       mesh->Bind();
       mesh->Draw();
     }},
    {"Lit",
     R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
out vec4 vColour;
void main() { gl_Position = vec4(aPos, 1.0); vColour = vec4(aNormal, 1.0); }
)",
     [] {
       auto mesh = MakeGpuMesh();
       std::vector<LitVertex> vertices;
       // The normal carries the colour, so a wrong normal offset shows up as a wrong pixel.
       for (const auto& p : kLeftHalf) vertices.push_back({p, {0.2f, 0.4f, 0.6f}});
       UploadLitMesh(*mesh, vertices, kQuadIndices, kMeshTriangles);
       mesh->Bind();
       mesh->Draw();
     }},
    {"Skinned",
     R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in ivec4 aBoneIndices;
layout(location = 3) in vec4 aBoneWeights;
layout(location = 4) in float aFront;
out vec4 vColour;
void main() {
  gl_Position = vec4(aPos, 1.0);
  bool normal_ok = aNormal == vec3(0.0, 0.0, -1.0);
  bool indices_ok = aBoneIndices == ivec4(3, 51, -7, 65536);
  vColour = (normal_ok && indices_ok) ? vec4(float(aBoneIndices.y) / 255.0, aBoneWeights.w, aFront, 1.0)
                                      : vec4(1.0, 0.0, 1.0, 1.0);
}
)",
     [] {
       auto mesh = MakeGpuMesh();
       std::vector<SkinnedVertex> vertices;
       for (const auto& p : kLeftHalf) {
         // Red comes from the second bone index, 51 / 255 = 0.2, green from the fourth weight,
         // 0.4, and blue from the last value, 0.6. The shader compares normal and indices exactly
         // and paints magenta on a mismatch; -7 would not survive an unsigned type, nor 65536 a
         // 16-bit one.
         vertices.push_back({p, {0, 0, -1}, {3, 51, -7, 65536}, {0.1f, 0.2f, 0.3f, 0.4f}, 0.6f});
       }
       UploadSkinnedMesh(*mesh, vertices, kQuadIndices);
       mesh->Bind();
       mesh->DrawIndexedTriangles();
     }},
    {"Line",
     R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
out vec4 vColour;
void main() { gl_Position = vec4(aPos, 1.0); vColour = aColor; }
)",
     [] {
       // The line batches stream their vertices into buffers of their own.
       VertexArray vertex_array;
       VertexBuffer vertex_buffer;
       std::vector<LineVertex> vertices;
       for (std::uint32_t i : kQuadIndices) {
         vertices.push_back({kLeftHalf[i], {0.2f, 0.4f, 0.6f, 1.0f}});
       }
       // Attribute pointers are recorded in the bound vertex array and refer to the bound
       // GL_ARRAY_BUFFER, so both are bound before ApplyLineVertexLayout.
       vertex_array.Bind();
       vertex_buffer.Bind();
       glBufferData(GL_ARRAY_BUFFER,
                    static_cast<GLsizeiptr>(vertices.size() * sizeof(LineVertex)),
                    vertices.data(),
                    GL_STREAM_DRAW);
       ApplyLineVertexLayout();
       glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
       VertexArray::Unbind();
     }},
};

class GpuMeshLayoutTest : public GlTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(GpuMeshLayoutTest, FeedsEveryAttribute) {
  const LayoutCase& c = GetParam();
  OffscreenTarget target;
  target.Bind(8, 4);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ShaderProgram program;
  const auto error = program.Build(c.vertex_shader, kColourFragment);
  ASSERT_FALSE(error.has_value()) << error->stage << ": " << error->log;
  // The draw functions put no program in use themselves, so the one under test has to be current
  // before they run.
  glUseProgram(program.program());
  c.draw();
  glUseProgram(0);
  target.Resolve();
  const std::vector<std::uint8_t> rgb = target.ReadRgb();
  target.Release();
  const auto pixel = [&rgb](int x, int y) {
    // Rows are 8 pixels wide with 3 bytes a pixel, so pixel (1, 2) starts at byte (2 * 8 + 1) * 3
    // = 51.
    const std::size_t at = static_cast<std::size_t>((y * 8 + x) * 3);
    return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
  };
  // Columns 0 to 3 form the left half: column 1 must have the quad's colour and column 6 the black
  // of the clear, so misplaced positions fail as well.
  EXPECT_EQ(pixel(1, 2), (std::vector<int>{51, 102, 153}));
  EXPECT_EQ(pixel(6, 2), (std::vector<int>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Layouts,
                         GpuMeshLayoutTest,
                         ::testing::ValuesIn(kLayouts),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
