# The two commands of the README:
#   make test   set up what is missing, build both ways, run every test
#   make demo   set up what is missing, then run a real analysis
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
RLIB    := $(CURDIR)/.rlib
# Floating-point contraction off and warnings on for every compile of ours.
RENV    := R_LIBS=$(RLIB) R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.user
R       := $(RENV) R
RSCRIPT := $(RENV) Rscript
# libopenmpi-dev: the unversioned libmpi.so that Rmpi opens when it is loaded; r-cran-snow: the MPI
# clusters (snow::makeMPIcluster(), vemo_mpi_cluster()).
DEB_PKGS := r-base-core r-base-dev r-cran-testthat r-cran-nlme r-cran-gee r-cran-geepack r-cran-mass \
            cmake g++ googletest libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev \
            clang-format r-cran-lintr r-cran-rmpi r-cran-snow openmpi-bin libopenmpi-dev \
            r-cran-generics r-cran-broom r-cran-emmeans r-cran-estimability r-cran-parameters \
            r-cran-performance r-cran-insight r-cran-mice r-cran-knitr r-cran-rmarkdown pandoc \
            r-cran-sandwich r-cran-lmtest r-cran-clubsandwich r-cran-dbi r-cran-rsqlite r-cran-data.table \
            r-cran-progressr r-cran-tibble r-cran-lmertest r-cran-pbkrtest
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)

.PHONY: test demo deps lint cpp cpp-san install rtest rtest-san valgrind check bench clean fuzz fuzz-long

test: deps lint cpp cpp-san install rtest rtest-san check fuzz
	@echo "make test: all passed"

demo: deps install
	mkdir -p build-demo
	VEMO_DEMO_DIR=$(CURDIR)/build-demo $(RSCRIPT) demo/vemo.R

# Install what a fresh Debian machine lacks.  Without root, say what is
# missing and stop.
deps:
	@missing=""; \
	for p in $(DEB_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "missing Debian packages:$$missing"; \
	    echo "install them as root: apt-get update && apt-get install -y --no-install-recommends$$missing"; \
	    exit 1; \
	  fi; \
	fi

# Formatting of every C++ file of ours against .clang-format (nothing is
# rewritten), and lintr over R/ with .lintr; any finding fails.
CLANG_FORMAT ?= clang-format
LINT_CXX = $(shell find src tests/cpp tests/fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort) src/matrix/matrix
lint: deps
	$(CLANG_FORMAT) --dry-run --Werror $(LINT_CXX)
	$(RSCRIPT) -e 'l <- lintr::lint_dir("R"); print(l); quit(status = length(l) > 0)'

cpp:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

cpp-san:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVEMO_SANITIZE=ON >/dev/null
	cmake --build build-san -j $(JOBS)
	cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

install:
	mkdir -p $(RLIB)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-test-load --library=$(RLIB) .

rtest: install
	cd tests && R_C_BOUNDS_CHECK=yes NOT_CRAN=true $(RSCRIPT) -e 'testthat::test_dir("testthat", package = "vemo", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'

# The R test suite against a sanitized vemo.so, built from a copy of the
# tree into its own library; R runs with the ASan runtime preloaded.
SANLIB  := $(CURDIR)/build-rsan/lib
ASANRT  = $(shell g++ -print-file-name=libasan.so)
rtest-san:
	mkdir -p $(SANLIB)
	rm -rf build-rsan/pkg && mkdir -p build-rsan/pkg
	tar -c --exclude='./build*' --exclude=./.git --exclude=./.rlib --exclude='*.o' --exclude='*.so' . | tar -x -C build-rsan/pkg
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.san MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load --library=$(SANLIB) build-rsan/pkg
	cd tests && LD_PRELOAD=$(ASANRT) ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  R_C_BOUNDS_CHECK=yes NOT_CRAN=true R_LIBS=$(SANLIB) Rscript -e 'testthat::test_dir("testthat", package = "vemo", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'

# The R test suite under valgrind (slow: a separate target).  Logs are in
# build-valgrind/, one per process.  The summary separates the records whose
# stacks pass through vemo (vemo.so or our sources) from R's own: the target
# fails on any error record or definitely lost block of vemo's.  The tests see
# VEMO_VALGRIND=1: the large-scale ones skip, and the malformed-call table runs
# in this process instead of a child, so that valgrind watches it too.
VG_FRAME := vemo[.]so|/src/(matrix|gee|gaussian|bivariate|host)/|/src/vemo[.]cpp
valgrind: install
	@command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install -y valgrind"; exit 1; }
	rm -rf build-valgrind && mkdir -p build-valgrind
	cd tests && R_LIBS=$(RLIB) NOT_CRAN=true VEMO_VALGRIND=1 R -d "valgrind --leak-check=full --track-origins=no --num-callers=40 --fullpath-after= --log-file=$(CURDIR)/build-valgrind/vg.%p.log" \
	  --vanilla --slave -e 'testthat::test_dir("testthat", package = "vemo", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'
	@awk -v frame='$(VG_FRAME)' -f tools/valgrind_summary.awk build-valgrind/vg.*.log

# libFuzzer campaigns over every host entry point (tests/fuzz).  `fuzz` is
# the fixed short one of make test: one minute from the generated seeds and
# the saved reproducers of past findings, with a fixed random seed.
# `fuzz-long` keeps growing its corpus in build-fuzz/corpus over runs, with
# $(JOBS) workers, and goes on after a finding; its findings land in
# build-fuzz/artifacts/ (replay one: build-fuzz/fuzz_host <file>).
FUZZ_CXX     ?= clang++-14
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 3600
FUZZ_REGRESS := $(wildcard $(CURDIR)/tests/fuzz/regress)
FUZZ_FLAGS   := -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=artifacts/
define fuzz_build
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	rm -rf build-fuzz/seeds && mkdir -p build-fuzz/seeds build-fuzz/artifacts
	VEMO_FUZZ_SEEDS=build-fuzz/seeds build-fuzz/fuzz_host
endef

fuzz: deps
	$(fuzz_build)
	rm -rf build-fuzz/short && mkdir -p build-fuzz/short
	cd build-fuzz && ./fuzz_host $(FUZZ_FLAGS) -seed=1 -max_total_time=$(FUZZ_SECONDS) \
	  short seeds $(FUZZ_REGRESS) >short.log 2>&1 || { tail -n 80 short.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/short.log

fuzz-long: deps
	$(fuzz_build)
	mkdir -p build-fuzz/corpus
	cd build-fuzz && ./fuzz_host $(FUZZ_FLAGS) -fork=$(JOBS) -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
	  -max_total_time=$(FUZZ_LONG_SECONDS) corpus seeds $(FUZZ_REGRESS) >long.log 2>&1 || true
	@grep -E '^#[0-9]+: ' build-fuzz/long.log | tail -n 1 || true
	@echo "findings: $$(ls build-fuzz/artifacts | wc -l) file(s) in build-fuzz/artifacts/"

check:
	rm -rf build-check && mkdir -p build-check
	cd build-check && $(R) CMD build --no-manual ..
	cd build-check && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=true $(R) CMD check --no-manual vemo_$(VERSION).tar.gz
	@if grep -q -E '^Status: .*(ERROR|WARNING)' build-check/vemo.Rcheck/00check.log; then \
	  echo "R CMD check found errors or warnings"; exit 1; fi

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEMO_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-san build-bench build-check build-rsan build-fuzz build-valgrind build-demo $(RLIB) \
	  src/*.o src/*/*.o src/*.so
