#!/usr/bin/env bash
# The Debian packages, end to end: builds them with cpack in BUILD (a plain build configured with
# -DCMAKE_INSTALL_PREFIX=/usr and built), checks what each holds and needs, installs them with
# dpkg into a scratch root, builds a host program against the installed SDK through pkg-config
# and through find_package, and runs it, the installed programs, a station set up as the README
# says and the installed Python package on emulated lines. Nothing outside the scratch folder
# is changed.
#   tests/package/run-package-test.sh BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-package-test.sh BUILD}" && pwd)
work=$(mktemp -d /tmp/lumo-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME COMMAND...: one named case
    local name="$1"
    shift
    if "$@" >"$work/case.log" 2>&1; then
        passed=$((passed + 1))
        echo "  ok    $name"
    else
        failed=$((failed + 1))
        echo "  FAIL  $name"
        sed 's/^/        /' "$work/case.log" | tail -25
    fi
}

echo "packages: cpack in $build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=("$build"/packages/*.deb)
deb() { ls "$build"/packages/"$1"_*.deb; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch

# --- what each package holds and needs ----------------------------------------------------------
holds() {  # holds PACKAGE PATH...: the package has every path (a ./-relative member)
    local list
    list=$(dpkg-deb -c "$(deb "$1")" | awk '{print $6}')
    shift
    for p in "$@"; do grep -qx "./$p" <<<"$list" || { echo "missing ./$p"; return 1; }; done
}
soname_is() { objdump -p "$1" | grep -q "SONAME *$2\$"; }
depends_on() {  # depends_on PACKAGE REGEX: a Depends entry matches
    dpkg-deb -f "$(deb "$1")" Depends | tr ',' '\n' | sed 's/^ *//' | grep -Eqx "$2" ||
        { echo "Depends: $(dpkg-deb -f "$(deb "$1")" Depends)"; return 1; }
}
version=$(dpkg-deb -f "$(deb liblumosdk1)" Version)
check "four packages" test "${#debs[@]}" -eq 4
check "liblumosdk1 holds the library" holds liblumosdk1 "$libdir/libLumoSDK.so.1" "$libdir/libLumoSDK.so.1.1.1000"
check "liblumosdk-dev holds header, link, pkg-config and CMake files" holds liblumosdk-dev \
    usr/include/lumo/LumoSDK.h "$libdir/libLumoSDK.so" "$libdir/pkgconfig/lumosdk.pc" \
    "$libdir/cmake/LumoSDK/LumoSDKConfig.cmake" "$libdir/cmake/LumoSDK/LumoSDKConfigVersion.cmake" \
    "$libdir/cmake/LumoSDK/LumoSDKTargets.cmake"
check "lumo-tools holds programs, man pages, sample line and docs" holds lumo-tools \
    usr/bin/LumoMP usr/bin/lumoctl usr/bin/dedura-cat usr/bin/lumo-mkimage usr/bin/lumo-history \
    usr/lib/systemd/system/lumo-history-upload.service etc/default/lumo-history usr/share/man/man1/lumo-history.1.gz \
    usr/share/man/man1/LumoMP.1.gz usr/share/man/man1/lumoctl.1.gz usr/share/man/man1/dedura-cat.1.gz \
    usr/share/man/man1/lumo-mkimage.1.gz usr/share/lumo/samples/line4.ini usr/share/doc/lumo-tools/README.md \
    usr/share/doc/lumo-tools/docs/architecture.md
check "python3-lumo holds the package" holds python3-lumo usr/lib/python3/dist-packages/lumo/__init__.py \
    usr/lib/python3/dist-packages/lumo/history.py
check "liblumosdk1 needs libudev (computed)" depends_on liblumosdk1 'libudev1( .*)?'
check "lumo-tools needs Qt Widgets (computed)" depends_on lumo-tools 'libqt6widgets6( .*)?'
for p in liblumosdk-dev lumo-tools python3-lumo; do
    check "$p pins liblumosdk1 $version" depends_on "$p" "liblumosdk1 \(= $version\)"
done
# Every dependency outside our packages is installed here in a version that satisfies it.
satisfied() {
    local bad=0
    for d in "${debs[@]}"; do
        while read -r entry; do
            [ -n "$entry" ] || continue
            local name op ver have
            name=$(awk '{print $1}' <<<"$entry")
            case "$name" in liblumosdk1) continue ;; esac
            have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
            [ -n "$have" ] || { echo "$name: not installed"; bad=1; continue; }
            if [[ "$entry" =~ \(([<>=]+)\ ([^\)]+)\) ]]; then
                op=${BASH_REMATCH[1]}
                ver=${BASH_REMATCH[2]}
                case "$op" in '>=') op=ge ;; '<=') op=le ;; '=') op=eq ;; '>>') op=gt ;; '<<') op=lt ;; esac
                dpkg --compare-versions "$have" "$op" "$ver" || { echo "$name $have: needs $entry"; bad=1; }
            fi
        done < <(dpkg-deb -f "$d" Depends | tr ',' '\n' | sed 's/^ *//; s/ *|.*//')
    done
    return $bad
}
check "every outside dependency is met on this machine" satisfied
check "apt resolves the packages as the README installs them" \
    apt-get install --simulate --no-install-recommends "${debs[@]}"

# --- install into a scratch root --------------------------------------------------------------
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The scratch root has no libc or Qt packages, so only those dependencies are waived.
check "dpkg installs the four packages into the scratch root" \
    dpkg --root="$root" --log=/dev/null --force-depends --force-not-root --force-script-chrootless -i "${debs[@]}"
installed() { [ "$(dpkg --root="$root" -s "$1" 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ]; }
for p in liblumosdk1 liblumosdk-dev lumo-tools python3-lumo; do check "$p is installed" installed "$p"; done
check "the library's SONAME is libLumoSDK.so.1" soname_is "$root/$libdir/libLumoSDK.so.1" libLumoSDK.so.1
# Emulated lines: each run gets a fresh copy of the installed sample line (four cameras).
line() {
    rm -rf "$work/line"
    mkdir -p "$work/line"
    cp "$root/usr/share/lumo/samples/line4.ini" "$work/line/"
    echo "emu:$work/line/line4.ini"
}

# --- a host program through pkg-config and through find_package --------------------------------
host_pkgconfig() {
    local flags
    flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent pkg-config --cflags --libs lumosdk)
    echo "pkg-config: $flags"
    case "$flags" in *"$root"*) ;; *) echo "flags do not point into the scratch root"; return 1 ;; esac
    # shellcheck disable=SC2086
    g++ -std=c++17 -o "$work/host-pc" "$here/host/host.cpp" $flags
    run_host "$work/host-pc"
}
host_cmake() {
    cmake -S "$here/host" -B "$work/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    grep -q "LumoSDK_DIR:PATH=$root/" "$work/host-build/CMakeCache.txt" || { echo "found another LumoSDK"; return 1; }
    cmake --build "$work/host-build"
    run_host "$work/host-build/lumo-host"
}
run_host() {
    local out
    out=$(LD_LIBRARY_PATH="$root/$libdir" LUMO_WORLD=$(line) "$1" 4)
    echo "$out"
    grep -q "^library: $root/$libdir/libLumoSDK.so.1 v1.1.1000.0\$" <<<"$out" && grep -q "^host: OK, 4 cameras" <<<"$out"
}
check "host program through pkg-config runs on an emulated line" host_pkgconfig
check "host program through find_package(LumoSDK CONFIG) runs on an emulated line" host_cmake

# --- the installed programs -------------------------------------------------------------------
# No LD_LIBRARY_PATH: the programs find the library of their own tree through their RUNPATH.
check "lumoctl --version names the scratch root's library" \
    bash -c "'$root/usr/bin/lumoctl' --version | grep -qx 'LumoSDK v1.1.1000.0 ($root/$libdir/libLumoSDK.so.1.1.1000)'"
for p in LumoMP:4.0.1000.0 lumoctl:1.1.1000.0 dedura-cat:1.1.1000.0 lumo-mkimage:1.1.1000.0 lumo-history:1.1.1000.0; do
    check "${p%%:*} --version" bash -c "'$root/usr/bin/${p%%:*}' --version | head -1 | grep -qx '${p%%:*} ${p#*:}'"
done
check "lumoctl lists the emulated line" \
    bash -c "LUMO_WORLD=$(line) '$root/usr/bin/lumoctl' list | grep -c QT7421 | grep -qx 4"
# Every option that a program's --help names is in its man page, which renders without warnings.
man_page() {
    local prog="$1" page="$root/usr/share/man/man1/$1.1.gz" text warnings opts
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tascii -ww -z 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    text=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou 2>/dev/null)
    opts=$("$root/usr/bin/$prog" --help 2>&1 | grep -oE -- '--[a-z][a-z-]+' | sort -u)
    for o in $opts; do grep -q -- "$o" <<<"$text" || { echo "$prog.1 does not name $o"; return 1; }; done
}
for p in LumoMP lumoctl dedura-cat lumo-mkimage lumo-history; do check "$p man page" man_page "$p"; done

# --- a station as the README sets it up: its own copy of LumoMP, image and settings beside it ---
station() {
    local st="$work/station" world
    mkdir -p "$st"
    install -m 755 "$root/usr/bin/LumoMP" "$st/LumoMP"
    "$root/usr/bin/lumo-mkimage" -o "$st/fw.bin"
    printf '[SETTING]\nBinFile=fw.bin\nExpectedCount=4\n' >"$st/LumoMP.ini"
    world=$(line)
    LD_LIBRARY_PATH="$root/$libdir" LUMO_WORLD="$world" "$st/LumoMP" --console --run </dev/null | tail -8
    # every camera's ROM holds the image
    for n in 1 2 3 4; do
        cmp -n "$(stat -c %s "$st/fw.bin")" "$st/fw.bin" "$work/line/roms/camera-$n.rom" || return 1
    done
    [ "$(grep -c ',OK,' "$st/LumoMP-results.csv")" = 4 ] || return 1
    # the history beside it holds the same four rows, as lumo-history tells them
    "$root/usr/bin/lumo-history" --file "$st/LumoMP-history.sqlite" --json yield --by station |
        grep -q '"failed":0,.*"rows":4'
}
check "station: LumoMP --console --run flashes four emulated cameras" station

# --- a station folder (--station) an engineering account keeps: the installed program, a signed
# image, the permission refusal ----------------------------------------------------------------
roms_are() {  # roms_are FILE...: the four ROM files hold these bytes
    local n=1
    for f in "$@"; do cmp "$f" "$work/line/roms/camera-$n.rom" || return 1; n=$((n + 1)); done
}
signed_station() {
    command -v minisign >/dev/null || { echo "minisign is not installed"; return 1; }
    local st="$work/signed" world key out rc sha
    rm -rf "$st"
    mkdir -p "$st" "$work/keys"
    chmod 755 "$st"
    [ -f "$work/keys/release.pub" ] || minisign -G -W -p "$work/keys/release.pub" -s "$work/keys/release.sec" </dev/null >/dev/null
    key=$(sed -n 2p "$work/keys/release.pub")
    "$root/usr/bin/lumo-mkimage" -o "$st/fw.bin"
    printf '[SETTING]\nBinFile=fw.bin\nExpectedCount=4\nTrustedKeys=%s\n' "$key" >"$st/LumoMP.ini"
    chmod 644 "$st/fw.bin" "$st/LumoMP.ini"
    sha=$(sha256sum "$st/fw.bin" | cut -d' ' -f1)
    # trace records on stderr: the whole SHA-256 goes into the trace
    printf '[OUTPUT]\nVIEW=1\n' >"$root/usr/bin/TvDbgCfg.ini"
    run() { LD_LIBRARY_PATH="$root/$libdir" LUMO_WORLD="$world" "$root/usr/bin/LumoMP" "$@" </dev/null >"$work/out.txt" 2>&1; }

    # unsigned: refused (exit 2), naming the file and why, every ROM as it was
    world=$(line)
    LD_LIBRARY_PATH="$root/$libdir" LUMO_WORLD="$world" "$root/usr/bin/lumoctl" list >/dev/null 2>&1
    mkdir -p "$work/before" && for n in 1 2 3 4; do cp "$work/line/roms/camera-$n.rom" "$work/before/$n"; done
    rc=0; run --station "$st" --console --run || rc=$?
    [ "$rc" = 2 ] || { echo "unsigned: exit $rc"; cat "$work/out.txt"; return 1; }
    grep -q "fw.bin is not approved: no signature" "$work/out.txt" || { cat "$work/out.txt"; return 1; }
    roms_are "$work"/before/1 "$work"/before/2 "$work"/before/3 "$work"/before/4
    [ ! -e "$st/LumoMP-results.csv" ]

    # signed by engineering: written, the trusted comment and the SHA-256 in report and trace
    minisign -S -s "$work/keys/release.sec" -m "$st/fw.bin" -t "release 4.2" </dev/null >/dev/null
    chmod 644 "$st/fw.bin.minisig"
    rc=0; LUMO_STATION="$st" run --console --run || rc=$?
    [ "$rc" = 0 ] || { echo "signed: exit $rc"; tail -20 "$work/out.txt"; return 1; }
    [ "$(grep -c ",$sha,release 4.2,.*,OK," "$st/LumoMP-results.csv")" = 4 ] || { cat "$st/LumoMP-results.csv"; return 1; }
    grep -q "SHA-256 ${sha:0:16}" "$work/out.txt" || { echo "no short SHA-256 on the console"; return 1; }
    grep -q "Image SHA-256 $sha" "$work/out.txt" || { echo "no SHA-256 in the trace"; return 1; }

    # a settings file any user may change: refused, naming it and the fix
    world=$(line)
    chmod o+w "$st/LumoMP.ini"
    rc=0; run --station "$st" --console --run || rc=$?
    chmod o-w "$st/LumoMP.ini"
    [ "$rc" = 2 ] || { echo "world-writable: exit $rc"; return 1; }
    grep -q "$st/LumoMP.ini can be changed by any user: chmod o-w" "$work/out.txt" || { cat "$work/out.txt"; return 1; }
    # ... and a folder any user may write, without the sticky bit
    chmod 777 "$st"
    rc=0; run --station "$st" --console --run || rc=$?
    chmod 755 "$st"
    [ "$rc" = 2 ] && grep -q "which any user may write" "$work/out.txt" || { cat "$work/out.txt"; return 1; }
    [ ! -e "$work/line/roms/camera-1.rom" ] || ! cmp -s "$st/fw.bin" "$work/line/roms/camera-1.rom" ||
        { echo "a refused run wrote camera 1"; return 1; }
    rm -f "$root/usr/bin/TvDbgCfg.ini"
}
check "station folder: signed images only, SHA-256 in report and trace, permissions refused" signed_station

# --- the installed Python package, the library found by the system's loader -----------------------
python_installed() {
    LD_LIBRARY_PATH="$root/$libdir" PYTHONPATH="$root/usr/lib/python3/dist-packages" LUMO_WORLD=$(line) \
        /usr/bin/python3 -c "
import lumo, sys
assert lumo.__file__.startswith('$root/'), lumo.__file__
assert lumo.library_path() == '$root/$libdir/libLumoSDK.so.1.1.1000', lumo.library_path()
cams = lumo.cameras()
assert [c.identity().part_number for c in cams] == ['QT7421'] * 4
print('python: ok', lumo.library_path())
"
}
check "python3-lumo finds the installed library and the line" python_installed

echo "package test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
