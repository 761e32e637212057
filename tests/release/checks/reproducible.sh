# Both clones give the same archive and sum; the comparison sees a byte changed.
# fixtures: one another
check() {
  local archive
  archive=$(archive_name "$work/one")
  # The comparison sees a difference: a copy of one clone's artifacts with one byte changed.
  mkdir -p "$scratch/build/device/packages"
  cp "$work/one/$archive" "$work/one/$archive.sha256" "$scratch/build/device/packages/"
  printf '\x01' | dd of="$scratch/$archive" bs=1 seek=100 conv=notrunc status=none
  ! same_archives "$work/one" "$scratch" 2>/dev/null ||
    fail "the comparison does not see a byte changed in the archive"
  same_archives "$work/one" "$work/another-clone" || fail "the two clones built different archives"
  ok "same archive and sum from both clones" \
    "(sha256 $(sha256sum <"$work/one/$archive" | cut -c1-16)...); a changed byte is seen"
}
