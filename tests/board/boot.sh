#!/usr/bin/env bash
# Boots the emulated board once: an ARMv8.0 core on qemu's virt machine, Debian's arm64 kernel,
# the initramfs as the whole system, no network.
#   boot.sh BOARD_DIR INITRAMFS CONSOLE_LOG   the board's init runs the suite and powers off; all
#                                             that the serial console printed lands in CONSOLE_LOG
#   boot.sh BOARD_DIR INITRAMFS --shell       a shell on this terminal instead (Ctrl-A X quits)
set -euo pipefail
board=$1 initramfs=$2 log=$3

# loglevel=1: only a panic reaches the console, so the kernel's own I/O error lines cannot break
# into the results. panic=-1 with -no-reboot: a board whose init died ends at once.
qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -smp 2 -m 1024 -nographic -no-reboot -nic none
  -kernel "$board/vmlinuz" -initrd "$initramfs")
append="console=ttyAMA0 loglevel=1 panic=-1 rdinit=/init"

if [ "$log" = --shell ]; then
  exec "${qemu[@]}" -append "$append board=shell"
fi
status=0
timeout --kill-after=10 "${BOARD_TIMEOUT:-300}" "${qemu[@]}" -append "$append" \
  </dev/null >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "qemu-system-aarch64 ended with status $status" >&2
  exit 1
fi
grep -c '^@@@ end' "$log" | sed 's/$/ result blocks on the console/'
