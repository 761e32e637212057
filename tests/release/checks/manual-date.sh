# The manual page is dated by the commit built, never by the day of the build: a checkout gives
# its commit's date, a builder's -DENCODE_CHECK_COMMIT_TIME is taken over SOURCE_DATE_EPOCH, and
# a tree that cannot tell its commit gives no date.
# fixtures: none
check() {
  local expected given=0123456789abcdef0123456789abcdef01234567
  # page_date DIR: the date of the page that configuring DIR made.
  page_date() { sed -n 's/^\.TH ENCODE_CHECK 1 "\([^"]*\)".*/\1/p' "$1/build/device/encode_check.1"; }
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  quietly cmake --preset device
  expected=$(date -u -d "@$(git log -1 --format=%ct)" +%F)
  [ "$(page_date .)" = "$expected" ] ||
    fail "a checkout's page is dated '$(page_date .)', not $expected, its commit's date"
  SOURCE_DATE_EPOCH=0 quietly cmake --preset device -DENCODE_CHECK_COMMIT=$given \
    -DENCODE_CHECK_COMMIT_TIME=86400
  [ "$(page_date .)" = 1970-01-02 ] ||
    fail "given the commit time 86400, the page is dated '$(page_date .)', not 1970-01-02"
  export_unstamped "$scratch/unstamped"
  cd "$scratch/unstamped"
  quietly cmake --preset device
  [ -f build/device/encode_check.1 ] && [ -z "$(page_date .)" ] ||
    fail "a tree that cannot tell its commit dates its page '$(page_date .)'"
  ok "$expected from the commit, 1970-01-02 from a given time, none when unknown"
}
