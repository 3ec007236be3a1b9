#!/bin/sh
# usage: layers_links.sh PROGRAM CONTROLLER...
# The program links the window toolkit and holds the engine; each controller
# links neither the toolkit (FLTK, X11) nor holds the engine (CCalc::CArith).
set -u
toolkit='libfltk|libX11'
engine='CCalc::CArith'
program=$1
shift
status=0
ldd "$program" | grep -Eq "$toolkit" || { echo "FAIL: $program links no FLTK/X11 (the check sees nothing)"; status=1; }
nm -C "$program" | grep -q "$engine" || { echo "FAIL: $program holds no engine (the check sees nothing)"; status=1; }
for exe in "$@"; do
  if ldd "$exe" | grep -E "$toolkit"; then echo "FAIL: $exe links the window toolkit"; status=1; fi
  if nm -C "$exe" | grep -m3 "$engine"; then echo "FAIL: $exe holds the calculator engine"; status=1; fi
  [ $status -eq 0 ] && echo "ok: $exe"
done
exit $status
