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
# The package's Debian architecture: the machine's own, or arm64 or armhf,
# cross-built. make test builds the machine's and TEST_ARCHES' packages, and
# again any other that was built here before, so that none it tests is stale,
# and runs their doors (another architecture's under qemu).
ARCH ?= $(shell dpkg --print-architecture 2>/dev/null)
TEST_ARCHES ?= arm64 armhf
BUILT_ARCHES = $(patsubst $(BUILD)/deb-%/CMakeCache.txt,%,$(wildcard $(BUILD)/deb-*/CMakeCache.txt))
# The sets of packages scripts/install-deps.sh installs, where missing, for a
# target: the door's build for every one that builds it, and what the target
# adds (check the tests', test every set, fuzz and bench their own).
DEPS_OPTIONS = --for build

.PHONY: all deps configure build check test fuzz demo bench sanitize install deb screenshot clean

all: build

deps:
	@scripts/install-deps.sh $(DEPS_OPTIONS)

configure:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(OPTIONS) >/dev/null; \
	else cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS) $(OPTIONS); fi

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The unit and whole-process tests alone: no package built, no fuzzing.
check: OPTIONS += -DDAYTALLY_TESTS=ON
check: DEPS_OPTIONS += --for test
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything: the tests, the packages of ARCH and TEST_ARCHES, the fuzz targets
# for a short run, and the benchmarks built.
test: OPTIONS += -DDAYTALLY_TESTS=ON
test: DEPS_OPTIONS += --for test --for fuzz --for bench $(foreach arch,$(sort $(ARCH) $(TEST_ARCHES)),--for arch $(arch))
test: build
	@if command -v dpkg-buildflags >/dev/null; then \
	  for arch in $(sort $(ARCH) $(TEST_ARCHES) $(BUILT_ARCHES)); do $(MAKE) --no-print-directory deb ARCH=$$arch || exit 1; done; fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) scripts/fuzz.sh $(FUZZ_BUILD)

fuzz: DEPS_OPTIONS += --for fuzz
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh $(FUZZ_BUILD)

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DDAYTALLY_SANITIZE=ON

demo: build
	@scripts/demo.sh $(BUILD)

# The start-up figures are of the door with its libraries linked in.
bench: OPTIONS += -DDAYTALLY_BENCH=ON -DDAYTALLY_STATIC_LIBS=ON
bench: DEPS_OPTIONS += --for bench
bench: build
	@scripts/bench.sh $(BUILD)

# Builds and installs the two programs, their manual pages and the README
# under PREFIX; needs nothing the tests need.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target daytally daytally-board
	cmake --install $(BUILD) --prefix $(PREFIX)

# The same as a Debian package, $(BUILD)/daytally_VERSION_ARCH.deb, for
# sudo apt install ./daytally_*.deb: built in $(BUILD)/deb-ARCH with Debian's
# shared libraries, which dpkg-shlibdeps names as its dependencies, and
# Debian's hardening flags. Needs nothing the tests need either.
deb:
	@scripts/install-deps.sh --for deb $(ARCH)
	@scripts/deb.sh $(ARCH) $(BUILD) $(JOBS) "$(GENERATOR)"

# The caller's screen as docs/screen.png, and as plain text in docs/screen.txt.
screenshot: DEPS_OPTIONS += --for screenshot
screenshot: build
	@scripts/screenshot.sh $(BUILD) docs/screen.png
	@scripts/screenshot.sh $(BUILD) docs/screen.txt GR

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
