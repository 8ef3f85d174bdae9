// Binary STL output: the records of every triangle of a loaded scene,
// streamed through a fixed buffer into a new file that replaces the output
// only once it is complete.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct orvo_scene;
struct console_block;

constexpr size_t STL_HEADER_SIZE = 84; // 80-byte header text and the 32-bit count
constexpr size_t STL_RECORD_SIZE = 50;
constexpr size_t STL_BUFFER_RECORDS = 4096; // records per write

// The box around every corner written, in the float32 values of the file.
// Meaningful only when at least one triangle was written.
struct stl_extent {
	float min[3];
	float max[3];
};

// What one walk over a scene produced.
struct stl_counts {
	uint64_t triangles;            // records written
	uint64_t meshes;               // mesh instances visited (a shared mesh counts per node)
	uint64_t degenerate_faces;     // faces with fewer than 3 corners
	uint64_t non_finite_triangles; // triangles left out for a corner at NaN or infinity
	uint64_t fanned_faces;         // faces cut as a fan by the triangulator (folded onto themselves)
	uint64_t buffer_writes;        // writes of triangle records to the file
	stl_extent extent;
};

// How the bytes reach the file; all writes go through `write`. The tests
// put a failing one in place to see a conversion fail in the middle of a
// file. Returns false when not all `size` bytes were written.
struct stl_write_hook {
	bool (*write)(void *user, FILE *file, const void *data, size_t size);
	void *user;
};

// Records per buffer of the writer on one thread, and triangles per chunk
// of the parallel encoding by default.
constexpr size_t STL_CHUNK_TRIANGLES = STL_BUFFER_RECORDS;

// Progress is shown every 2^20 faces of a mesh: often enough to show life
// on huge models, rare enough to cost nothing.
constexpr uint64_t STL_PROGRESS_FACES = (uint64_t)1 << 20;

class worker_pool;

// How `write_stl` uses threads. The file is the same whatever they say.
//
// With more than one thread, a big scene is cut into chunks (runs of faces
// of one mesh instance) that the calling thread and the pool's workers
// encode at once and that are written strictly in the order of the walk;
// a smaller scene is encoded on the calling thread while a worker writes
// the previous buffer.
struct stl_write_options {
	worker_pool *pool;       // the workers to use besides the calling thread; null: none
	unsigned threads;        // threads in all, the calling one included; 1 starts no work elsewhere
	uint64_t min_faces;      // scenes with fewer faces in all mesh instances are encoded by one thread
	size_t chunk_triangles;  // triangles per chunk (a face with more gets a chunk of its own); at least 1
	// Every coordinate is multiplied by this after its node's placement.
	// An option of each writing, not the global setting: the files of a
	// batch are written at once, each with its own scale ("--fit").
	double scale = 1.0;
};

// What a conversion uses: the run's pool and `conversion_threads()`.
stl_write_options stl_default_write_options();

// The most memory the parallel encoding holds for chunks of
// `chunk_triangles` triangles, with any number of threads: the records,
// cross products and walk state of a fixed number of chunks in flight.
// A face of more triangles than a chunk holds adds its own records.
size_t stl_parallel_memory_bound(size_t chunk_triangles);

// Writes every mesh instance of a finished scene, placed and scaled by
// `g_scale`, as the binary STL file `output_name`. The records go to a new
// file in the output's folder, which is moved over `output_name` only when
// it was written and closed without error; on any failure, and when the
// scene holds no triangle to write, it is removed again, so that an earlier
// file of that name stays as it was and no partial file is left behind.
//
// Prints its own error and progress lines into `console` and fills
// `counts` as far as it got. Returns
// false when the file could not be written completely; true otherwise,
// also for a scene without triangles (counts->triangles is 0 and no file
// was written).
//
// `hook` null writes with stdio; `options` null takes
// `stl_default_write_options()`.
bool write_stl(console_block *console, const orvo_scene *scene, const char *output_name, stl_counts *counts,
               const stl_write_hook *hook = nullptr, const stl_write_options *options = nullptr);

// The value for the 32-bit count field: the total, or 0xFFFFFFFF when the
// total does not fit.
uint32_t stl_count_field(uint64_t triangles);
