#!/bin/sh
# The server's layering, read from the includes and the text of server/src. Prints what breaks a
# rule and fails:
#   1. the ground (db/, http/, auth/, util/, config/) includes no feature room and no part of app/;
#   2. no feature room includes app/;
#   3. rooms form no circle: a room never includes, directly or through other rooms, a room that
#      includes it;
#   4. SQL lives in repositories: statements are made and SQL text is written only in `*_repo`
#      files and in db/ (the statement type, the migrations);
#   5. the accounts documents (the `documents` table and the JSON fields inside it) are read and
#      written by db/documents_repo alone.
# Run from anywhere; `layering_check.sh DIR` checks another source tree (the check's own tests).
cd "${1:-$(dirname "$0")/../src}" || exit 2
status=0
ground='db http auth util config'

ground_includes=$(grep -rn '#include "[a-z_]*/' $ground 2>/dev/null |
                  grep -v '#include "\(db\|http\|auth\|util\|config\|velmora\)/')
if [ -n "$ground_includes" ]; then
  echo "the ground includes a room or app/:"; echo "$ground_includes"; status=1
fi

app_includes=$(grep -rn '#include "app/' --include='*.cpp' --include='*.h' . | grep -v '^\./app/')
if [ -n "$app_includes" ]; then
  echo "a room includes app/:"; echo "$app_includes"; status=1
fi

# Room-to-room edges ("from to"), the ground and app/ left out.
edges=$(grep -rno '#include "[a-z_]*/' --include='*.cpp' --include='*.h' . |
        sed 's|^\./\([a-z_]*\)/[^:]*:[0-9]*:#include "\([a-z_]*\)/$|\1 \2|' |
        awk -v ground="$ground app velmora" '
          BEGIN { n = split(ground, g, " "); for (i = 1; i <= n; i++) skip[g[i]] = 1 }
          NF == 2 && $1 != $2 && !($1 in skip) && !($2 in skip) { print }' | sort -u)
if [ -n "$edges" ]; then
  loops=$(echo "$edges" | tsort 2>&1 >/dev/null | sed -n 's/^tsort: \([a-z_]*\)$/\1/p' | sort -u)
  if [ -n "$loops" ]; then
    echo "rooms that include each other, directly or through other rooms:"
    for room in $loops; do
      echo "$edges" | awk -v r="$room" -v loops=" $(echo $loops) " \
        '$1 == r && index(loops, " " $2 " ") { print "  " $1 " -> " $2 }'
    done
    status=1
  fi
fi

# SQL outside repositories: a statement made, a script run, or a literal that opens with an SQL
# keyword (upper case, as every statement here is written).
sql=$(grep -rnE 'db::Statement([^A-Za-z]|$)|Statement [a-z_]+\((conn|c)\b|\.exec\(|sqlite3_(prepare|exec)|json_extract|"(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|PRAGMA|WITH|REPLACE) ' \
        --include='*.cpp' --include='*.h' . |
      grep -v '^\./db/' | grep -v '^\./[a-z_]*/[a-z_]*_repo\.\(cpp\|h\):')
if [ -n "$sql" ]; then
  echo "SQL outside a repository (*_repo files):"; echo "$sql"; status=1
fi
documents=$(grep -rnE '(FROM|JOIN|INTO|UPDATE) documents\b|json_extract\(([a-z]+\.)?data\b' \
              --include='*.cpp' --include='*.h' . |
            grep -v '^\./db/documents_repo\.cpp:' | grep -v '^\./db/migrations\.cpp:')
if [ -n "$documents" ]; then
  echo "the accounts documents read or written outside db/documents_repo:"; echo "$documents"; status=1
fi
exit $status
