BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# Ninja where it is installed; the door itself needs only CMake and a compiler.
GENERATOR ?= $(if $(shell command -v ninja),Ninja,Unix Makefiles)
# Options each target asks for; the build directory keeps them afterwards.
OPTIONS ?=
FUZZ_BUILD ?= build-fuzz
# Each fuzz target's run: FUZZ_SECONDS for make fuzz, TEST_FUZZ_SECONDS within make test.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 3

.PHONY: all deps configure build test fuzz demo bench sanitize install deb screenshot clean

all: build

deps:
	@scripts/install-deps.sh

configure:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(OPTIONS) >/dev/null; \
	else cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS) $(OPTIONS); fi

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: OPTIONS += -DDAYTALLY_TESTS=ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) scripts/fuzz.sh $(FUZZ_BUILD)

fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh $(FUZZ_BUILD)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DDAYTALLY_SANITIZE=ON

demo: build
	@scripts/demo.sh $(BUILD)

bench: OPTIONS += -DDAYTALLY_BENCH=ON
bench: build
	@scripts/bench.sh $(BUILD)

# Builds and installs the two programs, their manual pages and the README
# under PREFIX; needs nothing the tests need.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target daytally daytally-board
	cmake --install $(BUILD) --prefix $(PREFIX)

# The same as a Debian package, $(BUILD)/daytally_VERSION_ARCH.deb, for
# sudo apt install ./daytally_*.deb; dpkg-shlibdeps names the libraries the
# programs link as its dependencies. Needs nothing the tests need either.
deb: configure
	@command -v dpkg-shlibdeps >/dev/null || { echo "make deb: dpkg-shlibdeps is missing: apt-get install dpkg-dev" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target daytally daytally-board
	cd $(BUILD) && cpack -G DEB

# The caller's screen as docs/screen.png, and as plain text in docs/screen.txt.
screenshot: build
	@scripts/screenshot.sh $(BUILD) docs/screen.png
	@scripts/screenshot.sh $(BUILD) docs/screen.txt GR

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
