#!/usr/bin/env bash
# Whole-program raw → JPEG export time of zavren-raw-to-jpeg against darktable-cli and
# rawtherapee-cli (Debian packages darktable, rawtherapee, hyperfine), on the same raw file in the
# same run. The peers are only run as black boxes with their default processing.
#
#   bench/compare_raw_export.sh [RAW_FILE]   (default: the Canon CR2 fixture)
set -euo pipefail
cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

raw=${1:-../shared/fixtures/raw/canon_eos30d.cr2}
ours=build/default/bench/zavren-raw-to-jpeg
[[ -x ${ours} ]] || { echo "build first: ./zavren build" >&2; exit 1; }
for tool in hyperfine darktable-cli rawtherapee-cli; do
  command -v "${tool}" >/dev/null || { echo "missing ${tool} (apt-get install hyperfine darktable rawtherapee)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "${work}/results.md" \
  -n zavren "${ours} '${raw}' '${work}/zavren.jpg'" \
  -n darktable-cli "darktable-cli '${raw}' '${work}/darktable.jpg' --core --configdir '${work}/dt' --library :memory:" \
  -n rawtherapee-cli "rawtherapee-cli -o '${work}/rawtherapee.jpg' -j92 -Y -c '${raw}'"
cat "${work}/results.md"
