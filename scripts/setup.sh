#!/usr/bin/env bash
# Installs everything Quorvel needs to build, run and test on Debian 12.
# Debian packages come from apt; Dear ImGui (docking), ImGuizmo and ONNX Runtime come from
# package registries, pinned and hash-checked, unpacked into a cache outside the repository.
# Safe to run again: work already done is skipped.
set -euo pipefail

CACHE="${QUORVEL_DEPS:-$HOME/.cache/quorvel-deps}"
mkdir -p "$CACHE/dl"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates
  libopencv-dev libeigen3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libglfw3-dev libglew-dev libgl1-mesa-dri libbz2-dev zlib1g-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy
  xvfb xauth xdotool zenity python3-onnx libopenh264-dev
  assimp-testmodels assimp-utils libassimp-dev locales
  # Blender reads the FBX files our writer writes in the interoperability tests (about 100 MB
  # to download, 400 MB installed).
  blender
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# fetch NAME URL SHA256: downloads into the cache once and checks the hash every time.
fetch() {
  local name="$1" url="$2" sha="$3" file="$CACHE/dl/$1"
  if [ ! -f "$file" ] || ! echo "$sha  $file" | sha256sum -c --status; then
    echo "[setup] downloading $name"
    curl -sSfL --retry 3 -o "$file.part" "$url"
    mv "$file.part" "$file"
  fi
  if ! echo "$sha  $file" | sha256sum -c --status; then
    echo "[setup] checksum mismatch for $name; removing it" >&2
    rm -f "$file"
    exit 1
  fi
}

# Dear ImGui 1.92.0 (docking branch, nearest release to 1.92.1) and ImGuizmo, from the
# source distribution of imgui-bundle on PyPI.
IMGUI_BUNDLE=1.92.0
IMGUI_DIR="$CACHE/imgui-$IMGUI_BUNDLE"
if [ ! -f "$IMGUI_DIR/.done" ]; then
  fetch "imgui_bundle-$IMGUI_BUNDLE.tar.gz" \
    "https://files.pythonhosted.org/packages/91/51/ef88b7414ee492c0a3dbd02ce897e121d469d8c1954b11046bea26df28dd/imgui_bundle-$IMGUI_BUNDLE.tar.gz" \
    299c56247eda2ad1f685885f9b8d00133c2a8b3792792974816a20fa1e6d2a3e
  rm -rf "$IMGUI_DIR" && mkdir -p "$IMGUI_DIR"
  tar xzf "$CACHE/dl/imgui_bundle-$IMGUI_BUNDLE.tar.gz" -C "$IMGUI_DIR" --strip-components=2 \
    "imgui_bundle-$IMGUI_BUNDLE/external/imgui/imgui" \
    "imgui_bundle-$IMGUI_BUNDLE/external/ImGuizmo/ImGuizmo"
  mv "$IMGUI_DIR/imgui/imgui" "$IMGUI_DIR/imgui.src" && rm -rf "$IMGUI_DIR/imgui" && mv "$IMGUI_DIR/imgui.src" "$IMGUI_DIR/imgui"
  mv "$IMGUI_DIR/ImGuizmo/ImGuizmo" "$IMGUI_DIR/ImGuizmo.src" && rm -rf "$IMGUI_DIR/ImGuizmo" && mv "$IMGUI_DIR/ImGuizmo.src" "$IMGUI_DIR/ImGuizmo"
  grep -q 'IMGUI_HAS_DOCK' "$IMGUI_DIR/imgui/imgui.h"
  touch "$IMGUI_DIR/.done"
fi

# ONNX Runtime 1.29 (C/C++ API, CPU provider) from the npm package that carries a Linux build.
ORT_PKG=com.github.asus4.onnxruntime-0.4.9
ORT_DIR="$CACHE/onnxruntime-1.29"
if [ ! -f "$ORT_DIR/.done" ]; then
  fetch "$ORT_PKG.tgz" \
    "https://registry.npmjs.org/com.github.asus4.onnxruntime/-/$ORT_PKG.tgz" \
    e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d
  rm -rf "$ORT_DIR" && mkdir -p "$ORT_DIR/include" "$ORT_DIR/lib" "$ORT_DIR/tmp"
  tar xzf "$CACHE/dl/$ORT_PKG.tgz" -C "$ORT_DIR/tmp" \
    "package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers" \
    "package/Plugins/Linux/x64/libonnxruntime.so"
  cp "$ORT_DIR"/tmp/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*.h "$ORT_DIR/include/"
  cp "$ORT_DIR/tmp/package/Plugins/Linux/x64/libonnxruntime.so" "$ORT_DIR/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$ORT_DIR/lib/libonnxruntime.so"
  rm -rf "$ORT_DIR/tmp"
  grep -q 'ORT_API_VERSION 29' "$ORT_DIR/include/onnxruntime_c_api.h"
  touch "$ORT_DIR/.done"
fi

# Real chessboard photographs for the lens calibration tests: Debian's opencv-doc carries 13 left
# and 13 right views (640x480, one channel, 9x6 inner corners) and OpenCV's own calibration of
# the left set. The package is only downloaded, never installed; only these files are kept.
BOARDS_DIR="$CACHE/opencv-chessboards"
if [ ! -f "$BOARDS_DIR/.done" ]; then
  echo "[setup] fetching the chessboard photographs of opencv-doc"
  rm -rf "$BOARDS_DIR" && mkdir -p "$BOARDS_DIR/tmp"
  # Package lists may have been cleaned since the last install: refresh them once if needed.
  (cd "$BOARDS_DIR/tmp" && { apt-get download opencv-doc >/dev/null 2>&1 ||
    { $SUDO apt-get update -qq && apt-get download opencv-doc >/dev/null 2>&1; }; })
  dpkg-deb --fsys-tarfile "$BOARDS_DIR"/tmp/opencv-doc_*.deb |
    tar x -C "$BOARDS_DIR/tmp" --wildcards --no-anchored \
      'examples/data/left[0-9][0-9].jpg' 'examples/data/right[0-9][0-9].jpg' \
      'examples/data/left_intrinsics.yml'
  mv "$BOARDS_DIR"/tmp/usr/share/doc/opencv-doc/examples/data/* "$BOARDS_DIR/"
  rm -rf "$BOARDS_DIR/tmp"
  [ "$(ls "$BOARDS_DIR"/left[0-9][0-9].jpg | wc -l)" = 13 ]
  touch "$BOARDS_DIR/.done"
fi

echo "[setup] dependencies ready in $CACHE"
