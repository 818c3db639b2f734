#!/usr/bin/env bash
# What a user gets from the source tree: a fresh Release build (no -Werror,
# as a user builds), `cmake --install` into a staging root, the manual page
# as man and groff show it, and the Debian package cpack makes of it.
#
#   bash tests/install_test.sh SOURCE-DIR
#
# Exit 77 (a skip) when a tool is missing, but not under CI=true, where
# tools/test.sh has installed them all.
set -euo pipefail
src=$(cd "${1:?usage: install_test.sh SOURCE-DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
stage=$work/root
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

missing() {
  if [ "${CI:-}" = true ] || [ "${CI:-}" = 1 ]; then
    echo "FAIL: $1 is missing (CI=true: tools/test.sh installs it)" >&2
    exit 1
  fi
  echo "SKIP: $1 is missing" >&2
  exit 77
}

for tool in cmake cpack dpkg-deb groff man col gzip ldd; do
  command -v "$tool" >/dev/null 2>&1 || missing "$tool"
done

# The install target would build every test program first; only the
# program and its manual page are installed, so only those are built.
timeout 120 cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
timeout 240 cmake --build "$build" -j "$(nproc)" --target vantrel vantrel_manpage >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
DESTDIR=$stage timeout 60 cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

gui=no
grep -q VANTREL_HAVE_FLTK "$build/compile_commands.json" && gui=yes
expected=(usr/bin/vantrel usr/share/man/man1/vantrel.1.gz usr/share/doc/vantrel/README.md)
if [ "$gui" = yes ]; then
  expected+=(usr/share/applications/vantrel.desktop usr/share/mime/packages/vantrel.xml)
fi
for f in "${expected[@]}"; do
  [ -f "$stage/$f" ] || fail "cmake --install left out /$f"
done
[ -x "$stage/usr/bin/vantrel" ] || fail "/usr/bin/vantrel is not executable"

program=$stage/usr/bin/vantrel
version=$("$program" --version) || fail "the installed program's --version failed"
help=$("$program" --help) || fail "the installed program's --help failed"
page=$(gzip -dc "$stage/usr/share/man/man1/vantrel.1.gz")

# The page must render without a single warning: a broken macro or an
# unknown escape otherwise only shows as garbled text.
warnings=$(printf '%s\n' "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) ||
  fail "groff failed on the manual page"
[ -z "$warnings" ] || fail "groff warns about the manual page:"$'\n'"$warnings"
if command -v mandoc >/dev/null 2>&1; then
  lint=$(printf '%s\n' "$page" | mandoc -Tlint -W warning 2>&1) || fail "mandoc -Tlint:"$'\n'"$lint"
fi
shown=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$stage/usr/share/man/man1/vantrel.1.gz" 2>&1 | col -b) ||
  fail "man -l cannot show the installed page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SETTINGS KEYS" FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$shown" || fail "the manual page has no $section section"
done

# The page follows the program: its version, every option --help names,
# and every settings key with the default --help gives it.
th_version=$(sed -n 's/^\.TH VANTREL 1 [^ ]* "vantrel \([^"]*\)".*/\1/p' <<<"$page")
[ "vantrel $th_version" = "$version" ] || fail "the manual page is of version '$th_version', the program says '$version'"
for opt in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -qF -- "${opt//-/\\-}" <<<"$page" || fail "--help names $opt, the manual page does not"
done
keys=$(sed -n '/^Settings keys/,/^$/p' <<<"$help" | grep -oE '\b[A-Z][A-Za-z0-9]+=[^ ]*')
[ -n "$keys" ] || fail "no settings keys found in --help"
for kv in $keys; do
  key=${kv%%=*}
  grep -qE "^\.BR? ${key}=" <<<"$page" || { fail "the manual page does not list the key $key"; continue; }
  grep -qE "^\.BR? ${kv}( |$)" <<<"$page" || fail "the manual page gives $key another default than --help's $kv"
done

if [ "$gui" = yes ] && command -v xmllint >/dev/null 2>&1; then
  xmllint --noout "$stage/usr/share/mime/packages/vantrel.xml" || fail "the MIME type XML does not parse"
fi
if [ "$gui" = yes ] && command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$stage/usr/share/applications/vantrel.desktop" || fail "the desktop entry does not validate"
fi

(cd "$build" && timeout 120 cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/pkg/vantrel_*.deb)
[ -f "${debs[0]}" ] || { fail "cpack made no vantrel_*.deb"; exit 1; }
deb=${debs[0]}
contents=$(dpkg-deb -c "$deb")
for f in "${expected[@]}"; do
  grep -qE " \./$f\$" <<<"$contents" || fail "the package leaves out /$f"
done
[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "the package is not named vantrel"
[ "vantrel $(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the program's"
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "the package's section is not net"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
depends=$(dpkg-deb -f "$deb" Depends)
needed=(libc6 libssl3 libstdc++6)
[ "$gui" = yes ] && needed+=(libfltk1.3 libx11-6)
# Whatever curses the program links, the package must depend on it.
for lib in $(ldd "$build/vantrel" | grep -oE 'lib(ncurses|ncursesw|tinfo)\.so\.[0-9]+' | sort -u); do
  needed+=("$(sed -E 's/^lib(.*)\.so\.([0-9]+)$/lib\1\2/' <<<"$lib")")
done
for pkg in "${needed[@]}"; do
  case ", $depends," in
    *", $pkg "* | *", $pkg,"*) ;;
    *) fail "Depends ($depends) does not name $pkg" ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "installed: ${expected[*]}"
echo "package: $(basename "$deb"), Depends: $depends"
