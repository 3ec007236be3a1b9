# The project's commands (make help prints these lines). See README.md.
#   make          install what is missing and build into build/
#   make test     install what is missing, build (plain and sanitized), run every test, fuzz briefly
#   make test-plain  build and run the tests of build/ only
#   make test-asan   build and run the tests of build-asan/ only
#   make fuzz     the Veltrax fuzz harnesses for FUZZ_SECONDS (default 60), from a clang build in build-fuzz/
#   make play     play a sample display file in this terminal at 9600 baud
#   make calc     start the calculator (a window where there is a display, else in the terminal)
#   make bench    run every benchmark and print their tables (a few minutes; wants an idle machine)
#   make install  build without tests and install under PREFIX (default /usr/local), into DESTDIR if set
#   make deb      build the Debian package veltrax-tessarin_<version>_<arch>.deb in build-release/
#   make deps     install the Debian packages the tests need (scripts/install-deps test)
#   make clean    remove every build directory
#   make help     these lines

CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all help deps build build-asan build-fuzz test test-plain test-asan fuzz play calc calc-build bench install deb clean

all: build

help:
	@sed -n 's/^#   //p' $(firstword $(MAKEFILE_LIST))

# Each command installs only what it needs: scripts/install-deps play, calc,
# package or test (the tests need everything).
deps:
	@scripts/install-deps test

# make play and make calc use the full build when there is one; otherwise
# they build just their program, without the tests, in a directory of its own.
PLAY_DIR := $(if $(wildcard build/build.ninja),build,build-play)
CALC_DIR := $(if $(wildcard build/build.ninja),build,build-calc)

build-play/build.ninja:
	cmake -S . -B build-play -G Ninja -DTESSARIN=OFF -DTESTS=OFF -DBENCH=OFF $(CMAKE_FLAGS)

build-calc/build.ninja:
	cmake -S . -B build-calc -G Ninja -DVELTRAX=OFF -DTESTS=OFF -DBENCH=OFF $(CMAKE_FLAGS)

build-release/build.ninja:
	cmake -S . -B build-release -G Ninja -DTESTS=OFF -DBENCH=OFF -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build/build.ninja:
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)

build: deps build/build.ninja
	ninja -C build

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DSANITIZE=ON -DBENCH=OFF $(CMAKE_FLAGS)

build-asan: deps build-asan/build.ninja
	ninja -C build-asan

build-fuzz/build.ninja:
	cmake -S . -B build-fuzz -G Ninja -DFUZZ=ON -DTESSARIN=OFF -DBENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)

build-fuzz: deps build-fuzz/build.ninja
	ninja -C build-fuzz

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ctest --output-on-failure -j $(JOBS)

fuzz: build-fuzz
	baud_player/tests/fuzz/run-fuzz build-fuzz $(FUZZ_SECONDS)

test: test-plain test-asan fuzz

bench: build
	build/bench/dispatch/bench_dispatch --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	build/bench/automation/automation_bench
	build/bench/pacing/veltrax_pacing_bench build/baud_player/veltrax 4 3
	build/bench/virtual/veltrax_virtual_bench build/baud_player/veltrax
	/usr/bin/python3 bench/terminal/terminal_bench.py build/calc_server/tessarin build/calc_server/tools/tessarin-ctl
	/usr/bin/python3 bench/automation/remote_bench.py build/calc_server/tools/tessarin-ctl build/test-services
	/usr/bin/python3 bench/animation/animation_bench.py build/baud_player/veltrax ../shared/corpus samples

play:
	@scripts/install-deps play
	@$(MAKE) --no-print-directory $(PLAY_DIR)/build.ninja
	ninja -C $(PLAY_DIR) veltrax
	$(PLAY_DIR)/baud_player/veltrax samples/welcome.ans 9600

install:
	@scripts/install-deps package
	@$(MAKE) --no-print-directory build-release/build.ninja
	ninja -C build-release
	DESTDIR="$(DESTDIR)" cmake --install build-release --prefix "$(PREFIX)"

deb:
	@scripts/install-deps package
	@$(MAKE) --no-print-directory build-release/build.ninja
	ninja -C build-release
	cd build-release && cpack -G DEB

# The calculator: a window where a display opens, else in this terminal. When
# no session bus is reachable it starts one for the calculator and stops it
# afterwards. How to drive the calculator from another terminal is printed
# before it starts and kept, while it runs, in calc-session.sh, which the
# other terminal sources (it sets DBUS_SESSION_BUS_ADDRESS when this started
# the bus, and prints the commands).
# Where the calculator is on the bus, as tessarin-ctl knows it (after the build).
CALC_CTL = $(CALC_DIR)/calc_server/tools/tessarin-ctl
CALC_BUS_NAME = $(shell $(CALC_CTL) --bus-name)
CALC_OBJECT = $(shell $(CALC_CTL) --object-path)
CALC_IFACE = $(shell $(CALC_CTL) --interface)
CALC_SESSION = $(CURDIR)/calc-session.sh
# Built first, so that the names above can be asked of tessarin-ctl.
calc-build:
	@scripts/install-deps calc
	@$(MAKE) --no-print-directory $(CALC_DIR)/build.ninja
	ninja -C $(CALC_DIR) tessarin tessarin-ctl
calc: calc-build
	@set -e; \
	session='$(CALC_SESSION)'; \
	trap 'rm -f "$$session"' EXIT; trap 'exit 130' INT TERM HUP; \
	{ echo "# Written by make calc while the calculator runs: . $$session"; } > "$$session"; \
	if ! dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
	       /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then \
	  started=$$(dbus-daemon --session --fork --print-address=1 --print-pid=1); \
	  DBUS_SESSION_BUS_ADDRESS=$$(echo "$$started" | sed -n 1p); export DBUS_SESSION_BUS_ADDRESS; \
	  bus_pid=$$(echo "$$started" | sed -n 2p); \
	  trap 'kill $$bus_pid 2>/dev/null; rm -f "$$session"' EXIT; \
	  echo "make calc: no session bus was reachable; started one for the calculator."; \
	  echo "export DBUS_SESSION_BUS_ADDRESS='$$DBUS_SESSION_BUS_ADDRESS'" >> "$$session"; \
	fi; \
	{ echo "echo 'Drive the calculator from here:'"; \
	  echo "echo '  $(CURDIR)/$(CALC_CTL) 7 + 8 = VALUE'"; \
	  echo "echo '  busctl --user call $(CALC_BUS_NAME) $(CALC_OBJECT) $(CALC_IFACE) BUTTON s 7'"; \
	  echo "echo '  busctl --user get-property $(CALC_BUS_NAME) $(CALC_OBJECT) $(CALC_IFACE) VALUE'"; \
	  echo "echo 'tessarin-ctl QUIT (or closing the window) ends it.'"; } >> "$$session"; \
	echo "Tessarin is starting. In another terminal, run:  . $$session"; \
	echo "(it sets up that terminal and prints how to drive the calculator; it is there while the calculator runs)"; \
	. "$$session"; \
	$(CALC_DIR)/calc_server/tessarin

clean:
	rm -rf build build-asan build-fuzz build-play build-calc build-release
