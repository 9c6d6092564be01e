#!/usr/bin/env bash
# Proves that scripts/install-deps.sh names every Debian package that a build needs, whatever is
# installed on this machine:
#   - the closure of the listed packages (themselves and, recursively, their Depends and
#     Pre-Depends; recommends do not count, the install skips them) from apt-cache's package data;
#   - the packages that own what configuring loaded (the CMake package configurations, and the
#     compilers, tools and libraries under /usr, recorded in BUILD_DIR/CMakeCache.txt) and every shared library that
#     the programs ombrevo, ombrevo-cli and ombrevo-sim link (ldd), found with dpkg -S; for a fuzz build
#     (-DOMBREVO_FUZZ=ON, clang) the fuzz targets instead of the programs, and the libFuzzer runtime
#     that its configuration records;
#   - every package of the second kind must lie in the closure; each one outside it is named with
#     what needed it, and the check fails.
#
#   check-deps.sh BUILD_DIR [--without PKG]...
#
# --without drops a package from the list before the check, to show that the check notices it.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: check-deps.sh BUILD_DIR [--without PKG]..." >&2; exit 2; }
[ $# -ge 1 ] || usage
build_dir=$1; shift
without=()
while [ $# -gt 0 ]; do
  case "$1" in
    --without) [ $# -ge 2 ] || usage; without+=("$2"); shift 2 ;;
    *) usage ;;
  esac
done

cache="$build_dir/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  echo "check-deps: $cache not found: configure the build first." >&2
  exit 2
fi
for tool in apt-cache dpkg-query ldd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check-deps: $tool is missing." >&2; exit 2; }
done

mapfile -t listed < <(bash scripts/install-deps.sh --list)
for w in "${without[@]}"; do
  kept=()
  for p in "${listed[@]}"; do [ "$p" = "$w" ] || kept+=("$p"); done
  listed=("${kept[@]}")
done
[ ${#listed[@]} -gt 0 ] || { echo "check-deps: the package list is empty." >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The closure: every package line of the recursive listing (not the indented dependency lines,
# not the <virtual> names, whose providers are listed on lines of their own).
if ! apt-cache depends --recurse --important "${listed[@]}" >"$tmp/depends" 2>"$tmp/depends.err"; then
  echo "check-deps: apt-cache does not know every listed package (run apt-get update):" >&2
  cat "$tmp/depends.err" >&2
  exit 1
fi
grep -v '^[[:space:]<]' "$tmp/depends" | sed 's/:.*$//' | sort -u >"$tmp/closure"
# Providers of virtual packages appear only as indented lines under the virtual name.
grep -E '^    [a-z0-9]' "$tmp/depends" | sed 's/^ *//; s/:.*$//' | sort -u >>"$tmp/closure"
sort -u -o "$tmp/closure" "$tmp/closure"

# Optional components of CMake's OpenGL module: found when present, needed by nothing here. The
# same holds for CMAKE_LINKER: the Ninja rules link through the compiler driver, whatever linker
# CMake happened to find (clang's configuration finds ld.lld when lld is installed).
optional_keys=" OPENGL_glu_LIBRARY OPENGL_egl_LIBRARY OPENGL_gles2_LIBRARY OPENGL_gles3_LIBRARY CMAKE_LINKER "

: >"$tmp/used"   # lines "file<TAB>what needed it"

# What configuring loaded: CMake package configurations (FOO_DIR), files found (FILEPATH).
while IFS= read -r line; do
  key=${line%%:*}
  value=${line#*=}
  case "$value" in /usr/*) ;; *) continue ;; esac
  case "$value" in *-NOTFOUND) continue ;; esac
  case "$optional_keys" in *" $key "*) continue ;; esac
  file=""
  if [[ "$key" == *_DIR ]]; then
    [ -d "$value" ] || continue
    # The configuration file inside the folder; include folders and the like hold none.
    file=$(find "$value" -maxdepth 1 \( -name '*Config.cmake' -o -name '*-config.cmake' \) | sort | head -n 1)
    [ -n "$file" ] || continue
  elif [[ "$line" == *:FILEPATH=* ]]; then
    # Compilers and tools, libraries found by modules and by pkg-config.
    [ -f "$value" ] || continue
    file=$value
  else
    continue
  fi
  printf '%s\t%s (%s)\n' "$file" "$key" "$file" >>"$tmp/used"
done < <(grep -E '^[A-Za-z0-9_]+:(PATH|FILEPATH)=' "$cache")

# What the programs link: the three programs, or in a fuzz build (OMBREVO_FUZZ) its fuzz targets.
if grep -q '^OMBREVO_FUZZ:BOOL=ON$' "$cache"; then
  programs=(fuzz/fuzz_bus_reply fuzz/fuzz_rack_file fuzz/fuzz_settings_file fuzz/fuzz_tv_table fuzz/fuzz_cli_args
            fuzz/fuzz_sim_rack fuzz/fuzz_sim_frames)
else
  programs=(ombrevo ombrevo-cli ombrevo-sim)
fi
for exe in "${programs[@]}"; do
  bin="$build_dir/$exe"
  if [ ! -x "$bin" ]; then
    echo "check-deps: $bin not found: build the programs first." >&2
    exit 2
  fi
  ldd "$bin" | sed -n 's/.*=> \(\/[^ ]*\) (.*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' | sort -u |
    while IFS= read -r lib; do printf '%s\t%s links %s\n' "$lib" "$exe" "$lib"; done >>"$tmp/used"
done

# Plugins the programs load at run time, which ldd does not see: the SQLite driver of Qt SQL
# (show recordings) whenever the build uses Qt SQL.
if grep -q '^Qt6Sql_DIR:PATH=/usr' "$cache"; then
  plugin_dir=$(qtpaths6 --plugin-dir 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
  sqlite_driver="$plugin_dir/sqldrivers/libqsqlite.so"
  if [ ! -f "$sqlite_driver" ]; then
    echo "check-deps: $sqlite_driver not found: the show recordings need Qt's SQLite driver." >&2
    exit 1
  fi
  printf '%s\tombrevo and ombrevo-cli load %s\n' "$sqlite_driver" "$sqlite_driver" >>"$tmp/used"
fi

# The package that owns each file, asked of dpkg once for all of them. Debian 12 records some
# files under /lib rather than /usr/lib and /bin rather than /usr/bin (and the other way round),
# and symbolic links under their own name, so each file is asked under those names too; the
# first that dpkg knows wins.
: >"$tmp/variants"   # lines "file<TAB>variant"
cut -f1 "$tmp/used" | sort -u | while IFS= read -r f; do
  real=$(readlink -f "$f" 2>/dev/null || true)
  for c in "$f" "$real" "${f/#\/usr\/lib\//\/lib\/}" "${f/#\/lib\//\/usr\/lib\/}" \
           "${real/#\/usr\/lib\//\/lib\/}" "${real/#\/lib\//\/usr\/lib\/}" \
           "${f/#\/usr\/bin\//\/bin\/}" "${real/#\/usr\/bin\//\/bin\/}"; do
    [ -n "$c" ] && printf '%s\t%s\n' "$f" "$c"
  done
done >"$tmp/variants"
cut -f2 "$tmp/variants" | sort -u | xargs -d '\n' dpkg-query -S 2>/dev/null |
  grep -v '^diversion ' | awk '{ i = index($0, ": "); pkgs = substr($0, 1, i - 1); path = substr($0, i + 2);
    split(pkgs, p, ", "); sub(/:.*$/, "", p[1]); print path "\t" p[1] }' >"$tmp/owners"
awk -F'\t' 'NR == FNR { owner[$1] = $2; next }
            !($1 in found) && ($2 in owner) { found[$1] = owner[$2] }
            END { for (f in found) print f "\t" found[f] }' "$tmp/owners" "$tmp/variants" >"$tmp/owned"

: >"$tmp/needs"   # lines "package<TAB>what needed it"
: >"$tmp/unowned"
awk -F'\t' -v needs="$tmp/needs" -v unowned="$tmp/unowned" '
  NR == FNR { owner[$1] = $2; next }
  ($1 in owner) { print owner[$1] "\t" $2 > needs; next }
  { print $2 > unowned }' "$tmp/owned" "$tmp/used"

missing=$(cut -f1 "$tmp/needs" | sort -u | comm -23 - "$tmp/closure")
status=0
if [ -n "$missing" ]; then
  echo "check-deps: packages the build needs that scripts/install-deps.sh does not bring in:" >&2
  for p in $missing; do
    echo "  $p, needed by:" >&2
    awk -F'\t' -v p="$p" '$1 == p { print "      " $2 }' "$tmp/needs" | sort -u | head -n 5 >&2
  done
  status=1
fi
if [ -s "$tmp/unowned" ]; then
  echo "check-deps: files the build used that no Debian package owns (installed by hand?):" >&2
  sed 's/^/  /' "$tmp/unowned" | sort -u >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check-deps: $(cut -f1 "$tmp/needs" | sort -u | wc -l) packages needed, all within the closure of the ${#listed[@]} listed ($(wc -l <"$tmp/closure") packages)"
fi
exit $status
