#!/bin/sh
# A write that fails with ENOSPC and a rename that fails with EACCES, injected by strace into the store's I/O
# thread (strace counts each thread's calls, so the third write is the target's): the old blob survives whole and
# the temporary files left behind are not counted. $1: the probe; $2: a scratch directory.
set -eu
probe=$1
dir=$2
for fault in "write:error=ENOSPC:when=3" "rename:error=EACCES"; do
  rm -rf "$dir"
  "$probe" "$dir" old
  strace -f -qq -o /dev/null -e inject=$fault "$probe" "$dir" new || true
  "$probe" "$dir" check || { echo "inject=$fault: the old blob did not survive"; exit 1; }
  echo "inject=$fault: the old blob survived"
done
rm -rf "$dir"
