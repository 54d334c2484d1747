// The application's answer to a failed ImGui assertion: one warning line in the log per
// assertion site, however many frames repeat it.
//
// Thread safety: the handler may fire on any thread; the set of sites already logged is locked.
#pragma once

namespace quorvel {

// Makes failed ImGui assertions write "[imgui] assertion failed: <expression> (<file>:<line>)"
// to the log, once per site from then on (installing it again starts afresh).
void InstallImGuiAssertLog();

}  // namespace quorvel
