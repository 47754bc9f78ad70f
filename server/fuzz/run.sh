#!/usr/bin/env bash
# Builds the request-parsing fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) into $BUILD/fuzz and runs it for the given number of seconds over the seed corpus
# in server/fuzz/seeds (new inputs it finds stay in $BUILD/fuzz/corpus between runs). The
# parsing sources are compiled with instrumentation; the rest of the server library it touches
# comes from the regular build. Exits non-zero when the fuzzer finds a crash or a broken
# invariant; the input that caused it is left in $BUILD/fuzz.
# Usage: server/fuzz/run.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-25}"
BUILD="${BUILD:-build}"
out="$BUILD/fuzz"
bin="$out/request_parsing_fuzz"
core="$BUILD/server/libvelmora_server_core.a"
[ -f "$core" ] || { echo "missing $core (build first)"; exit 1; }
command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/bootstrap installs it)"; exit 1; }

sources=(server/fuzz/request_parsing_fuzz.cpp server/src/util/json_parse.cpp server/src/http/http_util.cpp
         server/src/accounts/document_queries.cpp)
mkdir -p "$out/corpus"
stale=0
[ -x "$bin" ] || stale=1
for s in "${sources[@]}" "$core"; do [ "$s" -nt "$bin" ] && stale=1; done
if [ "$stale" = 1 ]; then
  echo "building $bin"
  # shellcheck disable=SC2046
  clang++ -std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Iserver/src -Icommon/include -I"$BUILD/generated" $(pkg-config --cflags cpp-httplib) "${sources[@]}" "$core" \
    $(pkg-config --libs cpp-httplib sqlite3 libargon2) -lssl -lcrypto -lpthread -o "$bin"
fi
cp -n server/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
cd "$out"
# Deep nesting needs long inputs; the limit applies from 257 levels, a few hundred bytes.
./request_parsing_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus 2>fuzz.log || { tail -n 40 fuzz.log; exit 1; }
stat() { sed -nE "s/^stat::$1: *([0-9]+).*/\1/p" fuzz.log | tail -n 1; }
echo "request parsing fuzz: $(stat number_of_executed_units) inputs in ${seconds} s ($(stat average_exec_per_sec)/s)," \
  "$(ls corpus | wc -l) in the corpus, peak $(stat peak_rss_mb) MB, no crash and no broken invariant"
