/*
 * Creates, binds and deletes one vertex array; binding name 0 in Unbind leaves no vertex array
 * bound.
 */
#include "render/VertexArray.h"

#include <GL/glew.h>

namespace quorvel {

VertexArray::VertexArray() { glGenVertexArrays(1, &name_); }

VertexArray::~VertexArray() {
  if (name_ != 0) glDeleteVertexArrays(1, &name_);
  name_ = 0;
}

void VertexArray::Bind() const { glBindVertexArray(name_); }

void VertexArray::Unbind() { glBindVertexArray(0); }

}  // namespace quorvel
