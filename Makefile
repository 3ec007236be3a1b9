# The project's commands. See README.md.
#   make test   install what is missing, build (plain and sanitized), run every test, fuzz briefly
#   make play   play a sample display file in this terminal at 9600 baud
#   make calc   start the calculator (a window where there is a display, else in the terminal)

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
	@echo "benchmarks: see README.md (bench/)"

play: build
	@echo "make play: not built yet"

calc: build
	@echo "make calc: not built yet"

clean:
	rm -rf build build-asan build-fuzz
