// An owning OpenGL buffer name used as GL_ARRAY_BUFFER. GUI thread only, with the context
// current from construction to destruction.
#pragma once

namespace quorvel {

class VertexBuffer {
 public:
  VertexBuffer();
  ~VertexBuffer();
  VertexBuffer(const VertexBuffer&) = delete;
  VertexBuffer& operator=(const VertexBuffer&) = delete;

  void Bind() const;

  unsigned int name() const { return name_; }

 private:
  unsigned int name_ = 0;
};

}  // namespace quorvel
