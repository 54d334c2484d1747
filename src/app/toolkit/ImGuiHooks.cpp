// Built into the Dear ImGui library (see cmake/ThirdParty.cmake), never into a project library:
// ImGui's own objects call these functions, and a static library linked after ImGui could not
// supply them.
#include "app/toolkit/ImGuiHooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace quorvel {
namespace {

void WriteAssertToStderr(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "[imgui] assertion failed: %s (%s:%d)\n", expression, file, line);
}

std::atomic<ImGuiAssertHandler> g_assert_handler{&WriteAssertToStderr};

ImGuiItemObserver* ObserverOf(ImGuiContext* context) {
  return context != nullptr ? static_cast<ImGuiItemObserver*>(context->TestEngine) : nullptr;
}

}  // namespace

void ReportImGuiAssert(const char* expression, const char* file, int line) {
  g_assert_handler.load()(expression, file, line);
}

ImGuiAssertHandler SetImGuiAssertHandler(ImGuiAssertHandler handler) {
  return g_assert_handler.exchange(handler != nullptr ? handler : &WriteAssertToStderr);
}

void SetImGuiItemObserver(ImGuiContext* context, ImGuiItemObserver* observer) {
  context->TestEngine = observer;
  context->TestEngineHookItems = observer != nullptr;
}

}  // namespace quorvel

// The four hook functions that ImGui declares for a test engine; ours forward to the context's
// observer.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx,
                                 ImGuiID id,
                                 const ImRect& bb,
                                 const ImGuiLastItemData* item_data) {
  if (quorvel::ImGuiItemObserver* observer = quorvel::ObserverOf(ctx)) {
    observer->OnItemAdd(id, bb, item_data);
  }
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx,
                                  ImGuiID id,
                                  const char* label,
                                  ImGuiItemStatusFlags flags) {
  if (quorvel::ImGuiItemObserver* observer = quorvel::ObserverOf(ctx)) {
    observer->OnItemInfo(id, label, flags);
  }
}

// ImGui's debug log can be routed here; drawn text reaches the tests through ImGui's logging to
// a buffer instead, so these lines are not kept.
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
  const quorvel::ImGuiItemObserver* observer = quorvel::ObserverOf(ctx);
  return observer != nullptr ? observer->ItemLabel(id) : nullptr;
}
