/*
 * Builds a linked GL program from vertex and fragment source and uploads uniforms to it by name.
 * Build compiles both stages through CompileStage, links them and keeps the program only on
 * success, returning the failing stage and its log otherwise. The SetUniform overloads share one
 * cache of locations, which Release clears because locations belong to a single program.
 * BuildProgramOrLog wraps Build for callers that need only a yes or no, and lets an installed hook
 * rewrite the sources first.
 */
#include "render/ShaderProgram.h"

#include "core/Log.h"

#include <GL/glew.h>

namespace quorvel {
namespace {

// The info log with the length the driver reports (which counts the terminating zero).
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint object, GetIv get_iv, GetLog get_log) {
  GLint length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return std::string();
  std::string log(static_cast<std::size_t>(length), '\0');
  GLsizei written = 0;
  get_log(object, length, &written, log.data());
  // The driver's written count leaves out the terminating zero, so a reported length of 43 becomes
  // a 42-character log.
  log.resize(static_cast<std::size_t>(written));
  return log;
}

}  // namespace

ShaderProgram::~ShaderProgram() { Release(); }

std::optional<ShaderError> ShaderProgram::Build(std::string_view vertex_source,
                                                std::string_view fragment_source) {
  // Runs before compiling, so a failed build leaves the object empty rather than holding the
  // previous program.
  Release();
  ShaderError error;
  const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertex_source, &error);
  if (vertex == 0) return error;
  const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragment_source, &error);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return error;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Deleting attached shaders only marks them; they go with the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    // Read before the program is deleted, as the log goes with it.
    std::string log = InfoLog(program, glGetProgramiv, glGetProgramInfoLog);
    glDeleteProgram(program);
    return ShaderError{"link", std::move(log)};
  }
  program_ = program;
  return std::nullopt;
}

unsigned int ShaderProgram::CompileStage(unsigned int type,
                                         std::string_view source,
                                         ShaderError* error) {
  const GLuint shader = glCreateShader(type);
  const GLchar* text = source.data();
  // The explicit length matters: a string view need not end in a zero.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  error->stage = type == GL_VERTEX_SHADER ? "vertex" : "fragment";
  error->log = InfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
  glDeleteShader(shader);
  return 0;
}

void ShaderProgram::Release() {
  if (program_ != 0) glDeleteProgram(program_);
  // Zeroing the id makes a second call, such as the destructor's, free of GL calls.
  program_ = 0;
  uniform_locations_.clear();
}

int ShaderProgram::UniformLocation(std::string_view name) {
  if (const auto found = uniform_locations_.find(name); found != uniform_locations_.end()) {
    return found->second;
  }
  // glGetUniformLocation needs a terminated string.
  std::string key(name);
  // A name the program does not use gives -1, which is cached as well; GL ignores uploads to -1.
  const int location = glGetUniformLocation(program_, key.c_str());
  uniform_locations_.emplace(std::move(key), location);
  return location;
}

// glUniform calls act on the program in use, so this one must be current. GL_FALSE means the 16
// floats are taken column by column.
void ShaderProgram::SetUniform(std::string_view name, const Mat4f& value) {
  glUniformMatrix4fv(UniformLocation(name), 1, GL_FALSE, value.data());
}

void ShaderProgram::SetUniform(std::string_view name, const std::array<float, 9>& value) {
  glUniformMatrix3fv(UniformLocation(name), 1, GL_FALSE, value.data());
}

void ShaderProgram::SetUniform(std::string_view name, const std::array<float, 4>& value) {
  glUniform4fv(UniformLocation(name), 1, value.data());
}

void ShaderProgram::SetUniform(std::string_view name, const std::array<float, 3>& value) {
  glUniform3fv(UniformLocation(name), 1, value.data());
}

void ShaderProgram::SetUniform(std::string_view name, float value) {
  glUniform1f(UniformLocation(name), value);
}

void ShaderProgram::SetUniform(std::string_view name, int value) {
  glUniform1i(UniformLocation(name), value);
}

void ShaderProgram::SetUniform(std::string_view name, const std::vector<Mat4f>& values) {
  // The count is in matrices, not floats, and an empty vector sends count 0 with a null pointer
  // because front() needs an element.
  glUniformMatrix4fv(UniformLocation(name),
                     static_cast<GLsizei>(values.size()),
                     GL_FALSE,
                     values.empty() ? nullptr : values.front().data());
}

namespace {

// Created on first use, so it is ready even when called while other static objects are being set
// up.
ShaderSourceHook& SourceHook() {
  static ShaderSourceHook hook;
  return hook;
}

}  // namespace

static bool BuildProgramOrLogUnhooked(ShaderProgram& program,
                                      std::string_view vertex_source,
                                      std::string_view fragment_source,
                                      std::string_view prefix);

bool BuildProgramOrLog(ShaderProgram& program,
                       std::string_view vertex_source,
                       std::string_view fragment_source,
                       std::string_view prefix) {
  if (SourceHook()) {
    std::string vertex(vertex_source);
    std::string fragment(fragment_source);
    // The hook edits copies, since the views are read-only; the strings live until Build has read
    // them.
    SourceHook()(prefix, vertex, fragment);
    return BuildProgramOrLogUnhooked(program, vertex, fragment, prefix);
  }
  return BuildProgramOrLogUnhooked(program, vertex_source, fragment_source, prefix);
}

void SetShaderSourceHookForTesting(ShaderSourceHook hook) { SourceHook() = std::move(hook); }

static bool BuildProgramOrLogUnhooked(ShaderProgram& program,
                                      std::string_view vertex_source,
                                      std::string_view fragment_source,
                                      std::string_view prefix) {
  // Build returns a value only on failure, so a true condition here is the error path.
  if (const auto error = program.Build(vertex_source, fragment_source)) {
    LogLine(kLogError) << prefix << error->stage << ": " << error->log;
    return false;
  }
  return true;
}

}  // namespace quorvel
