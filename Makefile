# The two set-up commands: `make run` and `make test`; `make web` writes the
# built-in manual as a web page, build/MANUAL.html; `make pictures` the
# README's pictures.
BUILD     ?= build
SANBUILD  ?= build/san
RELBUILD  ?= build/release
JOBS      ?= $(shell nproc)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all deps build run web pictures test soak fuzz clean install deb

all: build

deps:
	@bash scripts/install-deps

# A build folder configured before (by this file or by hand, with any
# generator) is kept as it is.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quire view $(BUILD)/MANUAL.EXE --adapter vga

web: build
	$(BUILD)/quire web $(BUILD)/MANUAL.EXE -o $(BUILD)/MANUAL.html
	@echo "make web: open $(BUILD)/MANUAL.html in a web browser"

# The README's pictures of the viewer (docs/readme-*.png), made afresh.
pictures: build
	bash scripts/readme-pictures $(BUILD)/quire $(BUILD)/MANUAL.EXE docs

# Warnings are errors here (QUIRE_WERROR), in the sanitised build and in the
# Release build; the Release build's own tests are those of what ships (the
# installed tree and the Debian package) and the hostile inputs, whose
# memory limits leave the address sanitiser no room.
test: deps
	cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON -DQUIRE_WERROR=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	bash scripts/with-xvfb ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) -LE 'soak|package'
	cmake -S . -B $(RELBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUIRE_WERROR=ON
	cmake --build $(RELBUILD) -j $(JOBS)
	ctest --test-dir $(RELBUILD) --output-on-failure -j $(JOBS) -L package
	ctest --test-dir $(RELBUILD) --output-on-failure -j $(JOBS) -R '^pack\.Hostile'
	bash scripts/run-fuzz 15

# make install [DESTDIR=/tmp/q] [PREFIX=/usr]: the tool, its manual page,
# documents and bash completion (default prefix /usr/local).
PREFIX ?=
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

# The Debian package: $(BUILD)/quire_VERSION_amd64.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

# 2,000 random keys on each DOSBox machine type against the emulated PC, and
# the same keys as the viewer EXE's own bytes on the emulated processor.
soak: deps
	cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS) --target dosbox_soak_tests cpu_soak_tests
	bash scripts/with-xvfb ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) -L soak

# The fuzz targets for longer: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 600
fuzz: deps
	bash scripts/run-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
