#!/bin/sh
# Each core library includes headers only of the libraries it declares in
# CMake (so that the declared arrows are the real ones and no cycle creeps
# back unseen).
# Usage: check_library_arrows.sh SRC_DIR SUBSYSTEM=USED,USED ...
src=$1
shift
status=0
for entry in "$@"; do
    sub=${entry%%=*}
    used=",${entry#*=},"
    for other in $(grep -rhoE '#include "[a-z]+/' "$src/$sub" | sed 's/#include "//; s#/##' | sort -u); do
        [ "$other" = "$sub" ] && continue
        [ -d "$src/$other" ] || continue
        case "$used" in
        *",$other,"*) ;;
        *)
            echo "$sub includes $other without declaring it:"
            grep -rlE "#include \"$other/" "$src/$sub"
            status=1
            ;;
        esac
    done
done
exit $status
