// The library's warnings about the file just read, under the file's name:
// their number and the first few, so that a repaired or partly dropped
// model does not pass for a clean one. Each record already merges the
// repeats of one problem in one element.
#include "app/tessaro.h"

#include "app/console_block.h"

namespace {

// Records printed in full; the rest only add to the count.
constexpr size_t k_warnings_shown = 3;

} // namespace

void report_load_warnings(console_block *console, const orvo_scene *scene)
{
	const orvo_warning_list &list = scene->metadata.warning_list;
	if (list.count == 0) return;
	uint64_t total = 0;
	for (const orvo_warning &w : list) total += w.repeat_count;
	size_t shown = list.count < k_warnings_shown ? list.count : k_warnings_shown;
	// A single record says it all; several are counted first.
	if (list.count > 1) {
		if (shown < list.count) {
			console_warn(console, "%llu warnings while reading the file, the first %llu:", (unsigned long long)total,
			             (unsigned long long)shown);
		} else {
			console_warn(console, "%llu warnings while reading the file:", (unsigned long long)total);
		}
	}
	for (size_t i = 0; i < shown; i++) {
		const orvo_warning &w = list.data[i];
		if (w.repeat_count > 1) {
			console_warn(console, "%s (%llu times)", w.text.data, (unsigned long long)w.repeat_count);
		} else {
			console_warn(console, "%s", w.text.data);
		}
	}
}
