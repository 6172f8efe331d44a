#!/bin/sh
# Kernels compiled for wider vector instructions must define no weak (inline,
# template) symbols: the linker keeps one copy of such a symbol for the whole
# program and could keep the one with instructions an older processor lacks.
# Usage: check_dispatched_objects.sh OBJECT...  (objects of *Avx2.cpp and *Avx512.cpp are checked)
status=0
checked=0
for object in "$@"; do
    case "$object" in
    *Avx2.cpp.o | *Avx512.cpp.o) ;;
    *) continue ;;
    esac
    checked=$((checked + 1))
    # DW.ref.__gxx_personality_v0 is data (a pointer to the exception personality), not code;
    # so are type descriptions (the sanitizer's type checks emit them), the same in every object.
    weak=$(nm --defined-only -C "$object" | awk '($2 == "W" || $2 == "V" || $2 == "u") && $3 !~ /^DW\.ref\./ && $3 != "typeinfo"')
    if [ -n "$weak" ]; then
        echo "$object defines weak symbols:"
        echo "$weak"
        status=1
    fi
done
echo "checked $checked dispatched kernel objects"
exit $status
