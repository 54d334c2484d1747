// Sets one OpenGL capability (GL_BLEND, GL_DEPTH_TEST, ...) for the life of the object and
// puts back the state it found. Renderers that need blending or no depth test for one draw use
// it, so that the state later renderers rely on (blending on from start-up, translucent bones)
// survives their draw.
//
// GUI thread only, with the context current; a short-lived local of one draw.
#pragma once

namespace quorvel {

class ScopedGlCapability {
 public:
  ScopedGlCapability(unsigned int capability, bool enabled);
  ~ScopedGlCapability();
  ScopedGlCapability(const ScopedGlCapability&) = delete;
  ScopedGlCapability& operator=(const ScopedGlCapability&) = delete;

 private:
  unsigned int capability_;
  bool was_enabled_;
};

}  // namespace quorvel
