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

# The check's paths and tolerance (FILE1_PATH, FILE2_PATH, ERROR_FILE_PATH, MAX_DIFF_BYTES) and
# the board's own facts, packed beside this init (make_initramfs.sh).
. /check_constants.env
. /board.env
FRESH=$FILE1_PATH
REFERENCE=$FILE2_PATH
MARKER=$ERROR_FILE_PATH
# Seconds a scenario may take, and ten times that for a test program: a hang becomes a failed
# result instead of a stalled board. boot.sh may give another on the kernel's command line.
LIMIT=${board_step:-$BOARD_STEP_SECONDS}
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

# begin_result NAME and end_result NAME frame one result; stream_result
# stdout|stderr|listing|setup_log FILE adds that stream of it. Every function keeps its variables
# local: a helper that set one of the scenario's would change the result it reports.
begin_result() { echo "@@@ begin $1"; }
end_result() { echo "@@@ end $1"; }
stream_result() {
  echo "@@@ $1"
  base64 "$2"
}

# --- Flash that fails (board.env): a memory-backed null_blk disk filled with known bytes, then
# some sectors made bad. The marked byte is 0x00 on the flash and 0x01 in its copy, so the report
# tells which stream is on the flash.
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
    echo $FLASH_MIB >$FLASH/size &&
    echo 1 >$FLASH/power &&
    head -c $((FLASH_MIB * 1048576)) /dev/urandom >/tmp/flash_bytes &&
    set_byte /tmp/flash_bytes $FLASH_MARKED_BYTE 000 &&
    dd if=/tmp/flash_bytes of=/dev/flash bs=65536 conv=fsync 2>/dev/null &&
    echo +$FLASH_BAD_FIRST_SECTOR-$FLASH_BAD_LAST_SECTOR >$FLASH/badblocks &&
    set_byte /tmp/flash_bytes $FLASH_MARKED_BYTE 001
}
make_flash
flash_status=$?

# --- What each scenario puts in /log. The pairs are those of the native end-to-end tests.

identical_pair() { zeros $FRESH 1000 && zeros $REFERENCE 1000; }
# 0xFF at MAX_DIFF_BYTES positions spread evenly, the last at 999, the last byte (100, 200, ...
# 900 and 999 for a tolerance of 10), as tests/expected_reports.h has them.
pair_at_the_tolerance() {
  local n
  zeros $FRESH 1000 && zeros $REFERENCE 1000 || return 1
  for n in $(seq $((MAX_DIFF_BYTES - 1))); do
    set_byte $REFERENCE $((n * 1000 / MAX_DIFF_BYTES)) 377 || return 1
  done
  set_byte $REFERENCE 999 377
}
identical_pair_with_old_marker() { identical_pair && : >$MARKER; }
at_the_tolerance_on_a_read_only_log() { pair_at_the_tolerance && mount -o remount,ro /log; }
# busybox touch follows a link, and touches a directory or a FIFO standing at the marker's path.
at_the_tolerance_with_a_symlink_at_the_marker() {
  pair_at_the_tolerance && ln -s marker_target $MARKER
}
at_the_tolerance_with_a_directory_at_the_marker() { pair_at_the_tolerance && mkdir $MARKER; }
at_the_tolerance_with_a_fifo_at_the_marker() { pair_at_the_tolerance && mkfifo $MARKER; }
fresh_is_fifo() { mkfifo $FRESH && zeros $REFERENCE 5000; }
reference_is_fifo() { zeros $FRESH 5000 && mkfifo $REFERENCE; }
# The bundled quantiser-32 stream against its quantiser-33 re-encode, as a real recording would be.
real_stream_against_a_reencode() {
  cp /fixtures/stream_qp32.h265 $FRESH && cp /fixtures/stream_qp33.h265 $REFERENCE
}
fresh_on_failing_flash() { [ $flash_status -eq 0 ] && ln -s /dev/flash $FRESH && cp /tmp/flash_bytes $REFERENCE; }
reference_on_failing_flash() { [ $flash_status -eq 0 ] && cp /tmp/flash_bytes $FRESH && ln -s /dev/flash $REFERENCE; }
# 256 MiB of sparse zeros against the same with its last MAX_DIFF_BYTES bytes changed: far more
# report than a pipe holds before the last difference.
long_report_failing_at_the_end() {
  local size=268435456 position
  truncate -s $size $FRESH && truncate -s $size $REFERENCE || return 1
  for position in $(seq $((size - MAX_DIFF_BYTES)) $((size - 1))); do
    set_byte $REFERENCE $position 001 || return 1
  done
}

# marker_kind PATH: what stands at PATH, itself and not what a link leads to: absent, empty,
# nonempty (a regular file), symlink, fifo, directory or other.
marker_kind() {
  if [ -L "$1" ]; then
    echo symlink
  elif [ -p "$1" ]; then
    echo fifo
  elif [ -d "$1" ]; then
    echo directory
  elif [ -f "$1" ]; then
    if [ -s "$1" ]; then echo nonempty; else echo empty; fi
  elif [ -e "$1" ]; then
    echo other
  else
    echo absent
  fi
}

# scenario NAME SETUP [piped]: a fresh tmpfs on /log, SETUP fills it, the page cache is dropped,
# and the check runs with its output to a file, or piped into head -n 3 (a reader that leaves).
scenario() {
  local name=$1 setup=$2 how=${3:-} setup_status status marker
  mount -t tmpfs tmpfs /log
  $setup >/tmp/setup_log 2>&1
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
  marker=$(marker_kind $MARKER)
  umount /log
  begin_result "$name"
  echo "setup $setup_status"
  echo "status $status"
  echo "marker $marker"
  stream_result setup_log /tmp/setup_log
  stream_result stdout /tmp/stdout
  stream_result stderr /tmp/stderr
  end_result "$name"
}

scenario identical_streams_pass identical_pair
scenario pair_at_the_tolerance_fails_and_leaves_the_marker pair_at_the_tolerance
scenario old_marker_stays_on_a_passing_run identical_pair_with_old_marker
scenario read_only_log_says_the_marker_was_not_made at_the_tolerance_on_a_read_only_log
scenario symlink_at_the_marker_path_is_followed at_the_tolerance_with_a_symlink_at_the_marker
scenario directory_at_the_marker_path_says_the_marker_was_not_made at_the_tolerance_with_a_directory_at_the_marker
scenario fifo_at_the_marker_path_says_the_marker_was_not_made at_the_tolerance_with_a_fifo_at_the_marker
scenario io_error_in_fresh_stream fresh_on_failing_flash
scenario io_error_in_reference reference_on_failing_flash
scenario fifo_as_fresh_stream_is_an_error fresh_is_fifo
scenario fifo_as_reference_is_an_error reference_is_fifo
scenario reencoded_reference_fails real_stream_against_a_reencode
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

# --- The suite's own test programs, natively on this kernel. ENCODE_CHECK_STRICT=1 turns a skipped end-to-end
# test into a failure; the empty emulator runs the aarch64 encode_check directly. The tests left
# out on the board (BOARD_LEFT_OUT, packed beside this init from tests/left_out_tests.txt, where
# each has its reason) are filtered out; the host holds its own list of every other test, which
# must all pass here. The program's own listing comes back too, to be held against the host's.
. /left_out.env
filter=
[ -z "$BOARD_LEFT_OUT" ] || filter=--gtest_filter=-$BOARD_LEFT_OUT
for program in /tests/*; do
  name=program_$(basename "$program")
  timeout $LIMIT "$program" --gtest_list_tests >/tmp/listing 2>&1
  (cd /tmp && ENCODE_CHECK_STRICT=1 ENCODE_CHECK_EMULATOR= timeout $PROGRAM_LIMIT "$program" ${filter:+"$filter"} >/tmp/stdout 2>&1)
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
