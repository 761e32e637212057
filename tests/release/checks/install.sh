# cmake --install --strip installs the binary stripped, a plain install as it was built, with
# LICENSE beside the README.
# fixtures: one
check() {
  cd "$work/one"
  quietly cmake --install build/device --strip --prefix "$scratch/stripped"
  quietly cmake --install build/device --prefix "$scratch/plain"
  lacks_section "$scratch/stripped/bin/encode_check" .symtab ||
    fail "cmake --install --strip left the symbols in"
  has_section "$scratch/plain/bin/encode_check" .symtab || fail "a plain install stripped it"
  [ -f "$scratch/plain/share/doc/encode_check/LICENSE" ] || fail "no LICENSE beside the README"
  ok "--strip strips, a plain install keeps the symbols; LICENSE installed"
}
