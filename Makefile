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
DEB_PKGS := r-base-core r-base-dev r-cran-testthat r-cran-nlme r-cran-gee r-cran-geepack r-cran-mass \
            cmake g++ googletest libgtest-dev libbenchmark-dev
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)

.PHONY: test demo deps cpp cpp-san install rtest rtest-san valgrind check bench clean

test: deps cpp cpp-san install rtest rtest-san check
	@echo "make test: all passed"

demo: deps install
	$(RSCRIPT) demo/vemo.R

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
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "missing Debian packages:$$missing"; \
	    echo "install them as root: apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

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

# The R test suite under valgrind (slow: a separate target).  The log is in
# build-valgrind/; the summary counts invalid accesses and definite leaks.
valgrind: install
	mkdir -p build-valgrind
	cd tests && R_LIBS=$(RLIB) NOT_CRAN=true R -d "valgrind --leak-check=full --track-origins=no --log-file=$(CURDIR)/build-valgrind/vg.%p.log" \
	  --vanilla --slave -e 'testthat::test_dir("testthat", package = "vemo", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'
	@echo "invalid reads/writes: $$(cat build-valgrind/vg.*.log | grep -c -E 'Invalid (read|write)')"
	@echo "definitely lost: $$(grep -h 'definitely lost:' build-valgrind/vg.*.log | tail -1)"
	@echo "vemo frames in error stacks: $$(grep -c -E 'vemo\.so' build-valgrind/vg.*.log || true)"

check:
	rm -rf build-check && mkdir -p build-check
	cd build-check && $(R) CMD build --no-build-vignettes --no-manual ..
	cd build-check && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=true $(R) CMD check --no-manual vemo_$(VERSION).tar.gz
	@if grep -q -E '^Status: .*(ERROR|WARNING)' build-check/vemo.Rcheck/00check.log; then \
	  echo "R CMD check found errors or warnings"; exit 1; fi

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEMO_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-san build-bench build-check $(RLIB) src/*/*.o src/*.so
