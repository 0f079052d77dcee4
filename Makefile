# Thin wrapper over the CMake presets.
.PHONY: all deps deps-run deps-package deps-extension deps-screenshot build run test test-dev test-package fuzz bench release package screenshot extension windows \
	test-windows format clean

# Seconds each fuzz target runs.
FUZZ_SECONDS ?= 60

all: build

# Everything: the tests' tools, the browsers, the package tools.
deps:
	@scripts/install-deps.sh

# Only what building and running the program needs; likewise for the package, the extension, the pictures.
deps-run deps-package deps-extension deps-screenshot:
	@scripts/install-deps.sh $(@:deps-%=%)

# The program alone, optimised, without the tests; beside it the same yt-dlp (as the seed of the user's own
# copy, which it keeps current) and Deno as the .deb carries.
build: deps-run
	scripts/deno.sh build/deno
	scripts/ytdlp-seed.sh build/ytdlp-seed
	cmake --preset release
	cmake --build --preset release
	install -D -m 0755 build/ytdlp-seed/yt-dlp build/release/src/seed/yt-dlp
	install -m 0644 build/ytdlp-seed/python-modules.zip build/release/src/seed/python-modules.zip
	install -m 0755 build/deno/deno build/release/src/deno

run: build
	build/release/src/plumtide-downloader

test: deps
	scripts/newest-ytdlp.sh build/newest-engine
	scripts/ytdlp-seed.sh build/ytdlp-seed
	scripts/deno.sh build/deno
	cmake --workflow --preset asan
	cmake --workflow --preset tsan
	$(MAKE) test-package
ifdef CI
	$(MAKE) fuzz
endif

test-dev: deps
	cmake --workflow --preset dev

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench
	bench/run.sh build/bench

release: build

# build/package/plumtide-downloader_VERSION-1_amd64.deb
package: deps-package
	scripts/deno.sh build/deno
	scripts/ytdlp-seed.sh build/ytdlp-seed
	rm -rf build/package
	cmake --workflow --preset package

# The staged install against the README's list, the program as make run builds it, then the .deb installed
# into a fresh Debian 12 root.
test-package: deps package
	scripts/package/check-install.sh build/release
	$(MAKE) build
	scripts/package/check-build.sh build/release
	scripts/package/test-deb.sh build/package/plumtide-downloader_*.deb

# The Windows program, cross-built with MinGW-w64; QT_MINGW_ARCHIVE and FFMPEG_MINGW_ARCHIVE may name a prebuilt
# Qt and FFmpeg for MinGW; SIGN_CERT and SIGN_KEY a certificate and key to sign the release with
# (scripts/windows/sign.sh).
windows:
	scripts/windows/deps.sh
	cmake --preset windows-mingw
	cmake --build --preset windows-mingw --target plumtide-downloader plumtide-downloader-host
	scripts/windows/package.sh build/windows-mingw build/windows

# The suites that exist on Windows, then the program from its zip, all under Wine.
test-windows: windows
	cmake --build --preset windows-mingw
	scripts/windows/test.sh build/windows-mingw
	scripts/windows/smoke.sh build/windows/plumtide-downloader-windows-x64.zip
	scripts/windows/test-installer.sh build/windows/plumtide-downloader-setup-x64.exe
	scripts/windows/test-signing.sh "build/windows/Plumtide+ Downloader"
	scripts/windows/test-sources.sh build/windows/plumtide-downloader-windows-x64-sources.tar \
		"build/windows/Plumtide+ Downloader"

extension: deps-extension
	scripts/package-extension.sh build/extension

screenshot: deps-screenshot
	cmake --preset release
	cmake --build --preset release
	scripts/screenshot.sh build/release/src/plumtide-downloader docs
	PROGRAM_EXE=build/release/src/plumtide-downloader HOST_EXE=build/release/src/plumtide-downloader-host \
		xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
		node extension/tools/screenshot.mjs docs

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
