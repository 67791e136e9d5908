# Thin wrapper around CMake so a fresh machine needs only `make` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all test asan clean bench install uninstall package repro

all:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j2

asan:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXQUILL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# `make install PREFIX=/usr DESTDIR=/tmp/stage`: binary, man page, bash completion.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` put down (give the same PREFIX and DESTDIR).
uninstall:
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt -DDESTDIR="$(DESTDIR)" -P cmake/Uninstall.cmake

# Debian package in $(BUILD); a fixed umask keeps the archive modes reproducible.
package: all
	cd $(BUILD) && umask 022 && cpack -G DEB

# Builds twice in two directories and compares binary and package byte for byte.
repro:
	umask 022 && bash cmake/check-reproducible.sh

# Benchmark against the minimal baseline; not part of `test`. See bench/run.sh.
bench:
	bench/run.sh
