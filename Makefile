# Front door: every target installs what is missing, then builds with CMake.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps deps-run build test run bench fuzz tsan clean install package test-package test-i386 \
  test-domain bench-domain

deps:
	@./scripts/install-deps.sh

# Only what building the programs and running the chain need.
deps-run:
	@./scripts/install-deps.sh run

# Everything: the programs, the tests and the benchmarks. A tree that `make run`
# configured for the programs alone is switched over.
# BENCH=OFF leaves the benchmarks out (the i386 suite).
BENCH ?= ON

build: deps
	@grep -qs '^CHAIN_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt && \
	  grep -qs '^CHAIN_BENCH:BOOL=$(BENCH)' $(BUILD_DIR)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAIN_TESTS=ON -DCHAIN_BENCH=$(BENCH)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

TSAN_DIR ?= build-tsan

# The test suite under ThreadSanitizer (components and tests alike).
tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAIN_TSAN=ON -DCHAIN_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS)

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20

# The libFuzzer targets, built with clang under ASan and UBSan, each run for FUZZ_SECONDS.
# The shaping fuzzer starts from the tests' hand-worked vectors.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAIN_FUZZ=ON -DCHAIN_SANITIZE=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	$(FUZZ_DIR)/bin/shaping_seeds tests/data/shaping_vectors.txt $(FUZZ_DIR)/corpus/shaping_fuzz
	@for target in shaping_fuzz properties_fuzz; do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/artifacts; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  if ! $(FUZZ_DIR)/bin/$$target -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_DIR)/artifacts/ \
	       $(FUZZ_DIR)/corpus/$$target > $(FUZZ_DIR)/$$target.log 2>&1; then \
	    tail -40 $(FUZZ_DIR)/$$target.log; echo "$$target failed" >&2; exit 1; \
	  fi; \
	  grep -E "^Done" $(FUZZ_DIR)/$$target.log; \
	done

clean:
	rm -rf $(BUILD_DIR)

RUN_DIR ?= $(BUILD_DIR)/run
RUN_FRAMES ?= 3

# Runs the shipped chain for a few frames: samples to a file, a plot beside it.
# Builds only chainrun and the programs it starts; the profiles are read from
# this tree. A new build tree is configured without the tests and benchmarks.
run: deps-run
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAIN_TESTS=OFF -DCHAIN_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target chainrun
	@mkdir -p $(RUN_DIR)
	$(BUILD_DIR)/bin/chainrun --frames $(RUN_FRAMES) --output $(RUN_DIR)/samples.txt --plot $(RUN_DIR)/bitchain.svg
	@echo "samples: $(RUN_DIR)/samples.txt ($$(wc -l < $(RUN_DIR)/samples.txt) lines)"
	@echo "plot:    $(RUN_DIR)/bitchain.svg"

# Many chains over many hosts in network namespaces (as root; skipped
# otherwise): N = K = 4 and 8 with the faults at 8, bounded for CI; the bench
# goes on to 32 hosts and 32 chains, the faults at 32.
test-domain: build
	@./bench/domain_bench.sh --build $(BUILD_DIR) --sizes "4 8" --faults 8; \
	  status=$$?; [ $$status = 77 ] && status=0; exit $$status

bench-domain: build
	./bench/domain_bench.sh --build $(BUILD_DIR) --sizes "4 8 16 32" --faults 32

BENCH_DIR ?= build-bench

# Every benchmark table row beside its baseline, in one run, built as users get
# the programs (RelWithDebInfo, as `make run`, `make install` and the package).
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BENCH_DIR) -j $(JOBS) --target chainbench
	$(BENCH_DIR)/bin/chainbench bench/results.md

PREFIX ?= /usr/local

# The programs, profiles and manual pages under PREFIX (DESTDIR is honoured).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

PACKAGE_DIR ?= build-package

# A Debian package (CPack) for /usr. Its programs know no source tree: they find
# their profiles beside themselves.
package: deps
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCHAIN_PACKAGE_BUILD=ON -DCHAIN_TESTS=OFF -DCHAIN_BENCH=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

# The package and `make install` unpacked into scratch roots and run from there.
test-package: package build
	./scripts/test-package.sh $(PACKAGE_DIR) $(BUILD_DIR)

# Build and test suite in a Debian i386 chroot, made once under build-i386/ (root).
test-i386: deps
	./scripts/test-i386.sh
