#!/bin/sh
# The server's layering: the ground (db/, http/, auth/, util/, config/) includes no feature room
# and no part of app/; no feature room includes app/. Prints each include that breaks a rule.
cd "$(dirname "$0")/../src" || exit 2
status=0
ground=$(grep -rn '#include "[a-z_]*/' db http auth util config |
         grep -v '#include "\(db\|http\|auth\|util\|config\|velmora\)/')
if [ -n "$ground" ]; then
  echo "the ground includes a room or app/:"; echo "$ground"; status=1
fi
rooms=$(grep -rn '#include "app/' --include='*.cpp' --include='*.h' . | grep -v '^\./app/')
if [ -n "$rooms" ]; then
  echo "a room includes app/:"; echo "$rooms"; status=1
fi
exit $status
