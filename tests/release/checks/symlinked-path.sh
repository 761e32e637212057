# A checkout reached through a symlinked path configures as its commit.
# fixtures: none
check() {
  clone "$scratch/clone" 022
  ln -s "$scratch/clone" "$scratch/linked"
  cd "$scratch/linked"
  quietly cmake -S "$scratch/linked" -B "$scratch/linked/build/device" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$scratch/linked/cmake/aarch64-linux-gnu.cmake"
  [[ "$(what_configured "$scratch/linked")" == *" $commit" ]] ||
    fail "configured through a symlinked path as '$(what_configured "$scratch/linked")'"
  ok "configured through $scratch/linked as $commit"
}
