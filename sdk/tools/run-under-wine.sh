#!/bin/sh
# run-under-wine.sh <prefix> <wine64> <program> <args...>
# Runs a build-time Windows program in the build tree's own Wine prefix (never
# ~/.wine). Unix paths among the arguments are handed over as Z: paths. Wine's
# output goes to a log, never to the build's pipes, which a Wine service started
# here would otherwise hold open.
prefix=$1
wine=$2
program=$3
shift 3
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree=;mshtml=" "$wine" wineboot -i </dev/null >/dev/null 2>&1
fi
for arg do
    shift
    case $arg in
        /*) arg="Z:$arg" ;;
    esac
    set -- "$@" "$arg"
done
log="$prefix.generator.log"
"$wine" "$program" "$@" </dev/null >"$log" 2>&1
status=$?
[ $status -ne 0 ] && cat "$log" >&2
exit $status
