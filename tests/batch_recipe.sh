#!/usr/bin/env bash
# The README's recipe for batches over many machines, run on this machine
# alone: GNU parallel with the local machine as its one ssh login (":"),
# each call converting a few names with its own report, the reports merged
# with the README's jq filter; then the restart with --skip-existing.
# Usage: batch_recipe.sh PATH/TO/tessaro
set -euo pipefail
tessaro=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cube='v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 4 8 7 3
f 1 5 8 4
f 2 3 7 6'
mkdir -p "$work/models/sub folder" "$work/reports" "$work/reports-2"
names=(a.obj b.obj "sub folder/c d.obj" "sub folder/it's.obj" e.obj f.obj g.obj)
for name in "${names[@]}"; do printf '%s\n' "$cube" > "$work/models/$name"; done
: > "$work/models/broken.obj"
# Older than any output by far, whatever the file system's time steps.
find "$work/models" -name '*.obj' -exec touch -d '1 minute ago' {} +
find "$work/models" -name '*.obj' | sort > "$work/models.txt"
total=$(wc -l < "$work/models.txt")

fail() { echo "FAIL: $*" >&2; exit 1; }

# As in the README, with the local machine as the only login: two calls at a
# time, three names each.
run() {
	local reports=$1
	shift
	local status=0
	parallel --sshlogin 2/: -a "$work/models.txt" -X -n 3 \
		"$tessaro" "$@" --report "$reports/{#}.jsonl" {} '<' /dev/null > "$work/log.txt" 2>&1 || status=$?
	echo "$status"
}

# GNU parallel exits with the number of calls that failed: the one with
# the broken file.
status=$(run "$work/reports")
[ "$status" -eq 1 ] || fail "parallel exited with $status, not 1"
# A report per call, each of at most three lines.
for report in "$work"/reports/*.jsonl; do
	lines=$(wc -l < "$report")
	[ "$lines" -ge 1 ] && [ "$lines" -le 3 ] || fail "$report has $lines lines"
done
[ "$(cat "$work"/reports/*.jsonl | wc -l)" -eq "$total" ] || fail "the reports do not hold one line per input"

# The merge of the README: one line per input whatever the runs.
merge() { cat "$@" | jq -c -s 'group_by(.input) | map(max_by({"skipped": 0, "failed": 1, "ok": 2}[.status])) | .[]'; }
merge "$work"/reports/*.jsonl > "$work/merged.jsonl"
[ "$(wc -l < "$work/merged.jsonl")" -eq "$total" ] || fail "merged report has $(wc -l < "$work/merged.jsonl") lines for $total inputs"
jq -r '.input' "$work/merged.jsonl" | sort | diff - "$work/models.txt" > /dev/null || fail "the merged report does not name each input once"
ok=$(jq -r 'select(.status == "ok" and .triangles == 12 and .meshes == 1 and .bytes_written == 684) | .input' "$work/merged.jsonl" | wc -l)
[ "$ok" -eq $((total - 1)) ] || fail "$ok inputs converted, not $((total - 1))"
broken=$(jq -r 'select(.status == "failed") | "\(.input): \(.failure)"' "$work/merged.jsonl")
[ "$broken" = "$work/models/broken.obj: failed to parse:
orvo v0.23.0 error: Empty file" ] || fail "unexpected failures: $broken"
for name in "${names[@]}"; do
	[ "$(stat -c %s "$work/models/${name%.obj}.stl")" -eq 684 ] || fail "no STL for $name"
done

# A restart passes over the finished files; merged with the first run's
# reports every input keeps its outcome.
status=$(run "$work/reports-2" --skip-existing)
[ "$status" -eq 1 ] || fail "the restart exited with $status, not 1"
skipped=$(cat "$work"/reports-2/*.jsonl | jq -r 'select(.status == "skipped") | .input' | wc -l)
[ "$skipped" -eq $((total - 1)) ] || fail "$skipped files passed over on the restart, not $((total - 1))"
# Compared without the times, which differ between runs.
merge "$work"/reports/*.jsonl "$work"/reports-2/*.jsonl | jq -c 'del(.seconds)' > "$work/both.jsonl"
jq -c 'del(.seconds)' "$work/merged.jsonl" | diff - "$work/both.jsonl" > /dev/null ||
	fail "the merge over both runs differs from the first run's"
echo "1 passed, 0 failed"
