/*
 * Creates one buffer name, binds it as the vertex attribute source and deletes it on destruction.
 */
#include "render/VertexBuffer.h"

#include <GL/glew.h>

namespace quorvel {

VertexBuffer::VertexBuffer() { glGenBuffers(1, &name_); }

VertexBuffer::~VertexBuffer() {
  if (name_ != 0) glDeleteBuffers(1, &name_);
  name_ = 0;
}

void VertexBuffer::Bind() const { glBindBuffer(GL_ARRAY_BUFFER, name_); }

}  // namespace quorvel
