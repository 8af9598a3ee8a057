#!/bin/sh
# The image layer's face: the few headers of imaging/ that the other folders may include. Checks
# that the face is closed under its includes (a face header includes no other header of
# imaging/), so that an include root holding only the face compiles, and that no file of
# conversion/, cli/ or ui/ includes a header of imaging/ outside it. Everything else in imaging/
# (the readers, the writers' internals, the scaler, the page populator, the PNG format helpers,
# the bridge to Qt's readers) is for imaging/ itself and the tests.
#
#   tools/imaging-face.sh [--list | --face] [SOURCE_ROOT]
#
# Prints the face and exits 1, naming each offending include, when a rule is broken. With
# --list it prints instead every header of imaging/ that the other folders reach (their own
# includes and what those include in turn), from conversion/, cli/ and ui/ and then with bench/,
# fuzz/ and completions/ too, the check left out; with --face only the face's headers, one a
# line (for the build, which compiles them in an include root that holds nothing else). SOURCE_ROOT defaults to the tree
# this script is in.
set -eu

list=0
only_face=0
case ${1:-} in
--list) list=1 && shift ;;
--face) only_face=1 && shift ;;
esac
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The face, as paths below imaging/.
face="raster.h color.h image.h image_limits.h decode_result.h save_result.h indexed_image.h helper_threads.h
encode.h firmware_formats.h palette_files.h decoding.h qt/qt_bridge.h"
# The folders whose files see imaging/ through the face only; bench/, fuzz/ and completions/
# are reported by --list, as they may measure or test the internals.
users="conversion cli ui"

if [ "$only_face" = 1 ]; then
    for h in $face; do
        echo "$h"
    done
    exit 0
fi

in_face() {
    for member in $face; do
        [ "$member" = "$1" ] && return 0
    done
    return 1
}

# The headers of imaging/ that file $1 includes, as paths below imaging/, one a line. Outside
# imaging/ they are named "imaging/x.h"; inside, a bare name is its own folder's.
imaging_includes() {
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1" |
        while read -r inc; do
            case $inc in
            imaging/*) echo "${inc#imaging/}" ;;
            */*) ;;
            *)
                case $1 in
                imaging/*)
                    dir=$(dirname "${1#imaging/}")
                    if [ "$dir" != . ] && [ -f "imaging/$dir/$inc" ]; then
                        echo "$dir/$inc"
                    elif [ -f "imaging/$inc" ]; then
                        echo "$inc"
                    fi
                    ;;
                esac
                ;;
            esac
        done
}

sources_of() {
    for d in "$@"; do
        [ -d "$d" ] && find "$d" -type f \( -name '*.h' -o -name '*.cpp' \)
    done
    return 0
}

# Every header of imaging/ reachable from the files of folders $@, found by widening the set
# until it holds what its members include.
reached_from() {
    reached=$(for f in $(sources_of "$@"); do imaging_includes "$f"; done | sort -u)
    while :; do
        wider=$( (echo "$reached"; for h in $reached; do [ -f "imaging/$h" ] && imaging_includes "imaging/$h"; done) |
            sed '/^$/d' | sort -u)
        [ "$wider" = "$reached" ] && break
        reached=$wider
    done
    echo "$reached"
}

if [ "$list" = 1 ]; then
    for folders in "$users" "$users bench fuzz completions"; do
        reached=$(reached_from $folders)
        echo "Headers of imaging/ reached from $folders: $(echo "$reached" | sed '/^$/d' | wc -l | tr -d ' ')"
        echo "$reached" | sed '/^$/d; s/^/  /'
    done
    exit 0
fi

broken=0
for h in $face; do
    if [ ! -f "imaging/$h" ]; then
        echo "imaging/$h: a header of the face is missing"
        broken=1
        continue
    fi
    for inc in $(imaging_includes "imaging/$h"); do
        if ! in_face "$inc"; then
            echo "imaging/$h includes imaging/$inc, which is not in the face"
            broken=1
        fi
    done
done
for f in $(sources_of $users); do
    for inc in $(imaging_includes "$f"); do
        if ! in_face "$inc"; then
            echo "$f includes imaging/$inc, which is not in the face"
            broken=1
        fi
    done
done
echo "The face of imaging/ ($(echo $face | wc -w | tr -d ' ') headers):"
for h in $face; do
    echo "  imaging/$h"
done
exit $broken
