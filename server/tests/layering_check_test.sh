#!/bin/sh
# The layering check finds each kind of fault in a small tree made to hold one of each
# (fixtures/layering/src): the ground including a room, a room including app/, three rooms in a
# circle, SQL in a file that is no repository, and a room's repository reading the accounts
# documents itself; the repository's other SQL and db/'s pass.
here=$(dirname "$0")
out=$(sh "$here/layering_check.sh" "$here/fixtures/layering/src" 2>&1)
status=$?
expected='the ground includes a room or app/:
util/text.h:1:#include "alpha/alpha.h"
a room includes app/:
./gamma/gamma.h:2:#include "app/server.h"
rooms that include each other, directly or through other rooms:
  alpha -> beta
  beta -> gamma
  gamma -> alpha
SQL outside a repository (*_repo files):
./beta/beta_logic.cpp:2:void drop(db::Connection& conn) { conn.exec("DROP TABLE beta"); }
./beta/beta_logic.cpp:3:std::string shown = "SELECT * FROM beta";
the accounts documents read or written outside db/documents_repo:
./gamma/gamma_repo.cpp:3:void members(db::Connection& conn) { db::Statement st(conn, "SELECT id FROM documents WHERE collection = ?"); }'
if [ "$status" -eq 0 ]; then echo "the check passed a tree with faults"; exit 1; fi
if [ "$out" != "$expected" ]; then
  echo "expected:"; echo "$expected"; echo "got:"; echo "$out"; exit 1
fi
echo "every fault found, nothing else"
