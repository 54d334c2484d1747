#!/usr/bin/env bash
# Fails when a file tracked in the repository holds an address with a host (scheme://host...)
# anywhere but in a comment. Downloads go through the registries' own clients by package name
# and version, so no code, script or data file needs an address; a link in a comment or in a
# Markdown document is documentation and may stay.
#   bash scripts/check_urls.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "[check_urls] not a git work tree; no tracked files to check"
  exit 0
fi

# A scheme, "://" and the first character of a host; file:///path has none.
url_re='[A-Za-z][A-Za-z0-9+.-]*://[A-Za-z0-9[]'

# How a line comment or a comment line begins in FILE: "c" for // and /* (and the " * " lines
# of a block comment), "hash" for #, "doc" where the whole file is documentation, "none" where
# the format has no comments.
comment_style() {
  local base="${1##*/}"
  case "$base" in
    *.md | *.rst | README* | LICENSE* | COPYING* | NOTICE* | AUTHORS*) echo doc ;;
    *.c | *.cc | *.cpp | *.cxx | *.h | *.hh | *.hpp | *.inl | *.js | *.ts | *.glsl | *.vert | *.frag)
      echo c ;;
    CMakeLists.txt | *.cmake | *.sh | *.bash | *.py | *.yml | *.yaml | *.toml | *.cfg | *.ini | \
      *.supp | .gitignore | .gitattributes | .clang-format | .clang-tidy | Dockerfile)
      echo hash ;;
    *.txt) echo doc ;;
    *.*) echo none ;;
    *) echo hash ;;  # scripts without an extension, such as .ci/run
  esac
}

# True when every address on the line stands after a comment opener of the file's kind.
in_comment() {
  local style="$1" line="$2"
  local before="${line%%://*}"  # the text up to the first address's "://"
  case "$style" in
    doc) return 0 ;;
    c) [[ "$before" == *//* || "$before" == */\** || "$line" =~ ^[[:space:]]*\* ]] ;;
    hash) [[ "$before" == *#* ]] ;;
    *) return 1 ;;
  esac
}

# Addresses the application shows the user or uses itself: the icon font's attribution in the
# About box (its licence asks for it), and the video codec's download (the vendor's Linux build)
# with the licence page of the vendor's binaries.
shown_re='https:/{2}fontawesome\.com|https:/{2}creativecommons\.org/licenses/by/4\.0/'
shown_re+='|https:/{2}ciscobinary\.openh264\.org/libopenh264-2\.5\.0-linux64\.7\.so\.bz2'
shown_re+='|https:/{2}www\.openh264\.org/BINARY_LICENSE\.txt'

bad=0
# git grep -z prints each hit as FILE NUL LINE-NUMBER NUL TEXT; -I leaves binary files out.
while IFS= read -r -d '' file && IFS= read -r -d '' number && IFS= read -r text; do
  rest=$(printf '%s' "$text" | sed -E "s#$shown_re##g")
  [[ "$rest" =~ $url_re ]] || continue
  if ! in_comment "$(comment_style "$file")" "$text"; then
    echo "[check_urls] $file:$number: an address outside a comment: $text" >&2
    bad=1
  fi
done < <(git grep -z -n -I -E "$url_re" || true)

if [ "$bad" != 0 ]; then
  echo "[check_urls] fetch through a registry's client by name and version instead" >&2
  exit 1
fi
echo "[check_urls] no address outside comments in tracked files"
