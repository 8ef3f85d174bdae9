// Arbitrary bytes read as an OBJ file, with the material library reading
// left to the file (no external files are opened from memory loads), read
// once from memory and once through a stream with a small window.
//
// The input is read a second time behind long runs made of its own vertex
// lines (its "v" lines over and over, then its "vt" lines, then its "vn"
// lines): runs long enough for worker tasks, on which a pooled load must
// give the positions of a plain one, bit for bit, and the same failure.
#include "fuzz_harness.h"

#include <string>
#include <vector>

namespace {

// Bytes of each run: longer than the shortest run handed to tasks and
// than one task's piece.
constexpr size_t run_bytes = 320 * 1024;

struct positions_outcome {
	bool loaded;
	uint64_t digest; // FNV-1a of every mesh's position values
	size_t count;
	orvo_error_code code;
	std::string message;
};

positions_outcome load_positions(const std::vector<uint8_t> &text, const orvo_load_options &opts)
{
	orvo_error error;
	memset(&error, 0, sizeof(error));
	orvo_scene *scene = orvo_load_memory(text.data(), text.size(), &opts, &error);
	positions_outcome out = {scene != nullptr, 1469598103934665603ull, 0, error.code, ""};
	if (!scene) {
		out.message.assign(error.message.data ? error.message.data : "", error.message.length);
		return out;
	}
	for (size_t m = 0; m < scene->meshes.count; m++) {
		const orvo_vertex_vec3 &positions = scene->meshes.data[m]->vertex_position;
		const uint8_t *bytes = (const uint8_t *)positions.values.data;
		size_t size = positions.values.count * sizeof(orvo_vec3);
		for (size_t i = 0; i < size; i++) out.digest = (out.digest ^ bytes[i]) * 1099511628211ull;
		out.count += positions.values.count;
	}
	orvo_free_scene(scene);
	return out;
}

// Appends the input's lines that start with `directive` and a blank, over
// and over, until the run holds `run_bytes`.
void append_run(std::vector<uint8_t> *text, const uint8_t *data, size_t size, const char *directive)
{
	size_t n = strlen(directive);
	std::vector<uint8_t> lines;
	for (size_t pos = 0; pos < size;) {
		const uint8_t *lf = (const uint8_t *)memchr(data + pos, '\n', size - pos);
		size_t end = lf ? (size_t)(lf - data) + 1 : size;
		if (lf && end - pos > n && memcmp(data + pos, directive, n) == 0 && (data[pos + n] == ' ' || data[pos + n] == '\t')) {
			lines.insert(lines.end(), data + pos, data + end);
		}
		pos = end;
	}
	if (lines.empty()) return;
	for (size_t added = 0; added < run_bytes; added += lines.size()) text->insert(text->end(), lines.begin(), lines.end());
}

void check_long_runs(const uint8_t *data, size_t size, const orvo_load_options &opts)
{
	std::vector<uint8_t> text;
	for (const char *directive : {"v", "vt", "vn"}) append_run(&text, data, size, directive);
	if (text.empty()) return;
	text.insert(text.end(), data, data + size);

	positions_outcome plain = load_positions(text, opts);
	orvo_load_options pooled_opts = opts;
	pooled_opts.worker_pool.run_fn = &fuzz::late_pool_run;
	pooled_opts.worker_pool.wait_fn = &fuzz::late_pool_wait;
	positions_outcome pooled = load_positions(text, pooled_opts);
	if (pooled.loaded != plain.loaded) fuzz::fail("a pooled load of long runs differs in success", plain.loaded, pooled.loaded);
	if (pooled.count != plain.count) fuzz::fail("positions differ in number with a worker pool", plain.count, pooled.count);
	if (pooled.digest != plain.digest) fuzz::fail("positions differ with a worker pool", 0, 0);
	if (pooled.code != plain.code) fuzz::fail("error code of long runs differs with a worker pool", plain.code, pooled.code);
	if (pooled.message != plain.message) fuzz::fail("error message of long runs differs with a worker pool", 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvo_load_options opts = fuzz::converter_options(ORVO_FILE_FORMAT_OBJ);
	fuzz::load_both_ways(data, size, opts);
	check_long_runs(data, size, opts);
	return 0;
}
