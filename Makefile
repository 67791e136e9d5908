# Thin wrapper around CMake so a fresh machine needs only `make` and `make test`.
# `make` needs a compiler and CMake only; the test targets first run
# scripts/install-test-deps.sh, which installs (as root) or names what the
# tests need, then configure with the tests.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

CROSS_ARCHES ?= i686 s390x

.PHONY: all test check test-deps asan tsan cross-test clean bench install uninstall package rpm repro

# The tool alone, also in a build directory that `make test` configured.
all:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test-deps:
	bash scripts/install-test-deps.sh

test: test-deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j2

# Everything but the tests of the build's products (packages, lintian,
# rpmlint, man page, completions, core state; ctest label "product"): the
# edit-compile-test loop. docs/HACKING.md has the timings.
check: test-deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j2 -LE product

asan: test-deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXQUILL_TESTS=ON -DHEXQUILL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2

tsan: test-deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXQUILL_TESTS=ON -DHEXQUILL_SANITIZE_THREAD=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j2

# Cross-builds the tool and the tests with the Debian cross compilers
# (cmake/toolchain-ARCH.cmake) in build-cross-ARCH and runs them under the
# user-mode emulator; docs/HACKING.md, "Other hosts", says how.
cross-test: test-deps
	@set -e; for arch in $(CROSS_ARCHES); do \
	  echo "cross-test: $$arch"; \
	  cmake -S . -B build-cross-$$arch $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$$arch.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DHEXQUILL_TESTS=ON $(CMAKE_FLAGS); \
	  cmake --build build-cross-$$arch; \
	  ctest --test-dir build-cross-$$arch --output-on-failure -j2; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(addprefix build-cross-,$(CROSS_ARCHES))

# `make install PREFIX=/usr DESTDIR=/tmp/stage`: binary, man page, shell completions.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` put down (give the same PREFIX and DESTDIR).
uninstall:
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt -DDESTDIR="$(DESTDIR)" -P cmake/Uninstall.cmake

# Debian package in $(BUILD); a fixed umask keeps the archive modes reproducible.
package: all
	cd $(BUILD) && umask 022 && cpack -G DEB

# RPM in $(BUILD), from the tree just built (rpmbuild; packaging/hexquill-rpm.in).
rpm: all
	bash cmake/build-rpm.sh $(BUILD)

# Builds twice in two directories and compares binary and package byte for byte.
repro:
	umask 022 && bash cmake/check-reproducible.sh

# Benchmark against the minimal baseline; not part of `test`. See bench/run.sh.
bench:
	bench/run.sh

# libFuzzer targets (clang): builds them in $(FUZZ_BUILD) and runs each for
# FUZZ_TIME seconds, seeded from fuzz/corpus; new inputs collect in
# $(FUZZ_BUILD)/corpus, crashes in $(FUZZ_BUILD)/crash-*. FUZZ_TIME=0 only builds.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
# The names are those of cmake/FuzzTargets.cmake.
FUZZ_TARGETS ?= $(shell sed -n 's/^  \([a-z0-9_]*\)$$/\1/p' cmake/FuzzTargets.cmake)

.PHONY: fuzz
fuzz:
	cmake -S fuzz -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD)
	@set -e; if [ "$(FUZZ_TIME)" != 0 ]; then for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_TIME) s (log: $(FUZZ_BUILD)/$$t.log)"; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_TIME) -timeout=10 -dict=$(CURDIR)/fuzz/fuzz.dict \
	    -artifact_prefix=$(abspath $(FUZZ_BUILD))/crash-$$t- $(abspath $(FUZZ_BUILD))/corpus/$$t $(CURDIR)/fuzz/corpus/$$t \
	    > $(FUZZ_BUILD)/$$t.log 2>&1 || { tail -40 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
	done; fi

# Converts copies of every static library under /usr/lib/x86_64-linux-gnu and
# checks them with llvm-readelf; about two minutes, so not part of `test`.
.PHONY: system-archives
system-archives: all
	bash tests/system_archives.sh $(BUILD)/hexquill
