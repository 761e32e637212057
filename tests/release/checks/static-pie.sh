# The archive's binary is a static PIE for aarch64: no program interpreter, no needed library.
# fixtures: one
check() {
  local shipped headers
  shipped=$(shipped_binary)
  headers=$(readelf --file-header --program-headers --dynamic "$shipped")
  if ! grep -q 'Machine: *AArch64' <<<"$headers" || ! grep -q 'Type: *DYN' <<<"$headers" ||
    grep -q -e INTERP -e NEEDED <<<"$headers"; then
    grep -e Machine: -e Type: -e INTERP -e 'program interpreter' -e NEEDED <<<"$headers" >&2 || true
    fail "the archive's binary is not a static PIE for aarch64 (above)"
  fi
  ok "position-independent, no program interpreter, no needed library"
}
