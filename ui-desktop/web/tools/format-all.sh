#!/usr/bin/env bash
# Puts the whole web tree in Prettier's layout once and from then on checks all of it: rewrites
# every file Prettier reads under src, tests and e2e (and the config files), then names those
# folders in .prettier-checked so tools/lint.sh check and ./zavren format cover the whole tree.
# Review the result (git diff --stat), run ./zavren test, and commit it as one change.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=tools/lint/node_modules/.bin
if [[ ! -x ${bin}/prettier ]]; then
  echo "format-all: Prettier is not installed: run ./zavren build (or npm ci in tools/lint)" >&2
  exit 1
fi
whole=(src tests e2e eslint.config.mjs vite.config.ts tsconfig.json .prettierrc.json index.html)
"${bin}/prettier" --write --log-level warn "${whole[@]}"
{
  echo "# The files and folders tools/lint.sh holds to Prettier's layout."
  printf '%s\n' "${whole[@]}"
} > .prettier-checked
echo "format-all: the whole tree is in Prettier's layout and checked from now on"
