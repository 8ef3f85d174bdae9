// The 3MF file: a temporary file beside the output, filled through the ZIP
// writer and moved over the output when complete.
#include "app/tmf_writer.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/platform.h"
#include "app/stl_temp_output.h"
#include "app/tessaro.h"
#include "app/thread_share.h"

namespace {

struct file_sink {
	const stl_write_hook *hook;
	FILE *file;

	static bool write(void *user, const void *data, size_t size)
	{
		file_sink *sink = (file_sink *)user;
		return sink->hook->write(sink->hook->user, sink->file, data, size);
	}
};

bool write_with_stdio(void *, FILE *file, const void *data, size_t size)
{
	return fwrite(data, 1, size, file) == size;
}

constexpr stl_write_hook k_stdio_hook = {write_with_stdio, nullptr};

struct calendar_now {
	int year, month, day, hour, minute, second;
};

calendar_now utc_now()
{
	time_t now = time(nullptr);
	struct tm parts = {};
#if defined(_WIN32)
	gmtime_s(&parts, &now);
#else
	gmtime_r(&now, &parts);
#endif
	return calendar_now{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

// True when the model text will be cut into more than one piece, so that
// more threads than the calling one have something to do.
bool worth_more_threads(const orvo_scene *scene, uint64_t piece_items)
{
	uint64_t items = 0;
	for (size_t n = 0; n < scene->nodes.count && items <= piece_items; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (node->mesh && !node->is_scene_root) items += node->mesh->faces.count + node->mesh->vertex_position.values.count;
	}
	return items > piece_items;
}

} // namespace

bool is_3mf_name(const char *name)
{
	size_t length = strlen(name);
	return length > 4 && same_file_name(name + length - 4, ".3mf");
}

stl_counts tmf_report_counts(const tmf_counts *counts)
{
	stl_counts c = {};
	c.triangles = counts->triangles;
	c.meshes = counts->meshes;
	c.degenerate_faces = counts->degenerate;
	c.fanned_faces = counts->fanned;
	c.non_finite_triangles = counts->non_finite;
	for (int a = 0; a < 3; a++) {
		c.extent.min[a] = counts->has_box ? counts->min[a] : 0.0f;
		c.extent.max[a] = counts->has_box ? counts->max[a] : 0.0f;
	}
	return c;
}

bool write_3mf(console_block *console, const orvo_scene *scene, const char *output_name,
               const tmf_file_settings *settings, tmf_counts *counts, const stl_write_hook *hook)
{
	*counts = tmf_counts{};
	if (!hook) hook = &k_stdio_hook;
	calendar_now now = utc_now();
	char date[32];
	snprintf(date, sizeof(date), "%04d-%02d-%02d", now.year, now.month, now.day);

	tmf_write_settings write = {};
	write.plan.scale = settings->scale;
	write.plan.vertex_colors = settings->vertex_colors;
	write.plan.piece_items = settings->piece_items;
	write.plan.metadata = tmf_metadata{settings->title, "tessaro 1.0", settings->creation_date ? settings->creation_date : date};
	write.level = TMF_DEFLATE_LEVEL;
	write.when = zip_dos_timestamp(now.year, now.month, now.day, now.hour, now.minute, now.second);
	write.memory = settings->memory;

	temp_output temp;
	if (!temp.create(output_name)) {
		report_cannot_write(console, output_name);
		return false;
	}
	// The cores that other conversions leave free, for as long as this
	// writing lasts.
	uint64_t piece_items = settings->piece_items ? settings->piece_items : TMF_PIECE_ITEMS;
	unsigned wanted = settings->threads ? settings->threads - 1 : conversion_threads() - 1;
	if (!worth_more_threads(scene, piece_items)) wanted = 0;
	thread_share_borrowing borrowed(wanted);
	write.threads = 1 + borrowed.count;
	file_sink sink = {hook, temp.file()};
	tmf_failure failed = tmf_write_package(scene, &write, zip_output{file_sink::write, &sink}, counts);
	if (failed == tmf_failure::out_of_memory) {
		console_err(console, "  ! out of memory\n");
		return false;
	}
	// Nothing to write: the temporary file goes, an earlier output stays.
	if (failed == tmf_failure::none && counts->triangles == 0) return true;
	return finish_temp_output(console, &temp, failed == tmf_failure::none, output_name);
}
