#!/bin/sh
# Installs the build into a fresh prefix and checks it as a user meets it:
# exactly the files a user needs (no simulator, no stand-in stage library),
# the library's SONAME and 30 exports, the program's RPATH, and a C program
# built against the installed library through pkg-config alone. Then installs
# it as a distribution stages it (prefix /usr under DESTDIR) and checks the
# pkg-config flags there. The build's own install_manifest.txt, the record of
# a real install, is left as it was.
#
# Environment (set by CMake): CMAKE BUILD_DIR SOURCE_DIR CC CFLAGS LIBDIR
# BINDIR INCLUDEDIR DATADIR DOCDIR MANDIR LIB_FILE LIB_SONAME LIB_LINKNAME RPATH
# (empty: the build installs no RPATH) BUILD_RPATH (0: the build tree has
# none either) VERSION PROBE_SOURCE
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# Only the prefix's own RPATH and pkg-config file may lead to the library.
unset LD_LIBRARY_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
unset PKG_CONFIG_ALLOW_SYSTEM_CFLAGS PKG_CONFIG_ALLOW_SYSTEM_LIBS

# What `cmake --install` runs, but from a copy whose manifest goes into $work:
# `cmake --install` would replace the build's manifest (and fail on one that
# a root install left).
manifest="$BUILD_DIR/install_manifest.txt"
manifest_state() {
  if [ -e "$manifest" ]; then stat -c '%i %s %Y %U' "$manifest" && cksum <"$manifest"; else echo absent; fi
}
manifest_before=$(manifest_state)
# shellcheck disable=SC2016 # CMake's variable, kept as it is
sed 's|^file(WRITE ".*/${CMAKE_INSTALL_MANIFEST}"|file(WRITE "'"$work"'/${CMAKE_INSTALL_MANIFEST}"|' \
  "$BUILD_DIR/cmake_install.cmake" >"$work/cmake_install.cmake"
grep -q "^file(WRITE \"$work/" "$work/cmake_install.cmake" ||
  fail "no manifest line found in $BUILD_DIR/cmake_install.cmake"
# install_tree PREFIX: installs into PREFIX (under DESTDIR when it is set).
install_tree() {
  "$CMAKE" -DCMAKE_INSTALL_PREFIX="$1" -P "$work/cmake_install.cmake" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "installing into $1"; }
}

install_tree "$prefix"

# Every file and link in the prefix. Anything else (lc8-sim, libTango_DLL,
# a test or static library) fails here: an installed stand-in stage library
# would be loaded instead of the vendor's.
expected=$(sort <<LIST
$BINDIR/Trelvane
$BINDIR/hex2iic
$LIBEXECDIR/trelvane/trelvane-image-decoder
$LIBEXECDIR/trelvane/zel-image-decoder
$INCLUDEDIR/zel_dll.h
$LIBDIR/$LIB_FILE
$LIBDIR/$LIB_SONAME
$LIBDIR/$LIB_LINKNAME
$LIBDIR/pkgconfig/zel_dll.pc
$LIBDIR/zel_dll/zel-image-io.so
lib/udev/rules.d/60-zel-dmd.rules
$DATADIR/trelvane/allblack.bmp
$DOCDIR/LICENSE
$DOCDIR/README.md
$DOCDIR/DejaVuSans-LICENSE
$DOCDIR/docs/trelvane-demo.png
$MANDIR/man1/Trelvane.1
$MANDIR/man1/hex2iic.1
LIST
)
actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || {
  printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  fail "the prefix holds other files than expected"
}
# The manifest records all of them, the pkg-config file written at install
# time included, so that they can be removed again.
recorded=$(sed "s|^$prefix/||" "$work/install_manifest.txt" | sort)
[ "$recorded" = "$expected" ] || {
  printf 'recorded:\n%s\n' "$recorded" >&2
  fail "the install manifest does not list what was installed"
}

# Every file the installed README links to is installed where the link
# points.
readme="$prefix/$DOCDIR/README.md"
for link in $(grep -oE '\]\([^)#]+\)' "$readme" | sed -E 's/^\]\((.*)\)$/\1/' | grep -v '://'); do
  [ -f "$(dirname "$readme")/$link" ] || fail "the installed README links to $link, which is not installed"
done

# The manual pages: groff renders them without a warning, each names its
# program, every option hex2iic --help lists and every ZEL_ variable the
# library reads is on its page, and both point to the installed README.
for page in Trelvane hex2iic; do
  man="$prefix/$MANDIR/man1/$page.1"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1) || fail "groff fails on $page.1"
    [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  else
    echo "install_test: no groff, $page.1 not rendered" >&2
  fi
  grep -q "^$page \\\\- " "$man" || fail "$page.1 has no NAME line for $page"
  grep -qF "/$DOCDIR/README.md" "$man" || fail "$page.1 does not name the installed README"
done
for option in $("$prefix/$BINDIR/hex2iic" --help | grep -oE -- '--[a-z]+' | sort -u); do
  grep -qF "$(echo "$option" | sed 's/-/\\-/g')" "$prefix/$MANDIR/man1/hex2iic.1" ||
    fail "hex2iic.1 does not describe $option"
done
for variable in $(grep -rhoE 'getenv\("ZEL_[A-Z_]+' "$SOURCE_DIR/zel_dll" | sed 's/.*"//' | sort -u) TRELVANE_COM; do
  grep -qF "$variable" "$prefix/$MANDIR/man1/Trelvane.1" || fail "Trelvane.1 does not describe $variable"
done

lib="$prefix/$LIBDIR/$LIB_FILE"
readelf -d "$lib" | grep -q "(SONAME).*\[$LIB_SONAME\]" || fail "SONAME of $lib is not $LIB_SONAME"
[ "$(readlink "$prefix/$LIBDIR/$LIB_SONAME")" = "$LIB_FILE" ] || fail "$LIB_SONAME does not link to $LIB_FILE"

# The installed header and library agree on the 30 exports.
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
declared=$(sed -nE 's/^ZEL_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' \
  "$prefix/$INCLUDEDIR/zel_dll.h" | sort)
[ "$(echo "$declared" | wc -l)" -eq 30 ] || fail "the installed header declares $(echo "$declared" | wc -l) exports"
[ "$exports" = "$declared" ] || {
  printf 'exported:\n%s\n' "$exports" >&2
  fail "the installed library's exports differ from its header"
}

# resolved PROGRAM LIBRARY [SEARCH_PATH]: the file the dynamic loader would
# load, with SEARCH_PATH as LD_LIBRARY_PATH when it is given.
resolved() {
  path=$(LD_LIBRARY_PATH=${3:-} ldd "$1" | awk -v lib="$2" '$1 == lib && $2 == "=>" {print $3}')
  [ -n "$path" ] || fail "ldd finds no $2 for $1"
  realpath "$path"
}

# Without an RPATH (-DCMAKE_SKIP_INSTALL_RPATH=ON, as distributions build)
# the library is found where the system's loader looks, here the search path.
program="$prefix/$BINDIR/Trelvane"
runpath=$(readelf -d "$program" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]$/\2/p')
[ "$runpath" = "$RPATH" ] || fail "Trelvane's RPATH is '$runpath', not '$RPATH'"
search=""
[ -n "$RPATH" ] || search="$prefix/$LIBDIR"
[ "$(resolved "$program" "$LIB_SONAME" "$search")" = "$(realpath "$lib")" ] ||
  fail "the installed Trelvane does not load the installed library"
search=""
[ "$BUILD_RPATH" = 1 ] || search="$BUILD_DIR/lib"
[ "$(resolved "$BUILD_DIR/bin/Trelvane" "$LIB_SONAME" "$search")" = \
  "$(realpath "$BUILD_DIR/lib/$LIB_FILE")" ] ||
  fail "the built Trelvane does not load the built library"

# The installed tool makes the same boot image as the built one.
"$prefix/$BINDIR/hex2iic" --pid 0x1004 "$SOURCE_DIR/sim/board/demo_firmware.hex" "$work/zel_usb.iic" ||
  fail "the installed hex2iic fails"
cmp -s "$work/zel_usb.iic" "$BUILD_DIR/share/zel_usb.iic" || fail "hex2iic images differ"

# A user's program: pkg-config is all it knows of the prefix.
export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion zel_dll)" = "$VERSION" ] || fail "pkg-config version is not $VERSION"
flags=$(pkg-config --cflags --libs zel_dll) || fail "pkg-config zel_dll"
# shellcheck disable=SC2086 # the flags are words
$CC $CFLAGS -std=c11 -Wall -Wextra -Werror -o "$work/zel_probe" "$PROBE_SOURCE" $flags ||
  fail "the C program does not build against the installed library"
export LD_LIBRARY_PATH="$prefix/$LIBDIR"
[ "$(resolved "$work/zel_probe" "$LIB_SONAME" "$LD_LIBRARY_PATH")" = "$(realpath "$lib")" ] ||
  fail "the C program does not load the installed library"
# Its images are decoded by the installed decoder, found from the library's
# own folder; without it the read is refused, with one line that says so.
"$work/zel_probe" "$prefix/$DATADIR/trelvane/allblack.bmp" ||
  fail "the C program fails against the installed library"
# The program looks for its decoder the same way, from its own folder.
[ -x "$prefix/$BINDIR/$BIN_TO_DECODER/trelvane-image-decoder" ] ||
  fail "Trelvane's decoder is not at $BIN_TO_DECODER from $BINDIR"
decoder="$prefix/$LIBEXECDIR/trelvane/zel-image-decoder"
mv "$decoder" "$decoder.away"
probe_rc=0
"$work/zel_probe" "$prefix/$DATADIR/trelvane/allblack.bmp" 2>"$work/probe.err" || probe_rc=$?
mv "$decoder.away" "$decoder"
[ "$probe_rc" -ne 0 ] || fail "an image was read without the installed decoder"
[ "$(grep -c 'image decoder' "$work/probe.err")" -eq 1 ] || {
  cat "$work/probe.err" >&2
  fail "a missing decoder is not said once"
}
unset LD_LIBRARY_PATH

# As a distribution stages it. The pkg-config file names /usr itself, so that
# pkgconf recognises the system's folders and leaves them out: a user's -L
# must not put the system's library folder ahead of the user's own.
dest="$work/dest"
DESTDIR="$dest" install_tree /usr
pc="$dest/usr/$LIBDIR/pkgconfig/zel_dll.pc"
[ -f "$pc" ] || fail "no $pc in the staged tree"
grep -qx 'prefix=/usr' "$pc" || fail "the staged pkg-config file does not name the prefix /usr"
grep -qx "/usr/$LIBDIR/pkgconfig/zel_dll.pc" "$work/install_manifest.txt" ||
  fail "the staged install's manifest does not list /usr/$LIBDIR/pkgconfig/zel_dll.pc"
expected_flags="-lzel_dll"
case ":$(pkg-config --variable=pc_system_libdirs pkg-config):" in
  *":/usr/$LIBDIR:"*) ;;
  *) expected_flags="-L/usr/$LIBDIR -lzel_dll" ;;  # a library folder pkgconf does not know
esac
flags=$(PKG_CONFIG_PATH="$dest/usr/$LIBDIR/pkgconfig" pkg-config --cflags --libs zel_dll) ||
  fail "pkg-config zel_dll in the staged tree"
flags=${flags% }  # pkgconf ends the line with a space
[ "$flags" = "$expected_flags" ] || fail "pkg-config gives '$flags' for /usr, not '$expected_flags'"

[ "$(manifest_state)" = "$manifest_before" ] || fail "$manifest was changed"
