#!/bin/sh
# Runs the program on text that every Debian machine has: the licence texts under
# /usr/share/common-licenses and this project's own documentation.
# Usage: run-sample.sh WORK_DIR SOURCE_DIR   (QUORVICK names the program)
set -eu
work=$1
source=$2
program=${QUORVICK:-Quorvick}
mkdir -p "$work"
cd "$work"
rm -f sample.wrd Quorvick.LOG
{
  find /usr/share/common-licenses -type f | sort
  find "$source" -maxdepth 2 -name '*.md' -type f | sort
  ls "$source"/docs/Quorvick.1
} > sample.lst
"$program" sample.lst sample.wrd
echo
echo "== first lines of $work/sample.wrd (CR LF line ends) =="
head -n 12 sample.wrd | tr -d '\r'
echo "== $work/Quorvick.LOG =="
cat Quorvick.LOG
