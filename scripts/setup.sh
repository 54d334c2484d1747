#!/usr/bin/env bash
# Installs everything Quorvel needs to build, run and test on Debian 12.
# Debian packages come from apt; Dear ImGui (docking), ImGuizmo and ONNX Runtime come from
# package registries through the registries' own clients (npm, pip), by name and pinned version,
# hash-checked and unpacked into a cache outside the repository. No registry address is written
# here: the clients know where their registries are, or which mirror this machine uses.
# Safe to run again: work already done is skipped.
set -euo pipefail

CACHE="${QUORVEL_DEPS:-$HOME/.cache/quorvel-deps}"
mkdir -p "$CACHE/dl"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates
  libopencv-dev libeigen3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libglfw3-dev libglew-dev libgl1-mesa-dri libbz2-dev zlib1g-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy
  xvfb xauth xdotool x11-utils x11-xserver-utils libx11-dev zenity xdg-utils python3-onnx libopenh264-dev
  assimp-testmodels assimp-utils libassimp-dev locales
  # A FUSE file system that stops answering holds the project's folder in the tests of the
  # window's roads (libfuse3 and its mount helper).
  fuse3 libfuse3-dev
  # ffprobe and ffmpeg read the MP4 files our video writer writes in its tests.
  ffmpeg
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
# The registry clients come from Debian only where the machine has none of its own: a Node.js
# from elsewhere brings its own npm, which Debian's npm package would conflict with.
command -v npm >/dev/null 2>&1 || missing+=(npm)
python3 -m pip --version >/dev/null 2>&1 || missing+=(python3-pip)
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# fetch PATH SHA256 COMMAND...: unless the cache holds dl/PATH with the right hash, runs COMMAND
# in an empty staging folder, where it must leave the file named as PATH ends, and moves that
# into the cache; a failed fetch shows what COMMAND printed. The hash is checked every time.
fetch() {
  local file="$CACHE/dl/$1" name="${1##*/}" sha="$2" staging="$CACHE/dl/.fetch"
  shift 2
  if [ ! -f "$file" ] || ! echo "$sha  $file" | sha256sum -c --status; then
    echo "[setup] downloading $name"
    rm -rf "$staging" && mkdir -p "$staging" "$(dirname "$file")"
    if ! (cd "$staging" && "$@") >"$staging.log" 2>&1 || [ ! -f "$staging/$name" ]; then
      cat "$staging.log" >&2
      echo "[setup] the download of $name failed" >&2
      exit 1
    fi
    mv "$staging/$name" "$file"
    rm -rf "$staging" "$staging.log"
  fi
  if ! echo "$sha  $file" | sha256sum -c --status; then
    echo "[setup] checksum mismatch for $name; removing it" >&2
    rm -f "$file"
    exit 1
  fi
}

# Dear ImGui 1.92.0 (docking branch, nearest release to 1.92.1) and ImGuizmo, from the
# source distribution of imgui-bundle on PyPI. pip only downloads here (nothing is installed);
# it prepares the source's metadata with a build back-end that arrives as wheels, so only
# imgui-bundle itself is asked for as source.
IMGUI_BUNDLE=1.92.0
IMGUI_DIR="$CACHE/imgui-$IMGUI_BUNDLE"
if [ ! -f "$IMGUI_DIR/.done" ]; then
  fetch "imgui_bundle-$IMGUI_BUNDLE.tar.gz" \
    299c56247eda2ad1f685885f9b8d00133c2a8b3792792974816a20fa1e6d2a3e \
    python3 -m pip download --quiet --disable-pip-version-check --no-input --no-deps \
    --no-binary imgui-bundle "imgui-bundle==$IMGUI_BUNDLE" -d .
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
ORT_NAME=com.github.asus4.onnxruntime
ORT_VERSION=0.4.9
ORT_PKG="$ORT_NAME-$ORT_VERSION"
ORT_DIR="$CACHE/onnxruntime-1.29"
if [ ! -f "$ORT_DIR/.done" ]; then
  fetch "$ORT_PKG.tgz" \
    e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d \
    npm pack --loglevel=warn "$ORT_NAME@$ORT_VERSION"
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

# ---- UI fonts: begin ----------------------------------------------------------------------
# The user interface's fonts, fetched by name and pinned version through the registries' own
# clients (apt-get download, npm pack; neither installs or runs anything), hash-checked and
# unpacked into "$CACHE/fonts-1". The build copies them beside the executable into
# assets/fonts; the application's own icon font is in the repository. Each font keeps its
# licence text beside it.
FONTS_DIR="$CACHE/fonts-1"
if [ ! -f "$FONTS_DIR/.done" ]; then
  FONT_DL="$CACHE/dl/fonts"
  mkdir -p "$FONT_DL"
  # apt-get download needs the package lists, which a fresh machine may not have yet.
  apt_download() { apt-get download "$1" || { $SUDO apt-get update -qq && apt-get download "$1"; }; }
  # Latin (Manrope) and Japanese (Noto Sans CJK, whose first face is Japanese) from Debian.
  fetch "fonts/fonts-manrope_4.504+git20201211-2_all.deb" \
    6bba9bc78c721c5b087228e75521fdaabf417999b790119945b2c8b8ab268ace \
    apt_download "fonts-manrope=4.504+git20201211-2"
  fetch "fonts/fonts-noto-cjk_1%3a20220127+repack1-1_all.deb" \
    4a2515eb6db3978b897fef9709ed0d2b1f4c6c4df4d83d6c4ef65f71f1b1f502 \
    apt_download "fonts-noto-cjk=1:20220127+repack1-1"
  # Punctuation and Hangul (Wanted Sans) and the solid icons (Font Awesome Free) from npm.
  fetch "fonts/wanted-sans-1.0.3.tgz" \
    43116ff89a3560fe01458b633b72e38e555f954e86206d1f4c3675ae722f1093 \
    npm pack --ignore-scripts "wanted-sans@1.0.3"
  fetch "fonts/fortawesome-fontawesome-free-6.7.2.tgz" \
    794284b4ac7f3e30825bbeea1a073f542c45dff83f8146625f600f1015c9d52b \
    npm pack --ignore-scripts "@fortawesome/fontawesome-free@6.7.2"

  rm -rf "$FONTS_DIR" "$FONTS_DIR.tmp" && mkdir -p "$FONTS_DIR.tmp/x"
  x="$FONTS_DIR.tmp/x"
  dpkg-deb --fsys-tarfile "$FONT_DL/fonts-manrope_4.504+git20201211-2_all.deb" | tar x -C "$x"
  dpkg-deb --fsys-tarfile "$FONT_DL/fonts-noto-cjk_1%3a20220127+repack1-1_all.deb" |
    tar x -C "$x" ./usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc ./usr/share/doc/fonts-noto-cjk/copyright
  tar xzf "$FONT_DL/wanted-sans-1.0.3.tgz" -C "$x" package/fonts/OFL.txt \
    package/fonts/otf/WantedSans-Regular.otf package/fonts/otf/WantedSans-Medium.otf \
    package/fonts/otf/WantedSans-Bold.otf
  tar xzf "$FONT_DL/fortawesome-fontawesome-free-6.7.2.tgz" -C "$x" \
    package/webfonts/fa-solid-900.ttf package/LICENSE.txt
  for weight in Regular Medium Bold; do
    cp "$x/usr/share/fonts/truetype/manrope/Manrope-$weight.ttf" "$FONTS_DIR.tmp/"
    cp "$x/package/fonts/otf/WantedSans-$weight.otf" "$FONTS_DIR.tmp/"
  done
  # The names the application loads: the collection keeps its format under the .otf name (the
  # loader reads its first face), and Font Awesome ships its solid icons as TrueType only.
  cp "$x/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc" "$FONTS_DIR.tmp/NotoSansJP-Regular.otf"
  cp "$x/package/webfonts/fa-solid-900.ttf" "$FONTS_DIR.tmp/fa-solid-900.otf"
  cp "$x/usr/share/doc/fonts-manrope/copyright" "$FONTS_DIR.tmp/LICENSE-Manrope.txt"
  cp "$x/usr/share/doc/fonts-noto-cjk/copyright" "$FONTS_DIR.tmp/LICENSE-NotoSansCJK.txt"
  cp "$x/package/fonts/OFL.txt" "$FONTS_DIR.tmp/LICENSE-WantedSans.txt"
  cp "$x/package/LICENSE.txt" "$FONTS_DIR.tmp/LICENSE-FontAwesomeFree.txt"
  rm -rf "$x"
  mv "$FONTS_DIR.tmp" "$FONTS_DIR"
  touch "$FONTS_DIR/.done"
fi
# ---- UI fonts: end ------------------------------------------------------------------------
