/*
 * Ties one buffer name to the object's lifetime; each upload replaces the whole contents and the
 * count that draws rely on.
 */
#include "render/IndexBuffer.h"

#include <GL/glew.h>

namespace quorvel {

IndexBuffer::IndexBuffer() { glGenBuffers(1, &name_); }

IndexBuffer::~IndexBuffer() {
  if (name_ != 0) glDeleteBuffers(1, &name_);
  name_ = 0;
  count_ = 0;
}

void IndexBuffer::Upload(const std::uint32_t* indices, std::size_t count, unsigned int usage) {
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name_);
  // The size is in bytes: 6 indices take 24.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(count * sizeof(std::uint32_t)),
               indices,
               usage);
  count_ = count;
}

}  // namespace quorvel
