#!/bin/sh
# List the functions longer than N lines (default 80) in the platform layer
# and the process entry, longest first: "LINES FILE:START NAME".
#
#   tools/longfunctions.sh [N] [DIR...]      (DIRs default: src/platform src/main)
#
# Uses universal-ctags (apt-get install universal-ctags) for each function's
# first and last line; a lambda is listed as "(lambda)" at its own lines, so
# one long lambda inside a short function still shows.  A developer tool:
# the build and the tests do not use it.
set -eu
limit=80
case "${1:-}" in
    ''|*[!0-9]*) ;;
    *) limit=$1; shift ;;
esac
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- src/platform src/main
if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
    echo "longfunctions: needs universal-ctags (apt-get install universal-ctags)" >&2
    exit 2
fi
tab=$(printf '\t')
ctags -R --languages=C++ --kinds-C++=f --fields=+ne -x --_xformat="%N${tab}%F${tab}%n${tab}%e" "$@" |
    awk -F"$tab" -v limit="$limit" '
        $4 == "" { next }
        {
            name = $1
            if (name ~ /^__anon/) name = "(lambda)"
            lines = $4 - $3 + 1
            if (lines > limit) printf "%d %s:%d %s\n", lines, $2, $3, name
        }' |
    sort -k1,1nr -k2,2
