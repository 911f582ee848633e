#!/usr/bin/env bash
# Checks a Debian package of wavlift: what it installs, its metadata, that
# the programs in it are stripped, the manual pages and the changelog
# compressed as Debian wants, the copyright in its machine-readable form, and
# what lintian finds, when it is installed.   tests/check_package.sh FILE.deb
set -euo pipefail
deb=$1
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package: $*" >&2; exit 1; }

doc=./usr/share/doc/wavlift
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/wavlift ./usr/bin/scopesim ./usr/share/man/man1/wavlift.1.gz \
            ./usr/share/man/man1/scopesim.1.gz ./usr/share/bash-completion/completions/wavlift \
            $doc/copyright $doc/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "$path is missing"
done
[ "$(dpkg-deb -f "$deb" Package)" = wavlift ] || fail "the package is not named wavlift"
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || fail "no version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no section"
# The synopsis, then the extended description on lines of their own.
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no extended description"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
dpkg-deb -x "$deb" "$dir"
for program in wavlift scopesim; do
  ! readelf -S "$dir/usr/bin/$program" | grep -q '\.symtab' || fail "$program is not stripped"
  readelf -d "$dir/usr/bin/$program" | grep -q 'BIND_NOW' || fail "$program is not linked -z now"
done
"$dir/usr/bin/wavlift" --version >/dev/null || fail "the packaged wavlift does not run"

# gzip -9n: the header's flags name no file, its time is 0, and its extra
# flags say maximum compression, so that the same page gives the same bytes.
for gz in usr/share/man/man1/wavlift.1.gz usr/share/man/man1/scopesim.1.gz \
          usr/share/doc/wavlift/changelog.gz; do
  read -r -a header < <(od -An -tu1 -N10 "$dir/$gz")
  [ "${header[0]}-${header[1]}" = 31-139 ] || fail "$gz is not gzip"
  (( (header[3] & 8) == 0 )) || fail "$gz holds its file's name (not gzip -n)"
  [ "${header[*]:4:4}" = "0 0 0 0" ] || fail "$gz holds a time (not gzip -n)"
  [ "${header[8]}" = 2 ] || fail "$gz is not compressed with -9"
done
for page in wavlift scopesim; do
  zcat "$dir/usr/share/man/man1/$page.1.gz" | cmp -s - "$top/man/$page.1" ||
    fail "$page.1.gz is not man/$page.1"
done

zcat "$dir/usr/share/doc/wavlift/changelog.gz" >"$dir/changelog"
logged=$(dpkg-parsechangelog -l "$dir/changelog" -S Version) || fail "the changelog does not parse"
[ "$logged" = "$version" ] || fail "the changelog's last entry is $logged, the package $version"

copyright=$dir/usr/share/doc/wavlift/copyright
head -1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) license"
# The license's text, as LICENSE has it, indented and with " ." for blank lines.
sed -n '/^Permission/,$p' "$top/LICENSE" | sed 's/^$/./; s/^/ /' >"$dir/license"
sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | cmp -s - "$dir/license" ||
  fail "the copyright file's license text is not LICENSE's"

if command -v lintian >/dev/null; then
  # Errors and warnings fail the package; the pedantic and informational
  # tags are shown.
  lintian --fail-on error,warning --display-info --pedantic "$deb" 2> >(grep -v 'root privileges' >&2) ||
    fail "lintian finds errors or warnings"
else
  echo "package: lintian is not installed; the package is not checked by it"
fi
echo "package: $deb is complete"
