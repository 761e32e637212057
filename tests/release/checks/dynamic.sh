# With ENCODE_CHECK_STATIC=OFF it links as the toolchain links any C++ program: it needs
# libstdc++.so.6 and libc.so.6, and carries no licence of them.
# fixtures: none
check() {
  local needed
  export_to "$scratch/dynamic"
  cd "$scratch/dynamic"
  quietly cmake --preset device -DENCODE_CHECK_STATIC=OFF
  quietly cmake --build --preset device
  quietly cmake --install build/device --prefix "$scratch/installed"
  require_file "$scratch/installed/bin/encode_check"
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd ' ')
  [[ " $needed " == *" libstdc++.so.6 "* && " $needed " == *" libc.so.6 "* ]] ||
    fail "it needs '$needed', not libstdc++.so.6 and libc.so.6"
  readelf -l "$binary" | grep -q 'program interpreter' || fail "it has no program interpreter"
  [ ! -e "$scratch/installed/share/doc/encode_check/licenses" ] ||
    fail "it installs licences of libraries it does not carry"
  ok "needs $needed"
}
