# Quick start: `make run` opens the show, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-fast bench clean format web serve test-web

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p $(BUILD)/data
	cd $(BUILD)/data && ../quillfern $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQF_SANITIZE=ON -DQF_WINDOW=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@echo "no benchmarks yet"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)

# --- Web build ------------------------------------------------------------------------
# `make web` builds build-web/ (the page, its script, the module and the default data
# files) with emscripten; the VGA font and the data files come from the native build.
# `make serve` serves it on http://127.0.0.1:$(WEB_PORT)/, `make test-web` runs the page
# test in headless Chromium against the native build.
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
WEB_DATA = $(addprefix $(BUILD)/data/quillf.,000 001 002 003 004)

web: deps $(BUILD)/CMakeCache.txt
	@web/install-deps.sh
	cmake --build $(BUILD) -j $(JOBS) --target qfpc default_art default_tune
	@test -f $(WEB_BUILD)/cmake/CMakeCache.txt || (export NODE_PATH=/usr/share/nodejs; \
	  emcmake cmake -S web -B $(WEB_BUILD)/cmake -DQF_NATIVE_BUILD=$(abspath $(BUILD)))
	export NODE_PATH=/usr/share/nodejs; cmake --build $(WEB_BUILD)/cmake -j $(JOBS)
	cp web/index.html web/quillfern.js $(WEB_BUILD)/cmake/quillfern-core.js $(WEB_BUILD)/cmake/quillfern-core.wasm \
	  $(WEB_DATA) $(WEB_BUILD)/

serve: web
	@echo "Quillfern on http://127.0.0.1:$(WEB_PORT)/"
	cd $(WEB_BUILD) && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

test-web: web build
	@web/install-deps.sh test
	tests/web/run.sh $(BUILD) $(WEB_BUILD)
