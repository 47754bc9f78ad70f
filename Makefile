# Velmora Agent. `make run` starts the app, `make test` runs every suite; see README.md.
ENDPOINTS ?= config/endpoints.json
BUILD ?= build
JOBS ?= $(shell nproc)
ENDPOINTS_ABS := $(abspath $(ENDPOINTS))
CMAKE_FLAGS ?=

export VELMORA_ENDPOINTS := $(ENDPOINTS_ABS)

.PHONY: all bootstrap ui build run lint test bench dev install package clean sanitize

all: build

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	npm run --silent build

build: ui
	cmake -S . -B $(BUILD) -DVELMORA_ENDPOINTS=$(ENDPOINTS_ABS) -DVELMORA_DEV_URL= $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Knobs: ENDPOINTS=file.json (ports), DATA_DIR=dir (server data), WEB_PORT=port (serve the page to browsers).
run: build
	@BUILD=$(BUILD) ENDPOINTS=$(ENDPOINTS_ABS) DATA_DIR="$(DATA_DIR)" WEB_PORT="$(WEB_PORT)" scripts/run

# Static checks, each failing the target: the page's and the test harnesses' type check, ESLint
# over ui/ and tests/ (eslint.config.js), the TypeScript format check (Prettier, .prettierrc.json), the C++
# format check, then the server's layering (rooms, ground, no circles, SQL in repositories only).
lint: bootstrap
	npm run --silent typecheck
	npx tsc --noEmit -p tests/tsconfig.json
	npx eslint ui tests
	npx prettier --check --log-level warn 'ui/**/*.{ts,tsx}' 'tests/**/*.ts' eslint.config.js
	scripts/format --check
	server/tests/layering_check.sh

test: lint build
	@BUILD=$(BUILD) scripts/test

bench: build
	@BUILD=$(BUILD) scripts/bench

# ASan + UBSan build of host and server with clang in its own directory, then the C++ suites and the
# bad-input runs (the bridge's fuzz target) on it. Any sanitizer finding fails the run.
SANITIZE_BUILD := $(BUILD)-sanitize
sanitize: ui
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON \
	  -DVELMORA_ENDPOINTS=$(ENDPOINTS_ABS) -DVELMORA_DEV_URL= $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
	BUILD=$(BUILD) host/tests/fuzz/run.sh $${VELMORA_FUZZ_SECONDS:-30}

# Vite's development server on port 5173 and a host built to load it; never used by release builds.
dev: bootstrap
	cmake -S . -B $(BUILD)-dev -DVELMORA_ENDPOINTS=$(ENDPOINTS_ABS) -DVELMORA_DEV_URL=http://localhost:5173 -DVELMORA_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-dev -j $(JOBS)
	@BUILD=$(BUILD)-dev VELMORA_DEV=1 scripts/run

# Stripped binaries; the unstripped ones (and the packages' -dbgsym) keep the debug information.
install: build
	cmake --install $(BUILD) --strip

# The Debian packages velmora-agent and velmora-server (with their -dbgsym) in $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-dev $(BUILD)-sanitize ui/dist
