#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded
# time on the seed corpus in fuzz/corpus with its dictionary. New inputs go to a
# scratch directory, so the repository is left as it was. A crash stops the script
# with the reproducer's path; turn it into a unit test case before fixing.
# FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
artifacts="${FUZZ_ARTIFACTS:-$PWD/build-fuzz/artifacts}"
mkdir -p "$artifacts"

# target:corpus:dictionary (none for a target whose bytes are codes, not text)
targets=(
  fuzz_wire:wire:json
  fuzz_json:json:json
  fuzz_mo:mo:mo
  fuzz_format:format:format
  fuzz_ipv4:ipv4:ipv4
  fuzz_uuid:uuid:uuid
  fuzz_admission:admission:
)
for entry in "${targets[@]}"; do
  IFS=: read -r target corpus dictionary <<<"$entry"
  mkdir -p "$scratch/$corpus"
  log="$scratch/$target.log"
  echo "== $target: ${seconds}s"
  dict=()
  if [ -n "$dictionary" ]; then dict=(-dict="fuzz/dictionaries/$dictionary.dict"); fi
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$artifacts/$target-" \
      "$scratch/$corpus" "fuzz/corpus/$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $target failed; reproducer in $artifacts" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" | sed "s/^/   /"
done
