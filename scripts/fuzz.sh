#!/usr/bin/env bash
# Longer fuzzing on demand (the test suite only replays the stored corpora).
#
#   scripts/fuzz.sh run [TARGET|all] [SECONDS]   fuzz (default: all, 300 s each)
#   scripts/fuzz.sh merge [TARGET|all]           add the scratch finds that reach
#                                                new code to the stored corpus
#   scripts/fuzz.sh seeds                        rewrite the seed inputs from the
#                                                test fixtures
#   scripts/fuzz.sh build                        only build the targets
#
# Targets: those of tests/fuzz/CMakeLists.txt (ORVO_FUZZ_TARGETS), as the
# build lists them in build/fuzz/fuzz_targets.txt; fuzz_3mf also starts from
# the shared corpus's 3MF files.
# Every input runs under a time limit (FUZZ_TIMEOUT) and a memory limit
# (FUZZ_RSS_MB, which bounds malloc too): an input that hangs or blows up
# is kept as a finding like a crash.
# Builds with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz. Each run reads the stored corpus tests/fuzz/corpus/TARGET
# and writes new inputs to build/fuzz/new/TARGET (never to the stored corpus),
# crashes, leaks and timeouts to build/fuzz/artifacts/TARGET/, the log to
# build/fuzz/logs/TARGET.log, and prints executions and coverage at the end.
# Environment: FUZZ_JOBS (targets run at once, default 2), JOBS (parallel
# compile jobs, default the machine's cores), FUZZ_NICE (default 19),
# FUZZ_TIMEOUT (seconds per input, default 10), FUZZ_RSS_MB (default 2048),
# FUZZ_MAX_LEN (largest input tried, default 8192).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
corpus="$root/tests/fuzz/corpus"
dict="$root/tests/fuzz/keywords.dict"
jobs=${FUZZ_JOBS:-2}
niceness=${FUZZ_NICE:-19}

usage() {
	sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'
	exit 2
}

build_targets() {
	cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DORVO_FUZZ=ON -DORVO_BUILD_TESTS=OFF \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1" >/dev/null
	nice -n "$niceness" cmake --build "$build" -j"${JOBS:-$(nproc)}"
}

# The targets the build defines (after `build_targets`).
targets_of() {
	local all_targets
	all_targets=$(cat "$build/fuzz_targets.txt")
	if [ "${1:-all}" = all ]; then
		echo "$all_targets"
	else
		case " $all_targets " in
		*" $1 "*) echo "$1" ;;
		*) echo "unknown target: $1" >&2; exit 2 ;;
		esac
	fi
}

# The last status line of a log: executions, coverage (cov) and features (ft).
summary() {
	local target=$1 log="$build/logs/$1.log"
	local status execs
	status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
	execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
	local found=none
	if ls "$build/artifacts/$target"/* >/dev/null 2>&1; then
		found=$(ls "$build/artifacts/$target" | tr '\n' ' ')
	fi
	printf '%-16s execs %-10s %s\n' "$target" "${execs:-?}" "$(echo "$status" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+' || true)"
	printf '%-16s artifacts: %s\n' "" "$found"
}

# Extra seeds from the shared corpus, copied into the build folder (never
# into the repository): the real 3MF packages of up to 64 KB for fuzz_3mf.
corpus_seeds() {
	local target=$1 shared="${ORVO_TEST_CORPUS_DIR:-$root/../shared/corpus}"
	[ "$target" = fuzz_3mf ] && [ -d "$shared" ] || return 0
	mkdir -p "$build/seeds/$target"
	find "$shared" -iname '*.3mf' -size -64k -exec cp {} "$build/seeds/$target/" \; 2>/dev/null || true
	echo "$build/seeds/$target"
}

# Packages are larger than the text inputs of the other targets.
max_len_of() {
	if [ "$1" = fuzz_3mf ]; then echo "${FUZZ_MAX_LEN:-65536}"; else echo "${FUZZ_MAX_LEN:-8192}"; fi
}

run_one() {
	local target=$1 seconds=$2
	mkdir -p "$build/new/$target" "$build/artifacts/$target" "$build/logs"
	local seeds
	seeds=$(corpus_seeds "$target")
	# New inputs go to the first folder only; the stored corpus is read.
	nice -n "$niceness" "$build/tests/fuzz/$target" \
		-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb="${FUZZ_RSS_MB:-2048}" -malloc_limit_mb="${FUZZ_RSS_MB:-2048}" \
		-max_len="$(max_len_of "$target")" -dict="$dict" -print_final_stats=1 \
		-artifact_prefix="$build/artifacts/$target/" \
		"$build/new/$target" "$corpus/$target" $seeds >"$build/logs/$target.log" 2>&1 || true
}

command=${1:-}
case "$command" in
build)
	build_targets
	;;
seeds)
	mkdir -p "$build"
	clang++ -std=c++20 -O1 -I"$root" "$root/tests/fuzz/make_seeds.cpp" -lz -o "$build/make_seeds"
	"$build/make_seeds" "$corpus"
	;;
run)
	build_targets
	targets=$(targets_of "${2:-all}")
	seconds=${3:-300}
	running=0
	for target in $targets; do
		echo "fuzzing $target for $seconds s"
		run_one "$target" "$seconds" &
		running=$((running + 1))
		if [ "$running" -ge "$jobs" ]; then
			wait -n || true
			running=$((running - 1))
		fi
	done
	wait || true
	for target in $targets; do summary "$target"; done
	;;
merge)
	build_targets
	targets=$(targets_of "${2:-all}")
	for target in $targets; do
		mkdir -p "$build/new/$target"
		# Adds to the stored corpus only the inputs that reach code it does
		# not reach yet (edges only, without hit counts, which keeps the set
		# small); nothing stored is removed (crash inputs stay as regression
		# cases).
		nice -n "$niceness" "$build/tests/fuzz/$target" -merge=1 -use_counters=0 -timeout="${FUZZ_TIMEOUT:-10}" \
			"$corpus/$target" "$build/new/$target" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
	done
	;;
*)
	usage
	;;
esac
