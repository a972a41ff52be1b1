#!/usr/bin/env bash
# Sets up the project and builds the backtester (the program and what it links, no test), then
# runs the example backtest: the MA3 strategy on the bundled sample market (examples/vtbacktest.ini
# over examples/data) in the folder build/example-backtest, and shows where the results are and the
# best parameter sets.
#   scripts/example-backtest.sh [vtbacktest options, e.g. -nof]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh vtbacktest

work="$root/build/example-backtest"
mkdir -p "$work"
cp examples/vtbacktest.ini "$work/vtbacktest.ini"
rm -rf "$work/data"
cp -r examples/data "$work/data"
cd "$work"
"$root/build/vtbacktest/vtbacktest" -c vtbacktest.ini "$@"

final=vtbacktest_end_out.csv
echo
echo "Results in $work:"
ls -1 "$work" | grep -v '^data$' | sed 's/^/  /'
echo
echo "Best parameter sets ($final, best first; all columns in the file):"
awk -F, '
  { sub(/\r$/, "") }
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  NR == 2 {
    printf "  %-5s %-8s %-8s %-9s %-9s %-9s %-8s %-17s %-15s %-8s\n", "idx", "rank_all", "rank_bal",
           "a_equity", "b_equity", "len_max", "buyshare", "market_bull_trend", "coin_bull_trend", "b_maxdd"
  }
  NR <= 6 {
    printf "  %-5s %-8s %-8s %-9s %-9s %-9s %-8s %-17s %-15s %-8s\n", $col["idx"], $col["rank_all"],
           $col["rank_bal"], $col["a_equity"], $col["b_equity"], $col["len_max"], $col["buyshare"],
           $col["market_bull_trend"], $col["coin_bull_trend"], $col["b_maxdd"]
  }' "$final"
