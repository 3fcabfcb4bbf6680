#!/usr/bin/env bash
# Fails when a module of src/ includes a module at its own level or above:
# every arrow between modules points down this list.
set -euo pipefail
src="${1:?usage: check_layers.sh SRC_DIR}"

# Higher numbers stand above lower ones; modules of one level (backend and
# engine, context and http) never include each other.
declare -A level=(
  [main]=6
  [launcher]=5
  [backend]=4 [engine]=4
  [shell]=3
  [host]=2
  [context]=1 [http]=1
  [platform]=0
)

status=0
for dir in "$src"/*/; do
  module="$(basename "$dir")"
  if [ -z "${level[$module]+x}" ]; then
    echo "src/$module: a module without a level; add it to $(basename "$0")"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)\/.*/\1/' <<<"$text")"
    [ "$target" = "$module" ] && continue
    [ -z "${level[$target]+x}" ] && continue  # a folder of this module's own, or none of src/
    if [ "${level[$target]}" -ge "${level[$module]}" ]; then
      echo "${file#"$src"/}:$line: $module includes $target, which is not below it"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$dir" || true)
done
[ "$status" = 0 ] && echo "every include of src/ points to a lower module"
exit "$status"
