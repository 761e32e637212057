# The archive holds the build's binary stripped, README, LICENSE and the licences of the libraries
# linked in, and a .sha256 that sha256sum -c accepts.
# fixtures: one
check() {
  local archive listing shipped missing=() entry
  cd "$work/one"
  archive=$(archive_name .)
  listing=$(tar -tzf "$archive")
  shipped=$(shipped_binary)
  aarch64-linux-gnu-strip -o "$scratch/stripped" "$binary"
  lacks_section "$shipped" .symtab || fail "the archive's binary is not stripped"
  cmp -s "$shipped" "$scratch/stripped" || fail "the archive's binary is not the build's stripped"
  # What a shipper of the static C library must give with it, and this project's own licence.
  for entry in LICENSE README.md licenses/libc6-dev-arm64-cross.copyright licenses/LGPL-2.1 \
    licenses/GPL-3; do
    grep -q "^[^/]*/share/doc/encode_check/$entry\$" <<<"$listing" || missing+=("$entry")
  done
  [ ${#missing[@]} -eq 0 ] || fail "the archive lacks: ${missing[*]}; it holds:"$'\n'"$listing"
  (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256") ||
    fail "sha256sum -c does not accept $archive.sha256"
  ok "the build's binary stripped, LICENSE, README, $(grep -c '/licenses/.' <<<"$listing")" \
    "licence files; sha256sum -c accepts its sum"
}
