#!/usr/bin/env bash
# Checks a Debian package of wavlift: what it installs, its metadata, and
# that the programs in it are stripped.   tests/check_package.sh FILE.deb
set -euo pipefail
deb=$1
fail() { echo "package: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/wavlift ./usr/bin/scopesim ./usr/share/man/man1/wavlift.1 \
            ./usr/share/man/man1/scopesim.1 ./usr/share/bash-completion/completions/wavlift; do
  grep -qx "$path" <<<"$contents" || fail "$path is missing"
done
[ "$(dpkg-deb -f "$deb" Package)" = wavlift ] || fail "the package is not named wavlift"
[ -n "$(dpkg-deb -f "$deb" Version)" ] || fail "no version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
dpkg-deb -x "$deb" "$dir"
for program in wavlift scopesim; do
  ! readelf -S "$dir/usr/bin/$program" | grep -q '\.symtab' || fail "$program is not stripped"
done
"$dir/usr/bin/wavlift" --version >/dev/null || fail "the packaged wavlift does not run"
echo "package: $deb is complete"
