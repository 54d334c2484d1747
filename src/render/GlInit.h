// Loading of the OpenGL entry points and the pipeline state that every scene renderer assumes.
#pragma once

namespace quorvel {

// Loads the OpenGL entry points for the current context through GLEW and, on success, sets
// the shared pipeline state: depth test with GL_LESS, blending with source alpha and one
// minus source alpha, no face culling, multisampling on.
//
// Returns false after logging "[GL] GLEW init failed: <reason>" when the entry points cannot
// be loaded (for example with no context current): nothing may call OpenGL then. GLEW 2.2
// answers "no GLX display" under some window systems although it loaded the core entry points;
// that answer is accepted when the context reports a version and the shader entry points are
// there.
//
// GUI thread only, with the context current.
bool InitGlew();

}  // namespace quorvel
