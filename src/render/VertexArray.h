// An owning OpenGL vertex array name. GUI thread only, with the context current from
// construction to destruction.
#pragma once

namespace quorvel {

class VertexArray {
 public:
  VertexArray();
  ~VertexArray();
  VertexArray(const VertexArray&) = delete;
  VertexArray& operator=(const VertexArray&) = delete;

  void Bind() const;
  static void Unbind();

  // 0 once destroyed.
  unsigned int name() const { return name_; }

 private:
  unsigned int name_ = 0;
};

}  // namespace quorvel
