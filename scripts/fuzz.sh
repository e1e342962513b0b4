#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/), makes their seeds, replays
# every seed and then fuzzes each target for VUQ_FUZZ_SECONDS (default 60),
# all at once. A crash, a leak, undefined behaviour, a hang of one input
# (more than 30 s) or a converted image that fails its checks fails the run;
# the input that did it is kept in build-fuzz/findings/.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_TEST_PACKAGES[@]}"

seconds=${VUQ_FUZZ_SECONDS:-60}
dir="$VUQ_ROOT/build-fuzz"
configure_and_build "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVUQ_FUZZ=ON -DBUILD_TESTING=OFF -DVUQ_BENCH=OFF -- fuzz_image fuzz_song fuzz_it_file vuq_fuzz_seeds vuq_builtin_song

# Seeds are made afresh under the build tree: the songs beside the checkout
# are other people's and stay where they are.
songs=${VUQ_CORPUS_DIR:-$VUQ_ROOT/../shared/corpus}
rm -rf "$dir/seeds"
mkdir -p "$dir/findings" "$dir/corpus/image" "$dir/corpus/song" "$dir/corpus/it_file"
seed_sources=("$dir/builtin.vuq")
if [ -d "$songs" ]; then seed_sources+=("$songs"); fi
"$dir/fuzz/vuq_fuzz_seeds" "$dir/seeds/image" "$dir/seeds/song" "$dir/seeds/it_file" "${seed_sources[@]}"

options=(-timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/")
targets=(image song it_file)
status=0
for target in "${targets[@]}"; do
    log="$dir/fuzz-$target-replay.log"
    if ! "$dir/fuzz/fuzz_$target" "${options[@]}" -runs=0 "$dir/seeds/$target" >"$log" 2>&1; then
        echo "vuqplay: fuzz_$target fails on a seed; see $log" >&2
        tail -n 40 "$log" >&2
        status=1
    fi
done
[ $status -eq 0 ] || exit 1

pids=()
for target in "${targets[@]}"; do
    "$dir/fuzz/fuzz_$target" "${options[@]}" -max_total_time="$seconds" \
        "$dir/corpus/$target" "$dir/seeds/$target" >"$dir/fuzz-$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log="$dir/fuzz-$target.log"
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "vuqplay: fuzz_$target: ${runs:-?} inputs in ${seconds} s, no finding" >&2
    else
        echo "vuqplay: fuzz_$target found a fault; the input is in $dir/findings/, the log in $log" >&2
        tail -n 60 "$log" >&2
        status=1
    fi
done
exit $status
