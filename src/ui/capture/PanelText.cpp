#include "ui/capture/PanelText.h"

#include "app/toolkit/Translation.h"

namespace quorvel {

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

}  // namespace quorvel
