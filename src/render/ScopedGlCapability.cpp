/*
 * Reads the capability's state in the initialiser list, before the constructor body changes it, so
 * nested scopes on one capability unwind to the outer state in reverse order.
 */
#include "render/ScopedGlCapability.h"

#include <GL/glew.h>

namespace quorvel {
namespace {

void SetCapability(GLenum capability, bool enabled) {
  if (enabled) {
    glEnable(capability);
  } else {
    glDisable(capability);
  }
}

}  // namespace

ScopedGlCapability::ScopedGlCapability(unsigned int capability, bool enabled)
    : capability_(capability), was_enabled_(glIsEnabled(capability) == GL_TRUE) {
  SetCapability(capability_, enabled);
}

ScopedGlCapability::~ScopedGlCapability() { SetCapability(capability_, was_enabled_); }

}  // namespace quorvel
