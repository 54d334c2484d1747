// Our configuration of Dear ImGui, included by imgui.h itself (IMGUI_USER_CONFIG) in every file
// that uses it, so that the library and its users agree on it.
//
// - A failed ImGui assertion is reported through ReportImGuiAssert in every build type: release
//   builds would otherwise compile ImGui's checks out, and an unbalanced Push/Pop or a misused
//   call would pass unseen. The application logs it; the UI tests fail on it.
// - The item hooks that ImGui calls for every submitted item are enabled, so that the UI tests
//   can see each item's id, label, rectangle and status (see ImGuiHooks.h).
#pragma once

namespace quorvel {
// Called when the expression of an ImGui assertion is false; never aborts.
void ReportImGuiAssert(const char* expression, const char* file, int line);
}  // namespace quorvel

#define IM_ASSERT(_EXPR) \
  ((_EXPR) ? static_cast<void>(0) : ::quorvel::ReportImGuiAssert(#_EXPR, __FILE__, __LINE__))

#define IMGUI_ENABLE_TEST_ENGINE
