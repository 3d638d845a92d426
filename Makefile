# make        builds kvc and its installation (build/bin/kvc, build/share/kivo)
# make run    builds that, then compiles and runs examples/hello.kv (FILE=path.kv for another)
# make test   builds the test binaries too and runs every test through ctest
BUILD ?= build
FILE ?= examples/hello.kv
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure run test clean

all: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kvc_tool

deps:
	@bash scripts/deps.sh

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja >/dev/null

run: all
	@./scripts/run_example.sh $(BUILD) $(FILE)

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
