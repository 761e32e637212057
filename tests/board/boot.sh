#!/usr/bin/env bash
# Boots the emulated board once: an ARMv8.0 core on qemu's virt machine, Debian's arm64 kernel,
# the initramfs as the whole system, no network.
#   boot.sh BOARD_DIR INITRAMFS CONSOLE_LOG [STEP [BOOT]]
#       the board's init runs the suite and powers off, all that the serial console printed
#       landing in CONSOLE_LOG; init gives each scenario STEP seconds (board.env's by default) and
#       each test program ten times that, and qemu is stopped after BOOT seconds, or left to end
#       by itself when none is given (tests/board/CMakeLists.txt derives both from one figure, so
#       that a program that overruns fails alone)
#   boot.sh BOARD_DIR INITRAMFS --shell       a shell on this terminal instead (Ctrl-A X quits)
set -euo pipefail
umask 022
source "$(dirname "$0")/board.env"
board=$1 initramfs=$2 log=$3 step=${4:-$BOARD_STEP_SECONDS} boot=${5:-}

# loglevel=1: only a panic reaches the console, so the kernel's own I/O error lines cannot break
# into the results. panic=-1 with -no-reboot: a board whose init died ends at once.
qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -smp 2 -m 1024 -nographic -no-reboot -nic none
  -kernel "$board/vmlinuz" -initrd "$initramfs")
append="console=ttyAMA0 loglevel=1 panic=-1 rdinit=/init"

if [ "$log" = --shell ]; then
  exec "${qemu[@]}" -append "$append board=shell"
fi
limit=()
[ -z "$boot" ] || limit=(timeout --kill-after=10 "$boot")
status=0
"${limit[@]}" "${qemu[@]}" -append "$append board_step=$step" </dev/null >"$log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "qemu-system-aarch64 ended with status $status (124: still running after ${boot:-?} s)" >&2
  exit 1
fi
# qemu ends with 0 also when the board's init died (a panic, which -no-reboot turns into an
# exit): only a board that got through everything says so.
if ! tr -d '\r' <"$log" | grep -q '^@@@ done$'; then
  tail -n 40 "$log"
  echo "the board stopped before its init was done (a kernel panic, or init died); console: $log" >&2
  exit 1
fi
grep -c '^@@@ end' "$log" | sed 's/$/ result blocks on the console/'
