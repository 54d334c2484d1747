// An owning OpenGL buffer name used as GL_ELEMENT_ARRAY_BUFFER, with the number of indices it
// holds. GUI thread only, with the context current from construction to destruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

class IndexBuffer {
 public:
  IndexBuffer();
  ~IndexBuffer();
  IndexBuffer(const IndexBuffer&) = delete;
  IndexBuffer& operator=(const IndexBuffer&) = delete;

  // Binds the buffer as GL_ELEMENT_ARRAY_BUFFER (into the vertex array that is bound, which
  // keeps it), uploads `count` unsigned 32-bit indices with `usage` (a GL buffer usage such as
  // GL_STATIC_DRAW) and stores the count.
  void Upload(const std::uint32_t* indices, std::size_t count, unsigned int usage);

  unsigned int name() const { return name_; }
  std::size_t count() const { return count_; }

 private:
  unsigned int name_ = 0;
  std::size_t count_ = 0;
};

}  // namespace quorvel
