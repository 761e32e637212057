#!/bin/busybox sh
# The emulated board's init. Runs each scenario the way the device's test scripts run the check
# (busybox sh starts it, busybox touch makes the marker), then the suite's own test programs, and
# reports every result as a block on the serial console (format: parse_console.sh). Powers off.
/bin/busybox --install -s /bin
export PATH=/bin HOME=/
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm
mount -t tmpfs tmpfs /dev/shm
# /tmp stays on the root file system (tmpfs): a mount there would hide the build tree's paths,
# which the end-to-end test program was built with, whenever that tree lies under /tmp.

FRESH=/log/gst_1216_864.h265
REFERENCE=/log/gst_1216_864_pre.h265
MARKER=/log/encode_test_error
# Seconds a scenario may take, from the kernel's command line (boot.sh), and ten times that for a
# test program: a hang becomes a failed result instead of a stalled board.
LIMIT=${board_step:-30}
PROGRAM_LIMIT=$((LIMIT * 10))

echo "init started after $(cut -d ' ' -f 1 /proc/uptime) s"

# Booted by hand (board=shell on the kernel's command line): a shell on the console, with the
# bundled H.265 fixtures in /log as a failing pair, instead of the suite.
if [ "${board:-}" = shell ]; then
  mount -t tmpfs tmpfs /log
  cp /fixtures/stream_qp32.h265 $FRESH
  cp /fixtures/stream_qp33.h265 $REFERENCE
  echo "/log holds stream_qp32.h265 against stream_qp33.h265 (they differ); /fixtures has both."
  echo "Run encode_check; 'poweroff -f' ends the board."
  setsid cttyhack sh
  poweroff -f
fi

# begin_result NAME and end_result NAME frame one result; stream_result stdout|stderr|listing
# FILE adds that stream of it.
begin_result() { echo "@@@ begin $1"; }
end_result() { echo "@@@ end $1"; }
stream_result() {
  echo "@@@ $1"
  base64 "$2"
}

# --- Flash that fails: a null_blk disk of 1 MiB, memory backed, filled with known bytes, then
# sectors 600 to 700 made bad. The first bad byte, 600 * 512 = 307200, starts a page. Byte 1000
# is 0x00 on the flash and 0x01 in its copy, so the report tells which stream is on the flash.
FLASH=/sys/kernel/config/nullb/flash
zeros() { head -c "$2" /dev/zero >"$1"; }
# set_byte FILE OFFSET OCTAL
set_byte() { printf "\\$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null; }
make_flash() {
  insmod /lib/modules/configfs.ko &&
    insmod /lib/modules/null_blk.ko nr_devices=0 &&
    mount -t configfs configfs /sys/kernel/config &&
    mkdir $FLASH &&
    echo 1 >$FLASH/memory_backed &&
    echo 1 >$FLASH/size &&
    echo 1 >$FLASH/power &&
    head -c 1048576 /dev/urandom >/tmp/flash_bytes &&
    set_byte /tmp/flash_bytes 1000 000 &&
    dd if=/tmp/flash_bytes of=/dev/flash bs=65536 conv=fsync 2>/dev/null &&
    echo +600-700 >$FLASH/badblocks &&
    set_byte /tmp/flash_bytes 1000 001
}
make_flash
flash_status=$?

# --- What each scenario puts in /log. The pairs are those of the native end-to-end tests.

identical_pair() { zeros $FRESH 1000 && zeros $REFERENCE 1000; }
pair_with_ten_differences() {
  zeros $FRESH 1000 && zeros $REFERENCE 1000 || return 1
  for position in 100 200 300 400 500 600 700 800 900 999; do
    set_byte $REFERENCE $position 377 || return 1
  done
}
identical_pair_with_old_marker() { identical_pair && : >$MARKER; }
ten_differences_on_a_read_only_log() { pair_with_ten_differences && mount -o remount,ro /log; }
fresh_is_fifo() { mkfifo $FRESH && zeros $REFERENCE 5000; }
reference_is_fifo() { zeros $FRESH 5000 && mkfifo $REFERENCE; }
fresh_on_failing_flash() { [ $flash_status -eq 0 ] && ln -s /dev/flash $FRESH && cp /tmp/flash_bytes $REFERENCE; }
reference_on_failing_flash() { [ $flash_status -eq 0 ] && cp /tmp/flash_bytes $FRESH && ln -s /dev/flash $REFERENCE; }
# 256 MiB of sparse zeros against the same with its last ten bytes changed: far more report than
# a pipe holds before the tenth difference.
long_report_failing_at_the_end() {
  size=268435456
  truncate -s $size $FRESH && truncate -s $size $REFERENCE || return 1
  for position in $(seq $((size - 10)) $((size - 1))); do
    set_byte $REFERENCE $position 001 || return 1
  done
}

# scenario NAME SETUP [piped]: a fresh tmpfs on /log, SETUP fills it, the page cache is dropped,
# and the check runs with its output to a file, or piped into head -n 3 (a reader that leaves).
scenario() {
  name=$1 setup=$2 how=${3:-}
  mount -t tmpfs tmpfs /log
  $setup
  setup_status=$?
  sync
  echo 3 >/proc/sys/vm/drop_caches
  if [ "$how" = piped ]; then
    { timeout $LIMIT encode_check 2>/tmp/stderr; echo $? >/tmp/status; } | head -n 3 >/tmp/stdout
    status=$(cat /tmp/status)
  else
    timeout $LIMIT encode_check >/tmp/stdout 2>/tmp/stderr
    status=$?
  fi
  if [ -s $MARKER ]; then marker=nonempty; elif [ -e $MARKER ]; then marker=empty; else marker=absent; fi
  umount /log
  begin_result "$name"
  echo "setup $setup_status"
  echo "status $status"
  echo "marker $marker"
  stream_result stdout /tmp/stdout
  stream_result stderr /tmp/stderr
  end_result "$name"
}

scenario identical_streams_pass identical_pair
scenario ten_differences_fail_and_leave_the_marker pair_with_ten_differences
scenario old_marker_stays_on_a_passing_run identical_pair_with_old_marker
scenario read_only_log_leaves_no_marker ten_differences_on_a_read_only_log
scenario io_error_in_fresh_stream fresh_on_failing_flash
scenario io_error_in_reference reference_on_failing_flash
scenario fifo_as_fresh_stream_is_an_error fresh_is_fifo
scenario fifo_as_reference_is_an_error reference_is_fifo
scenario long_failure_to_a_reader_that_leaves_leaves_the_marker long_report_failing_at_the_end piped

# --- Which processor the board runs on, as its kernel sees it.
begin_result cpuinfo
stream_result stdout /proc/cpuinfo
end_result cpuinfo

# --- Which kernel and busybox the board runs, in the form of the fetched versions file.
begin_result versions
{
  echo "kernel $(uname -r)"
  echo "busybox $(busybox | head -n 1 | sed 's/^BusyBox v\([^ ]*\) .*/\1/')"
} >/tmp/stdout
stream_result stdout /tmp/stdout
end_result versions

# --- Which build is on the board, found as on a device: its what-string.
begin_result what_string
strings /bin/encode_check | grep '@(#)' >/tmp/stdout
echo "status $?"
stream_result stdout /tmp/stdout
end_result what_string

# --- The suite's own test programs, natively on this kernel. CI=true turns a skipped end-to-end
# test into a failure; the empty emulator runs the aarch64 encode_check directly.
# busybox sh runs its own touch applet whatever PATH says, so the end-to-end tests' stand-ins
# for touch cannot stand in here; those cases run on the host alone.
# Each program's whole list of tests comes back too, so that the host can tell that all of them
# ran here.
for program in /tests/*; do
  name=program_$(basename "$program")
  filter=
  [ "$name" = program_encode_check_e2e_test ] && filter=--gtest_filter=-*stand_in_touch*
  "$program" --gtest_list_tests >/tmp/listing 2>&1
  (cd /tmp && CI=true ENCODE_CHECK_EMULATOR= timeout $PROGRAM_LIMIT "$program" $filter >/tmp/stdout 2>&1)
  status=$?
  begin_result "$name"
  echo "status $status"
  stream_result stdout /tmp/stdout
  stream_result listing /tmp/listing
  end_result "$name"
done

echo "@@@ done"
echo "suite ended after $(cut -d ' ' -f 1 /proc/uptime) s"
poweroff -f
