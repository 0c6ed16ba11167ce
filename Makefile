# The two set-up commands: `make run` and `make test`; `make web` writes the
# built-in manual as a web page, build/MANUAL.html.
BUILD     ?= build
SANBUILD  ?= build/san
JOBS      ?= $(shell nproc)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all deps build run web test soak fuzz clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja $(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quire view $(BUILD)/MANUAL.EXE --adapter vga

web: build
	$(BUILD)/quire web $(BUILD)/MANUAL.EXE -o $(BUILD)/MANUAL.html
	@echo "make web: open $(BUILD)/MANUAL.html in a web browser"

test: deps
	cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	bash scripts/with-xvfb ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) -LE soak
	bash scripts/run-fuzz 15

# 2,000 random keys on each DOSBox machine type against the emulated PC.
soak: deps
	cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS) --target dosbox_soak_tests
	bash scripts/with-xvfb ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) -L soak

# The fuzz targets for longer: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 600
fuzz: deps
	bash scripts/run-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
