# The project's commands. See README.md.
#   make test   install what is missing, build (plain and sanitized), run every test, fuzz briefly
#   make play   play a sample display file in this terminal at 9600 baud
#   make calc   start the calculator (a window where there is a display, else in the terminal)
#   make bench  run the four benchmarks and print their tables (a few minutes; wants an idle machine)

CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan build-fuzz test test-plain test-asan fuzz play calc bench clean

all: build

deps:
	@scripts/install-deps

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
	/usr/bin/python3 bench/terminal/terminal_bench.py build/calc_server/tessarin build/calc_server/tools/tessarin-ctl

play: deps build/build.ninja
	ninja -C build veltrax
	build/baud_player/veltrax samples/welcome.ans 9600

# The calculator: a window where a display opens, else in this terminal. When
# no session bus is reachable it starts one for the calculator and stops it
# afterwards; it says how to drive the calculator from another terminal.
# Where the calculator is on the bus, as tessarin-ctl knows it (after the build).
CALC_CTL = build/calc_server/tools/tessarin-ctl
CALC_BUS_NAME = $(shell $(CALC_CTL) --bus-name)
CALC_OBJECT = $(shell $(CALC_CTL) --object-path)
CALC_IFACE = $(shell $(CALC_CTL) --interface)
calc: build
	@set -e; \
	if ! /usr/bin/python3 -c 'import dbus; dbus.SessionBus()' >/dev/null 2>&1; then \
	  started=$$(dbus-daemon --session --fork --print-address=1 --print-pid=1); \
	  DBUS_SESSION_BUS_ADDRESS=$$(echo "$$started" | sed -n 1p); export DBUS_SESSION_BUS_ADDRESS; \
	  bus_pid=$$(echo "$$started" | sed -n 2p); \
	  trap 'kill $$bus_pid 2>/dev/null' EXIT; trap 'exit 130' INT TERM HUP; \
	  echo "make calc: no session bus was reachable; started one. In the other terminal first run:"; \
	  echo "  export DBUS_SESSION_BUS_ADDRESS='$$DBUS_SESSION_BUS_ADDRESS'"; \
	fi; \
	echo "Tessarin is starting. Drive it from another terminal:"; \
	echo "  $(CURDIR)/build/calc_server/tools/tessarin-ctl 7 + 8 = VALUE"; \
	echo "  busctl --user call $(CALC_BUS_NAME) $(CALC_OBJECT) $(CALC_IFACE) BUTTON s 7"; \
	echo "  busctl --user get-property $(CALC_BUS_NAME) $(CALC_OBJECT) $(CALC_IFACE) VALUE"; \
	echo "Close the window (or run tessarin-ctl QUIT) to end it."; \
	build/calc_server/tessarin

clean:
	rm -rf build build-asan build-fuzz
