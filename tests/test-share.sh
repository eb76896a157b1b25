#!/bin/sh
# Runs one share of a QtTest program's cases, so that ctest can run the shares of a long test side by side:
#   test-share.sh K N PROGRAM
# The cases (each function, each row of a data-driven one, as PROGRAM -datatags lists them) are dealt out in turn to
# N shares; this runs the K-th (from 1) in one process, with initTestCase and cleanupTestCase as always.
set -eu
share=$1
shares=$2
program=$3
cases=$("$program" -datatags)
set --
i=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  rest=${line#* }           # the class name dropped
  function=${rest%% *}
  tag=${rest#"$function"}
  tag=${tag# }
  i=$((i + 1))
  [ $(( (i - 1) % shares + 1 )) -eq "$share" ] || continue
  if [ -n "$tag" ]; then
    set -- "$@" "$function:$tag"
  else
    set -- "$@" "$function"
  fi
done <<CASES
$cases
CASES
[ $# -gt 0 ] || { echo "test-share.sh: share $share of $shares of $program holds no case" >&2; exit 1; }
exec "$program" "$@"
