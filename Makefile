# Quick start: `make run` opens the show, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)

.PHONY: speaker-sound soak all deps configure build run test test-fast fuzz bench clean format web serve test-web test-web-broken golden install uninstall package

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The show from the repository root, where F12 and F11 write; the program finds the data
# files the build made in $(BUILD)/data, beside it. It builds only what it runs (the
# program and the default data files; `make test` builds the rest) and, when that is up
# to date, says nothing before the show: the build's lines that report a target already
# built are left out, what is compiled and every error still shows.
RUN_TARGETS = quillfern default_art default_tune default_texts
run: deps $(BUILD)/CMakeCache.txt
	@bash -o pipefail -c 'cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) -- --no-print-directory | \
	    sed -u -e "/^\[ *[0-9]*%\] Built target /d" -e "/^Consolidate compiler generated dependencies/d"'
	@$(BUILD)/quillfern $(ARGS)

# Installing: the program, qfasset and tunegen, the default data files, the manual pages,
# the desktop entry and its icon and the docs under PREFIX (DESTDIR=DIR in front of it for
# a staging root), the programs stripped; it builds what it installs, not the tests.
# `make uninstall` (the same PREFIX and DESTDIR) removes them again. `make package` makes
# the Debian package $(BUILD)/quillfern_VERSION_ARCH.deb of the same files under /usr.
PREFIX ?= /usr/local
INSTALL_TARGETS = $(RUN_TARGETS) qfasset tunegen man_pages icons
install: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall: $(BUILD)/CMakeCache.txt
	DESTDIR="$(DESTDIR)" scripts/uninstall.sh $(BUILD) "$(PREFIX)"

package: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cd $(BUILD) && cpack --config CPackConfig.cmake

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQF_SANITIZE=ON -DQF_WINDOW=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Rewrites the golden digests of whole runs (tests/golden/digests.txt) after a change that
# is meant to alter the output; the commit that changes them says why.
golden: build
	$(BUILD)/qfgolden --data $(BUILD)/data --write tests/golden/digests.txt

# The fuzz targets in their own clang build, the loaders' and the parsers' (key script,
# options), each run for FUZZ_SECONDS on a corpus seeded from its kept inputs, generated
# seeds and, for the loaders, the default data files (which the normal build makes).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_picture fuzz_font fuzz_module fuzz_key_script fuzz_options fuzz_seeds

fuzz: build
	@scripts/install-deps.sh fuzz
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_FUZZ=ON -DQF_WINDOW=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	scripts/fuzz.sh $(FUZZ_BUILD) $(BUILD)/data $(FUZZ_SECONDS)

# The benchmarks (bench/qfbench.cpp), each printing its figures measured side by side in
# one run beside their targets, in a Release build of their own ($(BENCH_BUILD)).
# libopenmpt-dev (the pre-mix's comparison) and xvfb (the window's) are bench-only
# packages: installed here when missing, then CMake looks for libopenmpt again.
# bench/identity.sh compares the outputs of two builds byte for byte.
BENCH_BUILD ?= build-release
BENCH_PKGS = libopenmpt-dev xvfb
bench: deps $(BUILD)/CMakeCache.txt
	@missing=""; for p in $(BENCH_PKGS); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    sudo=""; [ "$$(id -u)" -ne 0 ] && sudo=sudo; \
	    echo "Installing the benchmarks' Debian packages:$$missing"; \
	    $$sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -q $$missing; \
	fi
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qfbench quillfern
	$(BENCH_BUILD)/qfbench --data $(BENCH_BUILD)/data --binary $(BENCH_BUILD)/quillfern --score tools/tunegen/quillfern.tune

# The speaker's aliasing residue and every device's start, pause and stop transients,
# measured against models of the tool's own (bench/speaker_sound.cpp says how).
speaker-sound: deps $(BENCH_BUILD)/CMakeCache.txt
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target speaker_sound
	$(BENCH_BUILD)/speaker_sound --data $(BENCH_BUILD)/data

$(BENCH_BUILD)/CMakeCache.txt:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)

# --- Web build ------------------------------------------------------------------------
# `make web` builds build-web/ (the page, its script, the module, the default data files
# and the README as README.txt, the page's "About") with emscripten; the VGA font and
# the data files come from the native build.
# `make serve` serves it on http://127.0.0.1:$(WEB_PORT)/, `make test-web` runs the page
# test in headless Chromium against the native build, `make test-web-broken` shows that it
# fails on broken pages.
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
# DATA=DIR builds the page on the intro of DIR (its five files and its texts) instead of
# the defaults; the page's folder is the build's, and no target writes into DIR.
DATA ?= $(BUILD)/data
WEB_DATA = $(addprefix $(DATA)/quillf.,000 001 002 003 004)
WEB_TEXTS = $(wildcard $(DATA)/scroll.txt $(DATA)/dialogue.txt)

web: deps $(BUILD)/CMakeCache.txt
	@web/install-deps.sh
	cmake --build $(BUILD) -j $(JOBS) --target qfpc show_texts default_art default_tune default_texts
	@test -f $(WEB_BUILD)/cmake/CMakeCache.txt || (export NODE_PATH=/usr/share/nodejs; \
	  emcmake cmake -S web -B $(WEB_BUILD)/cmake -DQF_NATIVE_BUILD=$(abspath $(BUILD)))
	export NODE_PATH=/usr/share/nodejs; cmake --build $(WEB_BUILD)/cmake -j $(JOBS)
	rm -f $(WEB_BUILD)/scroll.txt $(WEB_BUILD)/dialogue.txt
	cp web/index.html web/quillfern.js $(WEB_BUILD)/cmake/quillfern-core.js $(WEB_BUILD)/cmake/quillfern-core.wasm \
	  $(WEB_DATA) $(WEB_TEXTS) $(WEB_BUILD)/
	cp README.md $(WEB_BUILD)/README.txt

serve: web
	@echo "Quillfern on http://127.0.0.1:$(WEB_PORT)/"
	cd $(WEB_BUILD) && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

test-web: web build
	@web/install-deps.sh test
	tests/web/run.sh $(BUILD) $(WEB_BUILD)

# The page test on four copies of the page broken on purpose: each must fail it.
test-web-broken: web build
	@web/install-deps.sh test
	tests/web/broken.sh $(BUILD) $(WEB_BUILD)

# Three virtual hours of the whole show (see scripts/soak.sh); SOAK_BUILD=build/asan for the sanitizers.
soak: build
	scripts/soak.sh $(or $(SOAK_BUILD),$(BUILD))
