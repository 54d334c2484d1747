/*
 * Supplies the message as a string literal, so what() allocates nothing.
 */
#include "core/OfflineCancelled.h"

namespace quorvel {

const char* OfflineCancelled::what() const noexcept { return "offline processing cancelled"; }

}  // namespace quorvel
