# SPDX-License-Identifier: MIT
# make run: install what is missing, build, start Quibo.
# make test: the same, then every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset release >/dev/null

build: configure
	@cmake --build --preset release -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "Quibo is a desktop program and this session has no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
		exit 1; \
	fi
	@./build/src/quibo

test: build
	@cd build && ctest --output-on-failure -j $(JOBS)

bench: deps
	@bash scripts/install-deps.sh bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@[ ! -x bench/compare.sh ] || bash bench/compare.sh

clean:
	@rm -rf build build-debug build-bench
