#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder above it. The layering is the folder
# list QUORVEL_FOLDERS of src/CMakeLists.txt, bottom to top: a file may include headers of its
# own folder and of folders listed before it, never of one listed after it.
#   bash scripts/check_includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The folder list, one name a line, in its order.
mapfile -t folders < <(sed -n '/^set(QUORVEL_FOLDERS$/,/)/p' src/CMakeLists.txt |
  sed -e '1d' -e 's/)//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | grep -v '^$')
if [ "${#folders[@]}" -eq 0 ]; then
  echo "check_includes: no folder list in src/CMakeLists.txt" >&2
  exit 1
fi

# The listed folder that holds a path below src/ (the longest matching name), or nothing.
folder_of() {
  local path=$1 best="" f
  for f in "${folders[@]}"; do
    if [[ "$path" == "$f"/* && ${#f} -gt ${#best} ]]; then best=$f; fi
  done
  echo "$best"
}

rank_of() {
  local i
  for i in "${!folders[@]}"; do
    if [ "${folders[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

status=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")
  # Only project headers, named from src/ ("core/Log.h"); others are third-party or local.
  [ -e "src/$included" ] || continue
  from=$(folder_of "${file#src/}")
  to=$(folder_of "$included")
  if [ -z "$from" ] || [ -z "$to" ]; then
    echo "$file:$line: ${from:-${file#src/}} or ${to:-$included} is in no folder of the list" >&2
    status=1
    continue
  fi
  if [ "$(rank_of "$to")" -gt "$(rank_of "$from")" ]; then
    echo "$file:$line: $from includes $included of $to, a folder above it" >&2
    status=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src)

if [ "$status" -ne 0 ]; then
  echo "check_includes: upward includes found (layering in src/CMakeLists.txt)" >&2
fi
exit "$status"
