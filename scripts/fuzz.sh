#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, ASan and UBSan into build-fuzz/ and
# runs each for FUZZ_SECONDS (default 600), FUZZ_JOBS at once (default 5), starting from
# its committed corpus. A find lands in build-fuzz/finds/<target>/; the summary gives
# each target's executions, coverage and finds. FUZZ_TARGETS picks some ("json url").
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-5}
out=${FUZZ_BUILD:-build-fuzz}

# Debian 12's clang 14 cannot compile libstdc++ 12's <expected>; clang 16 can.
missing=()
for p in $(sed 's/#.*//' scripts/fuzz-packages.txt); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi
bash scripts/deps.sh

CC=clang-16 CXX=clang++-16 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVD_FUZZ=ON \
  -DKVD_WERROR=OFF >/dev/null
cmake --build "$out" --target fuzz_targets -j "${JOBS:-$(nproc)}"

targets=${FUZZ_TARGETS:-$(ls tests/fuzz/*_fuzz.cpp | sed 's|.*/||; s|_fuzz.cpp$||')}
mkdir -p "$out/logs"
run_one() {
  local t=$1 out=$2 seconds=$3
  local corpus="$out/corpus/$t" finds="$out/finds/$t"
  mkdir -p "$corpus" "$finds"
  # The fuzzer adds what it finds new to the working corpus, never to the committed one.
  "$out/tests/fuzz/fuzz_$t" "$corpus" "tests/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$finds/" \
    > "$out/logs/$t.log" 2>&1 || true
}
export -f run_one
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$out" "$seconds"

printf '%-16s %14s %8s %8s %6s\n' target executions cov ft finds
status=0
for t in $targets; do
  log="$out/logs/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  found=$(find "$out/finds/$t" -type f | wc -l)
  [ "$found" -eq 0 ] || status=1
  printf '%-16s %14s %8s %8s %6s\n' "$t" "$execs" "$cov" "$ft" "$found"
done
exit $status
