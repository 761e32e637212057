#!/usr/bin/env bash
# Fetches the emulated board's kernel and userland from Debian's arm64 archive, without
# installing anything here: the kernel image that linux-image-arm64 depends on, its configfs and
# null_blk modules, and busybox-static.
#   fetch_board.sh DIR   ->  DIR/vmlinuz  DIR/busybox  DIR/modules/*.ko  DIR/versions
# versions names the kernel release and busybox that the board runs, with their packages.
# The packages stay in DIR/debs, so a rerun downloads nothing. The arm64 package lists come from
# scripts/install-deps.sh test. versions is written last, and only when everything was had: where
# the parts cannot be fetched (no network, no arm64 lists), this says why and exits 77, the board
# tests' skip, or 1 under ENCODE_CHECK_STRICT=1.
set -euo pipefail
umask 022
# No command is found through a relative entry of PATH: the fetch stands in folders of the cache.
IFS=: read -ra path_entries <<<"$PATH"
PATH=
for entry in "${path_entries[@]}"; do
  [[ "$entry" != /* ]] || PATH+=${PATH:+:}$entry
done
# The cache's own name is not resolved: a link there is refused below.
dir=$(realpath -m -- "$(dirname -- "$1")")/$(basename -- "$1")
[ -e "$dir" ] || [ -L "$dir" ] || mkdir -p "$dir"
if [ -L "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ]; then
  echo "the board's cache $dir is not a folder of this user's" >&2
  exit 1
fi
# A cache that an earlier run left open to others (made under another umask) may hold what they
# planted there: it is closed first, then every link and every entry of another owner in it is
# removed, never followed. Only then are its folders made, closed and cleaned the same way.
chmod go-w "$dir"
remove_foreign() {
  find "$1" -mindepth 1 -maxdepth 1 \( -type l -o ! -user "$(id -u)" \) -exec rm -rf -- {} +
}
remove_foreign "$dir"
for folder in debs modules; do
  [ -d "$dir/$folder" ] || mkdir "$dir/$folder"
  chmod go-w "$dir/$folder"
  remove_foreign "$dir/$folder"
done
rm -f "$dir/versions"
# One fetch at a time; the copies that a killed one left are removed.
exec {lock}>"$dir/lock"
flock "$lock"
rm -rf "$dir"/fetch.*
# What this run reads, downloads and unpacks: copies of its own, in a folder no other user can
# enter, which it works from.
private=$(mktemp -d "$dir/fetch.XXXXXX")
trap 'rm -rf "$private"' EXIT
cd "$private"

# cannot_fetch WHY: ends here, a skip unless the project's strictness is asked for.
cannot_fetch() {
  if [ "${ENCODE_CHECK_STRICT:-}" = 1 ]; then
    echo "the board's parts cannot be fetched: $1" >&2
    exit 1
  fi
  echo "skipped: the board's parts cannot be fetched here: $1" >&2
  exit 77
}

kernel=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:arm64$/, "", $2); print $2; exit }')
if [ -z "$kernel" ]; then
  cannot_fetch "no arm64 kernel in the package lists (bash scripts/install-deps.sh test adds them)"
fi
# deb_of PACKAGE VERSION: a private copy of the downloaded file of that version, if the cache
# holds one whose SHA-256 is one that apt's signed package lists give for it. The copy is what is
# hashed and then unpacked, so a file planted in the cache under that name and version, or one
# that changes between two reads (a FIFO), is never unpacked.
deb_of() {
  local sums file copy=$private/$1.deb
  sums=$(apt-cache show "$1:arm64=$2" | awk '$1 == "SHA256:" { print $2 }')
  for file in "$dir/debs/$1"_*_arm64.deb; do
    [ -f "$file" ] || continue
    cp -- "$file" "$copy"
    if grep -qxF "$(sha256sum <"$copy" | cut -d ' ' -f 1)" <<<"$sums"; then
      echo "$copy"
      return
    fi
  done
}
# newest PACKAGE: the file of the version apt would install now, downloaded unless the cache holds
# it already; files of older versions left from earlier runs are passed over. A download lands
# in the private folder, and only its hashed copy moves into the cache.
newest() {
  local version deb
  version=$(apt-cache policy "$1:arm64" | awk '$1 == "Candidate:" { print $2 }')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "no version of $1:arm64 in the package lists" >&2
    return 1
  fi
  deb=$(deb_of "$1" "$version")
  if [ -z "$deb" ]; then
    mkdir "$private/download"
    (cd "$private/download" && apt-get download -q -o APT::Sandbox::User=root "$1:arm64=$version") >&2 ||
      cannot_fetch "apt-get download $1:arm64=$version failed (above)"
    for file in "$private/download/$1"_*_arm64.deb; do
      [ -f "$file" ] && mv -fT "$file" "$dir/debs/${file##*/}"
    done
    rm -rf "$private/download"
    deb=$(deb_of "$1" "$version")
  fi
  [ -n "$deb" ] || return 1
  echo "$deb"
}
kernel_deb=$(newest "$kernel") || exit
busybox_deb=$(newest busybox-static) || exit

# Only the few members the board needs: the modules tree alone is some 300 MB. A release ships
# its modules plain (.ko) or compressed (.ko.xz, .ko.zst), and busybox in /bin or /usr/bin.
unpacked=$private/unpacked
mkdir "$unpacked"
dpkg-deb --fsys-tarfile "$kernel_deb" |
  tar -x -C "$unpacked" --wildcards './boot/vmlinuz-*' '*/kernel/fs/configfs/configfs.ko*' \
    '*/kernel/drivers/block/null_blk/null_blk.ko*'
dpkg-deb --fsys-tarfile "$busybox_deb" | tar -x -C "$unpacked" --wildcards '*bin/busybox'
# Each part is made in the private folder and renamed into place: a link standing there is
# replaced, never followed.
vmlinuz=$(ls "$unpacked"/boot/vmlinuz-*)
cp "$vmlinuz" "$private/vmlinuz"
mv -fT "$private/vmlinuz" "$dir/vmlinuz"
for module in configfs null_blk; do
  file=$(find "$unpacked" -name "$module.ko*")
  case "$file" in
    *.ko) cp "$file" "$private/$module.ko" ;;
    *.ko.xz) xz -d -c "$file" >"$private/$module.ko" ;;
    *.ko.zst) zstd -q -d -c "$file" >"$private/$module.ko" ;;
    *)
      echo "no single $module module in $kernel_deb: ${file:-none}" >&2
      exit 1
      ;;
  esac
  mv -fT "$private/$module.ko" "$dir/modules/$module.ko"
done
cp "$(find "$unpacked" -path '*bin/busybox' -type f)" "$private/busybox"
mv -fT "$private/busybox" "$dir/busybox"

# What the board boots, as the board itself will say it (uname -r; busybox's version), each
# with the package it came from.
package_version() { dpkg-deb -f "$1" Package Version | sed 's/^[^:]*: //' | paste -sd ' '; }
busybox_version=$(dpkg-deb -f "$busybox_deb" Version | sed 's/^[0-9]*://; s/-[^-]*$//')
{
  echo "kernel ${vmlinuz##*/vmlinuz-} ($(package_version "$kernel_deb"))"
  echo "busybox $busybox_version ($(package_version "$busybox_deb"))"
} >"$private/versions"
mv -fT "$private/versions" "$dir/versions"
cat "$dir/versions"
