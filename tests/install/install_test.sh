#!/bin/sh
# Installs the build into a fresh prefix and checks it as a user meets it:
# exactly the files a user needs (no simulator, no stand-in stage library),
# the library's SONAME and 30 exports, the program's RPATH, and a C program
# built against the installed library through pkg-config alone.
#
# Environment (set by CMake): CMAKE BUILD_DIR SOURCE_DIR CC CFLAGS LIBDIR
# BINDIR INCLUDEDIR DATADIR LIB_FILE LIB_SONAME LIB_LINKNAME RPATH VERSION
# PROBE_SOURCE
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# Only the prefix's own RPATH and pkg-config file may lead to the library.
unset LD_LIBRARY_PATH PKG_CONFIG_LIBDIR

"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }

# Every file and link in the prefix. Anything else (lc8-sim, libTango_DLL,
# a test or static library) fails here: an installed stand-in stage library
# would be loaded instead of the vendor's.
expected=$(sort <<LIST
$BINDIR/Trelvane
$BINDIR/hex2iic
$INCLUDEDIR/zel_dll.h
$LIBDIR/$LIB_FILE
$LIBDIR/$LIB_SONAME
$LIBDIR/$LIB_LINKNAME
$LIBDIR/pkgconfig/zel_dll.pc
lib/udev/rules.d/60-zel-dmd.rules
$DATADIR/trelvane/allblack.bmp
LIST
)
actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || {
  printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  fail "the prefix holds other files than expected"
}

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

# resolved PROGRAM LIBRARY: the file the dynamic loader would load.
resolved() {
  path=$(ldd "$1" | awk -v lib="$2" '$1 == lib && $2 == "=>" {print $3}')
  [ -n "$path" ] || fail "ldd finds no $2 for $1"
  realpath "$path"
}

program="$prefix/$BINDIR/Trelvane"
runpath=$(readelf -d "$program" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]$/\2/p')
[ "$runpath" = "$RPATH" ] || fail "Trelvane's RPATH is '$runpath', not '$RPATH'"
[ "$(resolved "$program" "$LIB_SONAME")" = "$(realpath "$lib")" ] ||
  fail "the installed Trelvane does not load the installed library"
[ "$(resolved "$BUILD_DIR/bin/Trelvane" "$LIB_SONAME")" = "$(realpath "$BUILD_DIR/lib/$LIB_FILE")" ] ||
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
[ "$(resolved "$work/zel_probe" "$LIB_SONAME")" = "$(realpath "$lib")" ] ||
  fail "the C program does not load the installed library"
"$work/zel_probe" || fail "the C program fails against the installed library"
