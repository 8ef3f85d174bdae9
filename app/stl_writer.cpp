// The STL writer: the walk's triangles as 50-byte records, written to a new
// file beside the output that replaces it once complete. Memory use does
// not grow with the number of triangles. A small scene is encoded here
// into a fixed buffer (written by a worker while the next one fills); a
// big one goes to the parallel encoder (app/stl_parallel_encoder.cpp).
#include "app/stl_writer.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <utility>

#include "app/console_block.h"
#include "app/stl_background_writer.h"
#include "app/stl_parallel_encoder.h"
#include "app/stl_records.h"
#include "app/stl_temp_output.h"
#include "app/tessaro.h"
#include "app/thread_share.h"
#include "app/triangle_walk.h"
#include "app/worker_pool.h"
#include "orvo/orvo.h"

namespace {

constexpr const char *k_stl_header_text = "tessaro - tessaro.example";

// From about eight chunks of quads on, a second thread pays for the
// hand-offs.
constexpr uint64_t k_parallel_min_faces = (uint64_t)1 << 15;

bool write_with_stdio(void *, FILE *file, const void *data, size_t size)
{
	return fwrite(data, 1, size, file) == size;
}

constexpr stl_write_hook k_stdio_hook = {write_with_stdio, nullptr};

struct free_deleter {
	void operator()(void *p) const { free(p); }
};

// Receives the walk's triangles and turns them into records, a buffer at a
// time.
struct record_writer {
	console_block *console;
	stl_counts *counts;
	FILE *out;
	const stl_write_hook *hook;
	// The records in the buffer to write next, with the edge cross products
	// that become their normals just before the buffer is written.
	record_run run;
	// With a worker to write on, a second buffer fills while the first is
	// written; taken at the first full buffer, so a small file never hands
	// anything to a worker.
	bool may_write_behind;
	std::unique_ptr<unsigned char, free_deleter> *spare;
	background_writer *background;
	unsigned char *other = nullptr; // the buffer being written meanwhile
	bool spare_tried = false;
	bool write_failed = false;

	void mesh(const orvo_node *) { counts->meshes++; }

	void degenerate_face() { counts->degenerate_faces++; }
	void fanned_face() { counts->fanned_faces++; }

	void try_spare()
	{
		spare_tried = true;
		if (!may_write_behind) return;
		spare->reset((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
		other = spare->get();
	}

	bool flush()
	{
		if (run.count == 0) return true;
		// Counted before the write, as far as the walk got also when it
		// fails.
		counts->triangles += run.count;
		counts->extent = run.extent.get();
		put_normals(run.records, run.cross, run.count);
		size_t bytes = run.count * STL_RECORD_SIZE;
		run.count = 0;
		if (other) {
			if (!background->wait_idle()) {
				write_failed = true;
				return false;
			}
			background->post(run.records, bytes);
			// Fill the other buffer meanwhile.
			std::swap(run.records, other);
		} else if (!hook->write(hook->user, out, run.records, bytes)) {
			write_failed = true;
			return false;
		}
		counts->buffer_writes++;
		return true;
	}

	// Writes what is left and waits for every write. False when one failed.
	bool finish()
	{
		if (!flush()) return false;
		if (!background->wait_idle()) {
			write_failed = true;
			return false;
		}
		return true;
	}

	WALK_HOT bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		if (!all_finite(a, b, c)) {
			counts->non_finite_triangles++;
			return true;
		}
		if (run.count == STL_BUFFER_RECORDS) {
			if (!spare_tried) try_spare();
			if (!flush()) return false;
		}
		run.put(a, b, c);
		return true;
	}

	WALK_HOT bool face_done(size_t face)
	{
		if (face != 0 && face % STL_PROGRESS_FACES == 0) {
			console_out(console, "    %llu triangles written...\n", (unsigned long long)(counts->triangles + run.count));
		}
		return true;
	}
};

// True when `scene` has faces enough to be encoded in chunks on several
// threads.
bool worth_encoding_in_chunks(const orvo_scene *scene, const stl_write_options &options)
{
	uint64_t faces = 0;
	for (size_t n = 0; n < scene->nodes.count && faces < options.min_faces; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (node->mesh && !node->is_scene_root) faces += node->mesh->faces.count;
	}
	return faces >= options.min_faces;
}

} // namespace

stl_write_options stl_default_write_options()
{
	return stl_write_options{run_worker_pool(), conversion_threads(), k_parallel_min_faces, STL_CHUNK_TRIANGLES, g_scale};
}

uint32_t stl_count_field(uint64_t triangles)
{
	return triangles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)triangles;
}

bool write_stl(console_block *console, const orvo_scene *scene, const char *output_name, stl_counts *counts,
               const stl_write_hook *hook, const stl_write_options *options)
{
	*counts = stl_counts{};
	if (!hook) hook = &k_stdio_hook;
	stl_write_options defaults;
	if (!options) {
		defaults = stl_default_write_options();
		options = &defaults;
	}

	temp_output temp;
	std::unique_ptr<unsigned char, free_deleter> buffer((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
	std::unique_ptr<double, free_deleter> cross((double *)malloc(STL_BUFFER_RECORDS * 3 * sizeof(double)));
	if (!buffer || !cross) {
		console_err(console, "  ! out of memory\n");
		return false;
	}
	if (!temp.create(output_name)) {
		report_cannot_write(console, output_name);
		return false;
	}

	// The count is written as 0 first and patched once the walk is over:
	// the total is not known before.
	unsigned char header[STL_HEADER_SIZE] = {};
	memcpy(header, k_stl_header_text, strlen(k_stl_header_text));
	if (!hook->write(hook->user, temp.file(), header, sizeof(header))) {
		console_err(console, "  ! cannot write %s\n", output_name);
		return false;
	}

	bool ok;
	// The threads that other conversions of a batch leave free, for as long
	// as this writing lasts: all it may use for encoding in chunks, else one
	// for the writes behind.
	bool in_chunks = worth_encoding_in_chunks(scene, *options);
	bool has_workers = options->pool && options->pool->num_threads() > 0;
	unsigned wanted = has_workers && options->threads > 1 ? options->threads - 1 : 0;
	if (!in_chunks && wanted > 1) wanted = 1;
	thread_share_borrowing borrowed(wanted);
	unsigned threads = 1 + borrowed.count;
	if (in_chunks && threads > 1) {
		parallel_failure failed = encode_in_parallel(console, scene, hook, temp.file(), *options, threads, counts);
		if (failed == parallel_failure::out_of_memory) {
			console_err(console, "  ! out of memory\n");
			return false;
		}
		if (failed == parallel_failure::none && counts->triangles == 0) return true;
		ok = failed == parallel_failure::none;
	} else {
		// Declared after the buffers it writes from, so that its last write
		// is over before they are released.
		std::unique_ptr<unsigned char, free_deleter> spare;
		background_writer background(options->pool, hook, temp.file());
		bool may_write_behind = threads > 1;
		record_writer writer{console, counts, temp.file(), hook,
		                     record_run{buffer.get(), make_cross_lists(cross.get(), STL_BUFFER_RECORDS), 0, extent_builder{}},
		                     may_write_behind, &spare, &background};
		triangle_walk walk(options->scale);
		walk_result walked = walk.run(scene, writer);
		if (walked == walk_result::out_of_memory) {
			console_err(console, "  ! out of memory\n");
			return false;
		}
		// Nothing to write: the temporary file goes, an earlier output stays.
		if (walked == walk_result::done && counts->triangles + writer.run.count == 0) return true;
		ok = walked == walk_result::done && writer.finish();
	}
	if (ok) ok = fseek(temp.file(), 80, SEEK_SET) == 0;
	if (ok) {
		if (counts->triangles > 0xFFFFFFFFull) {
			console_err(console, "  ! %llu triangles exceeds the STL format limit (4.29 billion)\n",
			            (unsigned long long)counts->triangles);
		}
		unsigned char count_field[4];
		put_u32(count_field, stl_count_field(counts->triangles));
		ok = hook->write(hook->user, temp.file(), count_field, sizeof(count_field));
	}
	return finish_temp_output(console, &temp, ok, output_name);
}
