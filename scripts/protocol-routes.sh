#!/usr/bin/env bash
# Rewrites the route table of docs/protocol.md from the routes' own declarations, as the built
# service prints them. Run after changing a route; the tests fail while the two differ.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/bin/orvbox}
table=$(mktemp)
trap 'rm -f "$table"' EXIT
QT_QPA_PLATFORM=offscreen "$program" --list-routes=markdown >"$table"
python3 - "$table" docs/protocol.md <<'PY'
import sys
table = open(sys.argv[1], encoding="utf-8").read()
path = sys.argv[2]
doc = open(path, encoding="utf-8").read()
begin, end = "<!-- routes:begin -->\n", "<!-- routes:end -->"
head, rest = doc.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w", encoding="utf-8").write(head + begin + table + end + tail)
PY
