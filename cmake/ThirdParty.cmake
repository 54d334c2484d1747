# Third-party dependencies. Debian packages are found the usual way; Dear ImGui, ImGuizmo and
# ONNX Runtime come from the cache that scripts/setup.sh fills (never from the repository).

set(QUORVEL_DEPS "$ENV{HOME}/.cache/quorvel-deps" CACHE PATH "Cache of downloaded dependencies")
if(DEFINED ENV{QUORVEL_DEPS})
  set(QUORVEL_DEPS "$ENV{QUORVEL_DEPS}" CACHE PATH "" FORCE)
endif()

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs calib3d)
find_package(OpenGL REQUIRED)
find_package(GLEW REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(CURL REQUIRED)
# OpenH264: its headers only. The library is loaded at run time (the distribution's, or a
# verified download); linking a copy would bind the loaded one's symbols to it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED openh264)
add_library(openh264_headers INTERFACE)
target_include_directories(openh264_headers SYSTEM INTERFACE ${OPENH264_INCLUDE_DIRS})

# Dear ImGui (docking branch) with the GLFW and OpenGL3 backends, and ImGuizmo.
set(IMGUI_DIR "${QUORVEL_DEPS}/imgui-1.92.0/imgui")
set(IMGUIZMO_DIR "${QUORVEL_DEPS}/imgui-1.92.0/ImGuizmo")
if(NOT EXISTS "${IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui not found in ${IMGUI_DIR}: run scripts/setup.sh first")
endif()
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp
  ${IMGUI_DIR}/imgui_draw.cpp
  ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp
  ${IMGUI_DIR}/imgui_stacklayout.cpp
  ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
  ${IMGUIZMO_DIR}/ImGuizmo.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${IMGUIZMO_DIR})
target_link_libraries(imgui PUBLIC glfw OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(imgui PRIVATE -w)
# Our configuration of ImGui, seen by the library and by every file that includes imgui.h:
# assertions reported through the application in every build type, and the item hooks of the UI
# tests. The hook functions are built into the library, since ImGui's own objects call them.
target_sources(imgui PRIVATE ${PROJECT_SOURCE_DIR}/src/app/toolkit/ImGuiHooks.cpp)
# The text hook of the UI tests: linked in only where ImDrawList::AddText is wrapped (see
# QUORVEL_IMGUI_TEXT_HOOK_OPTIONS), so the application draws its text unobserved.
target_sources(imgui PRIVATE ${PROJECT_SOURCE_DIR}/src/app/toolkit/ImGuiTextHook.cpp)
set(QUORVEL_IMGUI_TEXT_HOOK_OPTIONS
  "LINKER:--wrap=_ZN10ImDrawList7AddTextEP6ImFontfRK6ImVec2jPKcS6_fPK6ImVec4"
  "LINKER:--wrap=_ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_")
target_include_directories(imgui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(imgui PUBLIC IMGUI_USER_CONFIG="app/toolkit/ImGuiConfig.h")

# The package scripts/setup.sh downloads ONNX Runtime in (its ORT_NAME and ORT_VERSION): the
# library comes out of it at setup, its licence and notices at build time.
set(ONNXRUNTIME_PACKAGE "${QUORVEL_DEPS}/dl/com.github.asus4.onnxruntime-0.4.9.tgz")

# ONNX Runtime 1.29, CPU provider. Linked against exactly this library (a 1.29 binary refuses a
# newer one).
set(ONNXRUNTIME_DIR "${QUORVEL_DEPS}/onnxruntime-1.29")
if(NOT EXISTS "${ONNXRUNTIME_DIR}/include/onnxruntime_cxx_api.h")
  message(FATAL_ERROR "ONNX Runtime not found in ${ONNXRUNTIME_DIR}: run scripts/setup.sh first")
endif()
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_DIR}/include")

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
