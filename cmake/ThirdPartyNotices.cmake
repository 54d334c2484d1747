# Writes THIRD-PARTY-NOTICES.txt: the licence of every library and font the application ships,
# each taken whole from the package's own licence file. Run as a script at build time:
#   cmake -DORT_PACKAGE=<ONNX Runtime package> -DIMGUI_DIR=<Dear ImGui> -DIMGUIZMO_DIR=<ImGuizmo>
#         -DFONTS_DIR=<UI fonts> -DOUTPUT=<file> -P ThirdPartyNotices.cmake
# The folders are the ones the build takes these from (cmake/ThirdParty.cmake,
# src/app/toolkit/CMakeLists.txt). A licence file that cannot be found stops the build: shipping
# a library without its notice is not an option.

foreach(variable ORT_PACKAGE IMGUI_DIR IMGUIZMO_DIR FONTS_DIR OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "ThirdPartyNotices.cmake needs ${variable}")
  endif()
endforeach()

# ONNX Runtime's licence and notices travel in its package, not beside the library we unpack.
get_filename_component(work "${OUTPUT}.parts" ABSOLUTE)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
if(EXISTS "${ORT_PACKAGE}")
  file(ARCHIVE_EXTRACT INPUT "${ORT_PACKAGE}" DESTINATION "${work}"
       PATTERNS package/LICENSE package/ThirdPartyNotices.txt)
endif()

set(doc /usr/share/doc)
# name | what it is in the application | licence file
set(entries
  "Dear ImGui 1.92|the user interface|${IMGUI_DIR}/LICENSE.txt"
  "ImGuizmo|the transform gizmo|${IMGUIZMO_DIR}/LICENSE"
  "ONNX Runtime 1.29|the keypoint networks|${work}/package/LICENSE"
  "ONNX Runtime 1.29: third-party notices|the keypoint networks|${work}/package/ThirdPartyNotices.txt"
  "GLFW 3.3|the window|${doc}/libglfw3/copyright"
  "GLEW 2.2|OpenGL entry points|${doc}/libglew2.2/copyright"
  "OpenCV 4.6|images, cameras and calibration|${doc}/libopencv-core406/copyright"
  "Eigen 3.4|linear algebra|${doc}/libeigen3-dev/copyright"
  "JSON for Modern C++ 3.11|settings and project files|${doc}/nlohmann-json3-dev/copyright"
  "spdlog 1.10|the log|${doc}/libspdlog1.10/copyright"
  "{fmt} 9|text formatting|${doc}/libfmt9/copyright"
  "zlib|compressed FBX arrays|${doc}/zlib1g/copyright"
  "bzip2|the video codec download|${doc}/libbz2-1.0/copyright"
  "libcurl|the video codec download|${doc}/libcurl4/copyright"
  "Wanted Sans|user interface font|${FONTS_DIR}/LICENSE-WantedSans.txt"
  "Manrope|user interface font|${FONTS_DIR}/LICENSE-Manrope.txt"
  "Noto Sans CJK JP|user interface font (Japanese)|${FONTS_DIR}/LICENSE-NotoSansCJK.txt"
  "Font Awesome Free 6.7.2|icons (font under the SIL OFL 1.1, icons under CC BY 4.0)|${FONTS_DIR}/LICENSE-FontAwesomeFree.txt")

set(text "Quorvel ships the software and fonts below. Each one's licence follows in full, as its\n")
string(APPEND text "package gives it.\n")
foreach(entry ${entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 use)
  list(GET fields 2 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "licence of ${name} not found: ${file} (run scripts/setup.sh)")
  endif()
  file(READ "${file}" licence)
  string(APPEND text "\n\n==============================================================================\n")
  string(APPEND text "${name} (${use})\n")
  string(APPEND text "==============================================================================\n\n")
  string(APPEND text "${licence}")
endforeach()

# Written beside and renamed over, so that a failed run never leaves half a file.
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
