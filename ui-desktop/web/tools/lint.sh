#!/usr/bin/env bash
# The web interface's style checks: ESLint over the TypeScript, the tests and the browser walks,
# and Prettier's layout for the files named in .prettier-checked (one file or folder a line;
# "#" starts a comment). Run from anywhere:
#   tools/lint.sh check   fails on a lint finding or a named file that Prettier would change
#   tools/lint.sh write   rewrites the named files in Prettier's layout
# The tools come from the package in tools/lint (./zavren build installs it with npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=tools/lint/node_modules/.bin
if [[ ! -x ${bin}/eslint || ! -x ${bin}/prettier ]]; then
  echo "lint: the tools are not installed: run ./zavren build (or npm ci in tools/lint)" >&2
  exit 1
fi
listed=()
while IFS= read -r line; do
  line=${line%%#*}
  line=${line%"${line##*[![:space:]]}"}
  [[ -n ${line} ]] && listed+=("${line}")
done < .prettier-checked

case ${1:-check} in
  check)
    status=0
    "${bin}/eslint" --max-warnings 0 src tests e2e eslint.config.mjs || status=1
    if [[ ${#listed[@]} -gt 0 ]]; then
      "${bin}/prettier" --check --log-level warn "${listed[@]}" || {
        echo "lint: run ./zavren format (or tools/lint.sh write), review and commit" >&2
        status=1
      }
    fi
    exit "${status}"
    ;;
  write)
    [[ ${#listed[@]} -eq 0 ]] || "${bin}/prettier" --write --log-level warn "${listed[@]}"
    ;;
  *)
    echo "usage: tools/lint.sh [check|write]" >&2
    exit 2
    ;;
esac
