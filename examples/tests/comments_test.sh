#!/usr/bin/env bash
# The README says that examples/vtbacktest.ini explains every key: each key stands in a group of
# key lines (no blank line between them) below a comment of that group.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
awk '
  /^\[/ || /^[ \t]*$/ { commented = 0; next }
  /^[ \t]*[#;]/ { commented = 1; next }
  /=/ && !commented { printf "examples/vtbacktest.ini, line %d: the key \"%s\" has no comment\n", FNR, $1; bad = 1 }
  END { exit bad }
' "$root/examples/vtbacktest.ini"
echo "every key of examples/vtbacktest.ini has its comment"
