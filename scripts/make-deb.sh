#!/usr/bin/env bash
# Builds the console as users get it (Release, in build/release) and writes its Debian package:
#   dist/ombrevo_VERSION_ARCH.deb         the package (CPack; dependencies from dpkg-shlibdeps)
#   dist/screenshots/VERSION/*.png        the metainfo's screenshots, for the web site
# The user guide and the screenshots are rendered by the gallery during the build. The package is
# checked for every file it must hold before it is written to dist/; scripts/check-deb.sh checks
# it with lintian, the desktop and AppStream validators and an install in a clean Debian 12 root.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target ombrevo ombrevo-cli ombrevo-sim package_files guide screenshots

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB)
debs=("$build"/cpack/ombrevo_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "make-deb: expected one package in $build/cpack, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)

# What the package must hold: a package without its guide, manual pages or metainfo is not written.
listing=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's#^\./#/#')
missing=()
for path in /usr/bin/ombrevo /usr/bin/ombrevo-cli /usr/bin/ombrevo-sim \
            /usr/share/applications/ombrevo.desktop \
            /usr/share/icons/hicolor/scalable/apps/ombrevo.svg /usr/share/icons/hicolor/256x256/apps/ombrevo.png \
            /usr/share/man/man1/ombrevo.1.gz /usr/share/man/man1/ombrevo-cli.1.gz /usr/share/man/man1/ombrevo-sim.1.gz \
            /usr/share/doc/ombrevo/copyright /usr/share/doc/ombrevo/changelog.gz /usr/share/doc/ombrevo/README.Debian \
            /usr/share/doc/ombrevo/guide/index.html; do
  grep -qxF "$path" <<<"$listing" || missing+=("$path")
done
grep -qE '^/usr/share/metainfo/[^/]+\.metainfo\.xml$' <<<"$listing" || missing+=("/usr/share/metainfo/*.metainfo.xml")
grep -qE '^/usr/share/doc/ombrevo/guide/images/[^/]+\.png$' <<<"$listing" || missing+=("/usr/share/doc/ombrevo/guide/images/*.png")
if [ ${#missing[@]} -gt 0 ]; then
  echo "make-deb: $deb lacks:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

mkdir -p dist
rm -f dist/ombrevo_*.deb
cp "$deb" dist/
rm -rf "dist/screenshots/$version"
mkdir -p "dist/screenshots/$version"
cp "$build"/packaging/screenshots/*.png "dist/screenshots/$version/"
echo "make-deb: dist/$(basename "$deb") ($(du -k "$deb" | cut -f1) KiB), Depends: $(dpkg-deb --field "$deb" Depends)"
