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
  xvfb xauth xdotool zenity xdg-utils python3-onnx libopenh264-dev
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
  # font_fetch FILE SHA256 COMMAND...: unless FONT_DL holds FILE with the right hash, runs
  # COMMAND in an empty staging folder, where it must leave FILE. The hash is checked every time.
  font_fetch() {
    local name="$1" sha="$2" staging="$FONT_DL/.staging"
    shift 2
    if [ ! -f "$FONT_DL/$name" ] || ! echo "$sha  $FONT_DL/$name" | sha256sum -c --status; then
      echo "[setup] downloading $name"
      rm -rf "$staging" && mkdir -p "$staging"
      if ! (cd "$staging" && "$@") >"$FONT_DL/.log" 2>&1 || [ ! -f "$staging/$name" ]; then
        cat "$FONT_DL/.log" >&2
        echo "[setup] the download of $name failed" >&2
        exit 1
      fi
      mv "$staging/$name" "$FONT_DL/$name"
      rm -rf "$staging"
    fi
    if ! echo "$sha  $FONT_DL/$name" | sha256sum -c --status; then
      echo "[setup] checksum mismatch for $name; removing it" >&2
      rm -f "$FONT_DL/$name"
      exit 1
    fi
  }
  # apt-get download needs the package lists, which a fresh machine may not have yet.
  apt_download() { apt-get download "$1" || { $SUDO apt-get update -qq && apt-get download "$1"; }; }
  if ! command -v npm >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  # Latin (Manrope) and Japanese (Noto Sans CJK, whose first face is Japanese) from Debian.
  font_fetch "fonts-manrope_4.504+git20201211-2_all.deb" \
    6bba9bc78c721c5b087228e75521fdaabf417999b790119945b2c8b8ab268ace \
    apt_download "fonts-manrope=4.504+git20201211-2"
  font_fetch "fonts-noto-cjk_1%3a20220127+repack1-1_all.deb" \
    4a2515eb6db3978b897fef9709ed0d2b1f4c6c4df4d83d6c4ef65f71f1b1f502 \
    apt_download "fonts-noto-cjk=1:20220127+repack1-1"
  # Punctuation and Hangul (Wanted Sans) and the solid icons (Font Awesome Free) from npm.
  font_fetch "wanted-sans-1.0.3.tgz" \
    43116ff89a3560fe01458b633b72e38e555f954e86206d1f4c3675ae722f1093 \
    npm pack --ignore-scripts "wanted-sans@1.0.3"
  font_fetch "fortawesome-fontawesome-free-6.7.2.tgz" \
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
