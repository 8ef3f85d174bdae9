// Shared body of the fuzz targets: load arbitrary bytes from memory with the
// converter's options, then walk the scene with the converter's own
// triangle walk (every face of every mesh node triangulated, every corner
// mapped to world space), so that a scene which loads but holds inconsistent lists is
// caught as well as a crash inside the load itself.
//
// Each target's source defines LLVMFuzzerTestOneInput with it; the same
// sources are linked either with libFuzzer (scripts/fuzz.sh) or with
// replay_main.cpp, which runs a stored corpus as part of the test suite.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/triangle_walk.h"
#include "orvo/fbx/ascii_array_task.h"
#include "orvo/orvo.h"

namespace fuzz {

// An inconsistency in a loaded scene is a fault like a crash: stop so that
// the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, size_t a, size_t b)
{
	fprintf(stderr, "fuzz: %s (%zu, %zu)\n", what, a, b);
	abort();
}

// The options `convert` uses, plus computed normals (so that the normal
// computation is fuzzed too, though the converter does not ask for it) and
// memory limits well below the fuzzer's RSS limit: a header claiming a huge
// array must fail with a memory error rather than exhaust the process.
inline orvo_load_options converter_options(orvo_file_format hint)
{
	orvo_load_options opts;
	memset(&opts, 0, sizeof(opts));
	opts.compute_missing_normals = true;
	opts.output_axes = orvo_axes_right_handed_z_up;
	opts.format_hint = hint;
	// Posed at a moment of the first animation, so that the deformer and
	// animation readers and their evaluation are fuzzed too.
	opts.compute_skinning = true;
	opts.evaluate_animation = true;
	opts.animation_time = 0.5;
	opts.temp_memory.byte_limit = (size_t)512 << 20;
	opts.result_memory.byte_limit = (size_t)512 << 20;
	return opts;
}

// Every per-corner attribute a caller may read: one index per mesh index,
// each selecting a value or the zero value in front of them (0xFFFFFFFF).
// Every selected value is read, so that the sanitizer checks it exists.
template <typename Attribute> double check_attribute(const orvo_mesh *mesh, const Attribute &attr)
{
	if (!attr.present) return 0.0;
	if (attr.indices.count != mesh->num_indices) fail("attribute index count", attr.indices.count, mesh->num_indices);
	double sum = 0.0;
	for (size_t i = 0; i < attr.indices.count; i++) {
		uint32_t index = attr.indices.data[i];
		if (index != 0xFFFFFFFFu && index >= attr.values.count) fail("attribute index", index, attr.values.count);
		typename Attribute::value_type value = attr.values.data[(int32_t)index];
		double first;
		memcpy(&first, &value, sizeof(first));
		sum += first;
	}
	return sum;
}

inline double check_mesh(const orvo_mesh *mesh)
{
	if (mesh->faces.count != mesh->num_faces) fail("face count", mesh->faces.count, mesh->num_faces);
	for (size_t f = 0; f < mesh->faces.count; f++) {
		const orvo_face face = mesh->faces.data[f];
		if ((uint64_t)face.first_index + face.num_indices > mesh->num_indices)
			fail("face outside the index space", face.first_index, face.num_indices);
	}
	return check_attribute(mesh, mesh->vertex_position) + check_attribute(mesh, mesh->vertex_normal) +
	       check_attribute(mesh, mesh->vertex_uv) + check_attribute(mesh, mesh->vertex_tangent) +
	       check_attribute(mesh, mesh->vertex_binormal) + check_attribute(mesh, mesh->vertex_color) +
	       check_attribute(mesh, mesh->vertex_crease);
}

// Sums the coordinates of every triangle, so that the walk cannot be
// optimised away.
struct sum_visitor {
	double sum = 0.0;
	void mesh(const orvo_node *) {}
	void degenerate_face() {}
	bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		const placed_corner *corners[3] = {&a, &b, &c};
		for (const placed_corner *corner : corners) sum += corner->world.x + corner->world.y + corner->world.z;
		return true;
	}
	bool face_done(size_t) { return true; }
};

// Checks every mesh's lists, then walks the scene exactly as the STL writer
// does; the walk itself stops the program on a corner outside its face, a
// face outside the index list, a position index outside the values or a
// face split into the wrong number of triangles.
inline double walk_scene(const orvo_scene *scene)
{
	double sum = 0.0;
	for (size_t m = 0; m < scene->meshes.count; m++) sum += check_mesh(scene->meshes.data[m]);
	triangle_walk walk(1.0);
	sum_visitor visitor;
	if (walk.run(scene, visitor) == walk_result::out_of_memory) fail("no memory for the triangle walk", 0, 0);
	return sum + visitor.sum;
}

// A caller stream over the input that hands out a few bytes per read call
// (1 to 13, varying) and skips on request: files are read this way, through
// the refilled read window, while memory loads see the whole block at once.
struct chunked_stream {
	const uint8_t *data;
	size_t size;
	size_t position;
	size_t calls;

	static size_t read(void *user, void *dst, size_t wanted)
	{
		chunked_stream *s = (chunked_stream *)user;
		size_t n = 1 + (s->calls++ * 7) % 13;
		if (n > wanted) n = wanted;
		if (n > s->size - s->position) n = s->size - s->position;
		if (n) memcpy(dst, s->data + s->position, n);
		s->position += n;
		return n;
	}
	static bool skip(void *user, size_t bytes)
	{
		chunked_stream *s = (chunked_stream *)user;
		if (bytes > s->size - s->position) return false;
		s->position += bytes;
		return true;
	}
};

// Outcome of one load: whether it succeeded and how many triangles its
// meshes hold (or its error code), for comparing two ways of reading the
// same bytes.
struct load_outcome {
	bool loaded;
	size_t triangles;
	orvo_error_code code;
	const char *message;
};

// A worker pool whose tasks no thread ever takes: the loading thread runs
// each at the barrier that needs it. Deterministic, so a fuzzer can keep
// an input on which a pooled load disagrees with a plain one.
inline void late_pool_run(void *, void *, uint32_t, uint32_t, uint32_t) {}
inline void late_pool_wait(void *, void *, uint32_t, uint32_t) {}

// Loads one input (from memory, or through a chunked stream with a small
// read window) and walks the result; a failed load must name a reason that
// formats into text.
inline load_outcome load_and_walk(const uint8_t *data, size_t size, const orvo_load_options &opts,
                                  bool streamed = false)
{
	orvo_error error;
	memset(&error, 0, sizeof(error));
	orvo_scene *scene;
	if (streamed) {
		chunked_stream state = {data, size, 0, 0};
		orvo_stream stream;
		memset(&stream, 0, sizeof(stream));
		stream.read = chunked_stream::read;
		stream.skip = chunked_stream::skip;
		stream.user = &state;
		orvo_load_options small_window = opts;
		small_window.read_buffer_bytes = 32;
		scene = orvo_load_stream(&stream, &small_window, &error);
	} else {
		scene = orvo_load_memory(data, size, &opts, &error);
	}
	if (!scene) {
		if (error.code == ORVO_ERROR_NONE) fail("failed load without an error code", size, 0);
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return load_outcome{false, 0, error.code, error.message.data};
	}
	volatile double sink = walk_scene(scene);
	(void)sink;
	size_t triangles = 0;
	for (size_t m = 0; m < scene->meshes.count; m++) triangles += scene->meshes.data[m]->num_triangles;
	orvo_free_scene(scene);
	return load_outcome{true, triangles, ORVO_ERROR_NONE, nullptr};
}

// Loads the input from memory and through a chunked stream: where the bytes
// come from must not change whether a complete file loads or what it holds.
inline void load_both_ways(const uint8_t *data, size_t size, const orvo_load_options &opts)
{
	load_outcome in_memory = load_and_walk(data, size, opts, false);
	load_outcome streamed = load_and_walk(data, size, opts, true);
	if (in_memory.loaded && !streamed.loaded) fail("loads from memory but not streamed", size, 0);
	if (in_memory.loaded && in_memory.triangles != streamed.triangles)
		fail("triangles differ between memory and stream", in_memory.triangles, streamed.triangles);

	// With a worker pool the outcome is the same, the reason of a failure
	// included. Text arrays and runs of OBJ lines go to tasks in pieces of
	// a few bytes, so that the small inputs of a fuzzer are cut the way
	// long arrays and runs are.
	orvo_load_options pooled_opts = opts;
	pooled_opts.worker_pool.run_fn = &late_pool_run;
	pooled_opts.worker_pool.wait_fn = &late_pool_wait;
	const orvoi_text_task_sizes saved_sizes = orvoi_text_task_tuning;
	orvoi_text_task_tuning = orvoi_text_task_sizes{4, 5, 64};
	load_outcome pooled = load_and_walk(data, size, pooled_opts, false);
	load_outcome pooled_streamed = load_and_walk(data, size, pooled_opts, true);
	orvoi_text_task_tuning = saved_sizes;
	if (pooled_streamed.loaded != streamed.loaded)
		fail("a pooled streamed load differs in success", streamed.loaded, pooled_streamed.loaded);
	if (pooled_streamed.code != streamed.code)
		fail("error code differs with a worker pool, streamed", streamed.code, pooled_streamed.code);
	if (!streamed.loaded && strcmp(pooled_streamed.message, streamed.message) != 0)
		fail("error message differs with a worker pool, streamed", 0, 0);
	if (pooled.loaded != in_memory.loaded) fail("a pooled load differs in success", in_memory.loaded, pooled.loaded);
	if (pooled.triangles != in_memory.triangles)
		fail("triangles differ with a worker pool", in_memory.triangles, pooled.triangles);
	if (pooled.code != in_memory.code) fail("error code differs with a worker pool", in_memory.code, pooled.code);
	if (!in_memory.loaded && strcmp(pooled.message, in_memory.message) != 0)
		fail("error message differs with a worker pool", 0, 0);
}

} // namespace fuzz
