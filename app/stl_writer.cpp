// The STL writer: encodes the triangles of the shared triangle walk as
// 50-byte records into a fixed buffer and writes them to a new file beside
// the output. Memory use does not grow with the number of triangles.
#include "app/stl_writer.h"

#include <atomic>
#include <bit>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "app/console_block.h"
#include "app/platform.h"
#include "app/thread_share.h"
#include "app/tessaro.h"
#include "app/triangle_walk.h"
#include "orvo/orvo.h"

bool g_stl_background_writes = true;

// From about eight chunks of quads on, a second thread pays for its start.
stl_parallel_settings g_stl_parallel = {(uint64_t)1 << 15, STL_BUFFER_RECORDS, 0};

namespace {

constexpr const char *k_stl_header_text = "tessaro - tessaro.example";

// Progress is shown every 2^20 faces of a mesh: often enough to show life
// on huge models, rare enough to cost nothing.
constexpr uint64_t k_progress_faces = (uint64_t)1 << 20;

void put_u16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)(v >> 8);
}

void put_u32(unsigned char *p, uint32_t v)
{
	// STL is little-endian: on such a host one plain store does it, which
	// the compiler does not find by itself from the byte stores below.
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(p, &v, sizeof(v));
		return;
	}
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)((v >> 8) & 0xFF);
	p[2] = (unsigned char)((v >> 16) & 0xFF);
	p[3] = (unsigned char)(v >> 24);
}

// Used on big-endian hosts only: elsewhere floats are copied as they are.
[[maybe_unused]] void put_f32(unsigned char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	put_u32(p, bits);
}

// The facet normal is the cross product of two edges scaled to unit
// length. It is made in two steps: the cross product per triangle as the
// record is filled, the length and the division for a whole buffer at once
// before it is written. A square root and three divisions are slow to
// wait for one triangle at a time; a loop of nothing else lets the
// processor work on many triangles at once, two to an instruction where
// it has vector registers of two doubles. The values are the same.
//
// The cross products are kept in one list per axis, so that the
// normalising loop reads whole vectors.
struct cross_lists {
	double *x;
	double *y;
	double *z;
};

// Cross-product lists of `records` entries each in one block of memory.
cross_lists make_cross_lists(double *block, size_t records)
{
	return cross_lists{block, block + records, block + 2 * records};
}

WALK_HOT void put_edge_cross(const cross_lists &cross, size_t i, const orvo_vec3 &p0, const orvo_vec3 &p1,
                             const orvo_vec3 &p2)
{
	orvo_vec3 e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
	orvo_vec3 e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	cross.x[i] = e1.y * e2.z - e1.z * e2.y;
	cross.y[i] = e1.z * e2.x - e1.x * e2.z;
	cross.z[i] = e1.x * e2.y - e1.y * e2.x;
}

// The unit normal of a cross product; (0, 0, 1) for a zero or not-a-number
// length (a triangle without area). As float32: a cross product of finite
// corners is finite, and so is its length, so every quotient lies within
// [-1, 1] or, where squares fall below the double range, a little beyond;
// a plain conversion is IEEE rounding for such values.
void unit_normal(double x, double y, double z, float n[3])
{
#if WALK_SSE2
	// The processor's square root, as in the two-record loop of
	// `put_normals`: which records take this path depends on where a run
	// of records ends, and a C library's `sqrt` need not round alike
	// (Wine's does not), which would make the file depend on the chunking.
	double squares = x * x + y * y + z * z;
	double length = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(squares)));
#else
	double length = sqrt(x * x + y * y + z * z);
#endif
	if (!(length > 0.0)) {
		n[0] = 0.0f;
		n[1] = 0.0f;
		n[2] = 1.0f;
		return;
	}
	n[0] = (float)(x / length);
	n[1] = (float)(y / length);
	n[2] = (float)(z / length);
}

inline void put_normal(unsigned char *record, const float n[3])
{
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(record, n, 3 * sizeof(float));
	} else {
		for (int a = 0; a < 3; a++) put_f32(record + 4 * a, n[a]);
	}
}

// Fills the normal field of `count` records from their cross products.
void put_normals(unsigned char *records, const cross_lists &cross, size_t count)
{
	size_t i = 0;
#if WALK_SSE2
	// `unit_normal` for two records at once: the same operations in the same
	// order, each rounded as in scalar code; a lane without length is
	// masked to (0, 0, 1).
	const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
	for (; i + 2 <= count; i += 2) {
		__m128d x = _mm_loadu_pd(cross.x + i), y = _mm_loadu_pd(cross.y + i), z = _mm_loadu_pd(cross.z + i);
		__m128d squares = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
		__m128d length = _mm_sqrt_pd(squares);
		__m128d has_length = _mm_cmpgt_pd(length, zero); // false for NaN too
		__m128d nx = _mm_and_pd(has_length, _mm_div_pd(x, length));
		__m128d ny = _mm_and_pd(has_length, _mm_div_pd(y, length));
		__m128d nz = _mm_or_pd(_mm_and_pd(has_length, _mm_div_pd(z, length)), _mm_andnot_pd(has_length, one));
		// x0 y0 x1 y1 and z0 z1 as float32.
		__m128 xy = _mm_unpacklo_ps(_mm_cvtpd_ps(nx), _mm_cvtpd_ps(ny));
		__m128 zz = _mm_cvtpd_ps(nz);
		float first[4], second[4];
		_mm_storeu_ps(first, _mm_movelh_ps(xy, zz));                          // x0 y0 z0 z1
		_mm_storeu_ps(second, _mm_shuffle_ps(xy, zz, _MM_SHUFFLE(1, 1, 3, 2))); // x1 y1 z1 z1
		put_normal(records + i * STL_RECORD_SIZE, first);
		put_normal(records + (i + 1) * STL_RECORD_SIZE, second);
	}
#endif
	for (; i < count; i++) {
		float n[3];
		unit_normal(cross.x[i], cross.y[i], cross.z[i], n);
		put_normal(records + i * STL_RECORD_SIZE, n);
	}
}

// The box around the corners of a run of triangles as it grows, corner by
// corner. It starts as the box of no corner, which the first corner widened
// into becomes the box of that corner. Widening is written as selections,
// which compile to min and max instructions instead of branches; every
// value is finite here. Of equal values (0 and -0) the first one stays, so
// boxes of consecutive runs of triangles merged in order (`merge_extent`)
// give the box of the whole.
struct extent_builder {
#if WALK_SSE2
	// x, y and z in the first three lanes: one instruction widens all
	// three. The fourth lane takes whatever follows a corner's values and
	// is never read.
	__m128 min = _mm_set1_ps(INFINITY);
	__m128 max = _mm_set1_ps(-INFINITY);

	// `c` is followed by at least one more readable float-sized value.
	WALK_HOT void widen(const float *c)
	{
		__m128 v = _mm_loadu_ps(c);
		// minps(a, b) is a < b ? a : b, lane by lane.
		min = _mm_min_ps(v, min);
		max = _mm_max_ps(v, max);
	}

	stl_extent get() const
	{
		float lo[4], hi[4];
		_mm_storeu_ps(lo, min);
		_mm_storeu_ps(hi, max);
		return stl_extent{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
	}
#else
	stl_extent box = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};

	WALK_HOT void widen(const float *c)
	{
		for (int a = 0; a < 3; a++) {
			box.min[a] = c[a] < box.min[a] ? c[a] : box.min[a];
			box.max[a] = c[a] > box.max[a] ? c[a] : box.max[a];
		}
	}

	stl_extent get() const { return box; }
#endif
};

WALK_HOT bool all_finite(const placed_corner &a, const placed_corner &b, const placed_corner &c)
{
	return (a.finite & b.finite & c.finite) != 0;
}

// The records of a run of triangles as they are encoded: the corners and
// the attribute field of each record, the edge cross product from which
// its normal is made before the run is written, the box around the
// corners. Kept by value in the encoders so that its fields stay in
// registers while the walk runs.
struct record_run {
	unsigned char *records;
	cross_lists cross;
	size_t count;
	extent_builder extent;

	// Fills the next record but for its normal; the corners are finite.
	WALK_HOT void put(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		size_t i = count;
		put_edge_cross(cross, i, a.world, b.world, c.world);
		unsigned char *record = records + i * STL_RECORD_SIZE;
		if constexpr (std::endian::native == std::endian::little) {
			memcpy(record + 12, a.file, 12);
			memcpy(record + 24, b.file, 12);
			memcpy(record + 36, c.file, 12);
		} else {
			for (int k = 0; k < 3; k++) {
				put_f32(record + 12 + 4 * k, a.file[k]);
				put_f32(record + 24 + 4 * k, b.file[k]);
				put_f32(record + 36 + 4 * k, c.file[k]);
			}
		}
		put_u16(record + 48, 0);
		static_assert(offsetof(placed_corner, finite) == offsetof(placed_corner, file) + 3 * sizeof(float),
		              "a corner's file values are followed by another field");
		extent.widen(a.file);
		extent.widen(b.file);
		extent.widen(c.file);
		count = i + 1;
	}
};

// Widens the box `into` of the triangles before a run by the box `next` of
// the run, with the same selections as `extent_builder`.
void merge_extent(stl_extent *into, const stl_extent &next, bool first)
{
	if (first) {
		*into = next;
		return;
	}
	for (int a = 0; a < 3; a++) {
		into->min[a] = next.min[a] < into->min[a] ? next.min[a] : into->min[a];
		into->max[a] = next.max[a] > into->max[a] ? next.max[a] : into->max[a];
	}
}

void report_cannot_write(console_block *console, const char *output_name)
{
	console_err(console, "  ! cannot write %s\n", output_name);
	const char *reason = output_failure_reason(output_name);
	if (reason) console_err(console, "      (%s)\n", reason);
}

bool write_with_stdio(void *, FILE *file, const void *data, size_t size)
{
	return fwrite(data, 1, size, file) == size;
}

constexpr stl_write_hook k_stdio_hook = {write_with_stdio, nullptr};

// A fresh value for each name tried; unpredictable where the system
// offers it. The name need not be secret: the file is created exclusively,
// so a file planted under a guessed name is never written through.
uint32_t temp_name_salt()
{
	// Several files of a batch are written at once.
	static std::atomic<uint32_t> counter{0};
	uint32_t salt = (counter.fetch_add(1) + 1) * 0x9E3779B9u;
	salt ^= (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
	try {
		std::random_device device;
		salt ^= device();
	} catch (...) {
		// No entropy source: the clock and the counter still differ per try.
	}
	return salt;
}

// The STL under construction: a new file beside the output. Whatever
// happens, it is closed and removed again unless it was moved over the
// output, so every failure path has nothing to clean up by hand.
class temp_output {
public:
	temp_output() = default;
	~temp_output()
	{
		if (file_) fclose(file_);
		if (name_) platform_remove_file(name_);
		free(name_);
	}
	temp_output(const temp_output &) = delete;
	temp_output &operator=(const temp_output &) = delete;

	// Creates "<output>.<8 hex digits>.tmp", trying other digits while
	// the name is taken.
	bool create(const char *output_name)
	{
		constexpr int k_tries = 64;
		size_t size = strlen(output_name) + sizeof(".12345678.tmp");
		name_ = (char *)malloc(size);
		if (!name_) return false;
		for (int i = 0; i < k_tries; i++) {
			snprintf(name_, size, "%s.%08x.tmp", output_name, (unsigned)temp_name_salt());
			bool exists = false;
			file_ = platform_create_new_file(name_, &exists);
			if (file_) return true;
			if (!exists) break;
		}
		free(name_);
		name_ = nullptr;
		return false;
	}

	FILE *file() const { return file_; }

	// The file is buffered: a full disk may only show when the last bytes
	// are flushed by the close.
	bool close()
	{
		FILE *file = file_;
		file_ = nullptr;
		return fclose(file) == 0;
	}

	// Moves the closed file over the output; from then on it is the
	// output's and no longer removed.
	bool replace(const char *output_name)
	{
		if (!platform_replace_file(name_, output_name)) return false;
		free(name_);
		name_ = nullptr;
		return true;
	}

private:
	FILE *file_ = nullptr;
	char *name_ = nullptr;
};

struct free_deleter {
	void operator()(void *p) const { free(p); }
};

// Writes one filled buffer on a thread of its own while the walk encodes
// the next one into the other buffer, so that encoding and the file's
// writes overlap on a second core. The order of the writes, and so the
// file, is the same as without it.
class background_writer {
public:
	background_writer() = default;
	~background_writer() { finish(); }
	background_writer(const background_writer &) = delete;
	background_writer &operator=(const background_writer &) = delete;

	bool running() const { return thread_.joinable(); }

	// False when no thread can be started; the caller then writes itself.
	bool start(const stl_write_hook *hook, FILE *out)
	{
		hook_ = hook;
		out_ = out;
		try {
			thread_ = std::thread([this] { run(); });
		} catch (...) {
			return false;
		}
		return true;
	}

	// Waits until the buffer handed over last is written. False when that
	// write, or any before it, failed.
	bool wait_idle()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		changed_.wait(lock, [this] { return !pending_; });
		return !failed_;
	}

	// Hands over `size` bytes at `data`, which stay untouched until the next
	// `wait_idle` returns. Call only after `wait_idle`.
	void post(const unsigned char *data, size_t size)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		data_ = data;
		size_ = size;
		pending_ = true;
		changed_.notify_all();
	}

	// Waits for the last write and ends the thread. False when any write
	// failed.
	bool finish()
	{
		if (!running()) return !failed_;
		bool ok = wait_idle();
		{
			std::lock_guard<std::mutex> lock(mutex_);
			quit_ = true;
			changed_.notify_all();
		}
		thread_.join();
		return ok;
	}

private:
	const stl_write_hook *hook_ = nullptr;
	FILE *out_ = nullptr;
	std::thread thread_;
	std::mutex mutex_;
	std::condition_variable changed_;
	const unsigned char *data_ = nullptr;
	size_t size_ = 0;
	bool pending_ = false;
	bool quit_ = false;
	bool failed_ = false;

	void run()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			changed_.wait(lock, [this] { return pending_ || quit_; });
			if (!pending_) return;
			const unsigned char *data = data_;
			size_t size = size_;
			bool skip = failed_; // after a failure nothing more is written
			lock.unlock();
			bool written = skip || hook_->write(hook_->user, out_, data, size);
			lock.lock();
			if (!written) failed_ = true;
			pending_ = false;
			changed_.notify_all();
		}
	}
};

// Receives the walk's triangles and turns them into records.
struct record_writer {
	console_block *console;
	stl_counts *counts;
	FILE *out;
	const stl_write_hook *hook;
	// The records in the buffer to write next, with the edge cross products
	// that become their normals just before the buffer is written.
	record_run run;
	// The owner of a second buffer and the thread that writes one buffer
	// while the other fills; started at the first full buffer, so a small
	// file never starts a thread.
	std::unique_ptr<unsigned char, free_deleter> *spare;
	background_writer *background;
	unsigned threads; // the threads this writing may use, its own included
	unsigned char *other = nullptr; // the buffer being written meanwhile
	bool background_tried = false;
	bool write_failed = false;

	void mesh(const orvo_node *) { counts->meshes++; }

	void degenerate_face() { counts->degenerate_faces++; }

	void try_background()
	{
		background_tried = true;
		if (!g_stl_background_writes || threads < 2) return;
		spare->reset((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
		other = spare->get();
		if (other) background->start(hook, out);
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
		if (background->running()) {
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
		if (!background->finish()) {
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
			if (!background_tried) try_background();
			if (!flush()) return false;
		}
		run.put(a, b, c);
		return true;
	}

	WALK_HOT bool face_done(size_t face)
	{
		if (face != 0 && face % k_progress_faces == 0) {
			console_out(console, "    %llu triangles written...\n", (unsigned long long)(counts->triangles + run.count));
		}
		return true;
	}
};

// Chunks never hold more faces than this, so that a run of faces without
// triangles stays short too, and no chunk holds more than one face at
// which progress is shown.
constexpr size_t k_chunk_max_faces = (size_t)1 << 16;
static_assert(k_chunk_max_faces < k_progress_faces);

// Buffers per thread: enough that a thread rarely waits for a chunk ahead
// of its own to be written, also when the system pauses the thread that
// encodes it for a time slice (on a busy machine three did not keep the
// other thread busy), few enough that memory stays small: about 1.6 MB per
// thread with chunks of 4096 triangles.
constexpr size_t k_slots_per_thread = 8;

// A run of faces of one mesh instance, the unit of parallel encoding.
struct chunk_range {
	const orvo_node *node;
	size_t begin;
	size_t end;
	size_t triangles; // at most this many triangles: a face of n corners gives n - 2
};

// The encoded records of one chunk and what is counted along the way.
struct chunk_slot {
	enum class state { free, encoding, done };
	state status = state::free;
	uint64_t sequence = 0; // the chunk's place in the walk
	unsigned char *records = nullptr;
	size_t capacity = 0; // records that fit
	size_t count = 0;    // records encoded
	uint64_t degenerate_faces = 0;
	uint64_t non_finite_triangles = 0;
	stl_extent extent = {};
	bool shows_progress = false; // the chunk holds a face after which progress is shown
	uint64_t progress_triangles = 0; // this chunk's records up to and including that face

	chunk_slot() = default;
	~chunk_slot() { free(records); }
	chunk_slot(const chunk_slot &) = delete;
	chunk_slot &operator=(const chunk_slot &) = delete;

	bool reserve(size_t triangles)
	{
		if (triangles <= capacity) return true;
		if (triangles > SIZE_MAX / STL_RECORD_SIZE) return false;
		unsigned char *larger = (unsigned char *)realloc(records, triangles * STL_RECORD_SIZE);
		if (!larger) return false;
		records = larger;
		capacity = triangles;
		return true;
	}
};

// What one encoding thread keeps from chunk to chunk: its walk, with the
// placed positions of the instance it walked last, and the cross products
// of the chunk at hand.
struct chunk_worker {
	triangle_walk walk{g_scale};
	double *cross = nullptr; // three lists of `cross_capacity` entries
	size_t cross_capacity = 0;

	chunk_worker() = default;
	~chunk_worker() { free(cross); }
	chunk_worker(const chunk_worker &) = delete;
	chunk_worker &operator=(const chunk_worker &) = delete;

	bool reserve(size_t triangles)
	{
		if (triangles <= cross_capacity) return true;
		if (triangles > SIZE_MAX / (3 * sizeof(double))) return false;
		// Grown without keeping the contents: the lists are filled anew
		// for every chunk.
		double *larger = (double *)malloc(triangles * 3 * sizeof(double));
		if (!larger) return false;
		free(cross);
		cross = larger;
		cross_capacity = triangles;
		return true;
	}
};

// Receives the walk's triangles of one chunk. The run holds room for every
// triangle the chunk's faces can give.
struct chunk_encoder {
	record_run run;
	uint64_t degenerate_faces = 0;
	uint64_t non_finite_triangles = 0;
	bool shows_progress = false;
	uint64_t progress_triangles = 0;

	void mesh(const orvo_node *) {}

	void degenerate_face() { degenerate_faces++; }

	WALK_HOT bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		if (!all_finite(a, b, c)) {
			non_finite_triangles++;
			return true;
		}
		run.put(a, b, c);
		return true;
	}

	WALK_HOT bool face_done(size_t face)
	{
		if (face != 0 && face % k_progress_faces == 0) {
			shows_progress = true;
			progress_triangles = run.count;
		}
		return true;
	}
};

// Encodes a big scene on several threads. Every thread, the calling one
// included, takes the next chunk of the walk, encodes it into a free slot
// and then, unless another thread is at it, writes every chunk that is
// next in the walk's order and done. Slot `sequence % slots` holds chunk
// `sequence`, so a thread that runs ahead waits for the chunk in its slot
// to be written: memory stays at a few buffers per thread.
class parallel_encoder {
public:
	enum class failure { none, out_of_memory, write_failed };

	parallel_encoder(console_block *console, const orvo_scene *scene, const stl_write_hook *hook, FILE *out,
	                 stl_counts *counts)
		: console_(console), scene_(scene), hook_(hook), out_(out), counts_(counts)
	{
	}
	parallel_encoder(const parallel_encoder &) = delete;
	parallel_encoder &operator=(const parallel_encoder &) = delete;

	// Encodes and writes the whole scene with `threads` threads in all.
	// Counts the meshes, faces and triangles as `record_writer` does.
	failure run(unsigned threads)
	{
		size_t num_slots = (size_t)threads * k_slots_per_thread;
		slots_.reset(new (std::nothrow) chunk_slot[num_slots]);
		std::unique_ptr<chunk_worker[]> workers(new (std::nothrow) chunk_worker[threads]);
		if (!slots_ || !workers) return failure::out_of_memory;
		num_slots_ = num_slots;

		std::unique_ptr<std::thread[]> helpers(new (std::nothrow) std::thread[threads - 1]);
		unsigned started = 0;
		if (helpers) {
			// A helper that cannot be started leaves its share to the
			// others; the calling thread alone still does it all.
			for (; started < threads - 1; started++) {
				try {
					chunk_worker *worker = &workers[started + 1];
					helpers[started] = std::thread([this, worker] { work(worker); });
				} catch (...) {
					break;
				}
			}
		}
		work(&workers[0]);
		for (unsigned i = 0; i < started; i++) helpers[i].join();

		counts_->meshes = meshes_;
		if (failed_ == failure::none && next_write_ != next_claim_) triangle_walk_fault("chunks left unwritten", next_write_, next_claim_);
		return failed_;
	}

private:
	console_block *console_; // printed to only by the thread that writes
	const orvo_scene *scene_;
	const stl_write_hook *hook_;
	FILE *out_;
	stl_counts *counts_; // all but `meshes` changed only by the thread that writes

	std::unique_ptr<chunk_slot[]> slots_;
	size_t num_slots_ = 0;

	// Under `mutex_`:
	std::mutex mutex_;
	std::condition_variable slot_freed_;
	size_t node_ = 0;          // the walk's position: a node of the scene
	size_t face_ = 0;          // and the next face of its mesh
	bool node_entered_ = false; // its mesh is counted
	uint64_t meshes_ = 0;
	uint64_t next_claim_ = 0; // the sequence number of the next chunk handed out
	uint64_t next_write_ = 0; // the sequence number of the next chunk to write
	bool writing_ = false;    // a thread is writing chunks
	failure failed_ = failure::none;

	// The next chunk of the walk; false when the walk is over.
	bool next_chunk(chunk_range *range)
	{
		size_t limit = g_stl_parallel.chunk_triangles > 0 ? g_stl_parallel.chunk_triangles : 1;
		for (; node_ < scene_->nodes.count; node_++, face_ = 0, node_entered_ = false) {
			const orvo_node *node = scene_->nodes.data[node_];
			if (!node->mesh || node->is_scene_root) continue;
			if (!node_entered_) {
				meshes_++;
				node_entered_ = true;
			}
			const orvo_mesh *mesh = node->mesh;
			if (face_ >= mesh->faces.count) continue;
			size_t begin = face_;
			size_t end = begin;
			size_t triangles = 0;
			while (end < mesh->faces.count && end - begin < k_chunk_max_faces) {
				uint32_t corners = mesh->faces.data[end].num_indices;
				size_t more = corners >= 3 ? (size_t)corners - 2 : 0;
				if (end > begin && triangles + more > limit) break;
				triangles += more;
				end++;
			}
			face_ = end;
			*range = chunk_range{node, begin, end, triangles};
			return true;
		}
		return false;
	}

	// Encodes the faces of `range` into `slot`; false when out of memory.
	static bool encode(chunk_worker *worker, const chunk_range &range, chunk_slot *slot)
	{
		slot->count = 0;
		if (!slot->reserve(range.triangles) || !worker->reserve(range.triangles)) return false;
		cross_lists cross = make_cross_lists(worker->cross, worker->cross_capacity);
		chunk_encoder encoder{record_run{slot->records, cross, 0, extent_builder{}}};
		walk_result walked = worker->walk.run_faces(range.node, range.begin, range.end, encoder);
		if (walked != walk_result::done) return false; // the encoder never stops a walk
		put_normals(slot->records, cross, encoder.run.count);
		slot->count = encoder.run.count;
		slot->extent = encoder.run.extent.get();
		slot->degenerate_faces = encoder.degenerate_faces;
		slot->non_finite_triangles = encoder.non_finite_triangles;
		slot->shows_progress = encoder.shows_progress;
		slot->progress_triangles = encoder.progress_triangles;
		return true;
	}

	void work(chunk_worker *worker)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			chunk_range range;
			if (failed_ != failure::none || !next_chunk(&range)) return;
			uint64_t sequence = next_claim_++;
			chunk_slot *slot = &slots_[sequence % num_slots_];
			// The slot is this chunk's once the chunk that had it before is
			// written. Waiting for it to be free is not enough: a thread
			// could take it first for a chunk further on.
			slot_freed_.wait(lock, [&] { return sequence < next_write_ + num_slots_ || failed_ != failure::none; });
			if (failed_ != failure::none) return;
			slot->status = chunk_slot::state::encoding;
			slot->sequence = sequence;
			lock.unlock();
			bool encoded = encode(worker, range, slot);
			lock.lock();
			if (!encoded) {
				failed_ = failure::out_of_memory;
				slot_freed_.notify_all();
				return;
			}
			slot->status = chunk_slot::state::done;
			// Whoever finishes a chunk while no one writes becomes the writer:
			// checked under the lock with the writer's own last look, so a
			// chunk that is next and done always has a thread writing.
			if (!writing_) write_ready(lock);
		}
	}

	// Writes the done chunks that come next, in order, until the next one
	// is not done. Called and returns with the lock held.
	void write_ready(std::unique_lock<std::mutex> &lock)
	{
		writing_ = true;
		while (failed_ == failure::none) {
			chunk_slot *slot = &slots_[next_write_ % num_slots_];
			if (slot->status != chunk_slot::state::done || slot->sequence != next_write_) break;
			lock.unlock();
			bool written = write_chunk(*slot);
			lock.lock();
			if (!written) {
				failed_ = failure::write_failed;
			} else {
				slot->status = chunk_slot::state::free;
				next_write_++;
			}
			slot_freed_.notify_all();
		}
		writing_ = false;
	}

	// Adds a chunk's counts to the totals, shows progress where the walk on
	// one thread would, and writes its records.
	bool write_chunk(const chunk_slot &slot)
	{
		stl_counts *c = counts_;
		c->degenerate_faces += slot.degenerate_faces;
		c->non_finite_triangles += slot.non_finite_triangles;
		if (slot.shows_progress) {
			console_out(console_, "    %llu triangles written...\n",
			            (unsigned long long)(c->triangles + slot.progress_triangles));
		}
		if (slot.count == 0) return true;
		merge_extent(&c->extent, slot.extent, c->triangles == 0);
		c->triangles += slot.count;
		if (!hook_->write(hook_->user, out_, slot.records, slot.count * STL_RECORD_SIZE)) return false;
		c->buffer_writes++;
		return true;
	}
};

// True when `scene` has faces enough to be encoded in chunks on several
// threads.
bool worth_encoding_in_chunks(const orvo_scene *scene)
{
	uint64_t faces = 0;
	for (size_t n = 0; n < scene->nodes.count && faces < g_stl_parallel.min_faces; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (node->mesh && !node->is_scene_root) faces += node->mesh->faces.count;
	}
	return faces >= g_stl_parallel.min_faces;
}

// The number of threads to encode `scene` with, of the `threads` it may
// use: 1 for a small scene, on a single core, or with the second thread
// turned off.
unsigned encoding_threads(const orvo_scene *scene, unsigned threads)
{
	if (!g_stl_background_writes) return 1;
	if (g_stl_parallel.threads != 0) threads = g_stl_parallel.threads;
	if (threads < 2) return 1;
	return worth_encoding_in_chunks(scene) ? threads : 1;
}

} // namespace

size_t stl_parallel_buffer_bytes(unsigned threads)
{
	return (size_t)threads * k_slots_per_thread * g_stl_parallel.chunk_triangles * STL_RECORD_SIZE;
}

uint32_t stl_count_field(uint64_t triangles)
{
	return triangles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)triangles;
}

bool write_stl(console_block *console, const orvo_scene *scene, const char *output_name, stl_counts *counts,
               const stl_write_hook *hook)
{
	*counts = stl_counts{};
	if (!hook) hook = &k_stdio_hook;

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
	// The cores that other conversions leave free, for as long as this
	// writing lasts: all of them for encoding in chunks, else one for the
	// background writes.
	unsigned wanted = conversion_threads() - 1;
	if (!worth_encoding_in_chunks(scene) && wanted > 1) wanted = 1;
	thread_share_borrowing borrowed(wanted);
	unsigned threads = encoding_threads(scene, 1 + borrowed.count);
	if (threads > 1) {
		parallel_encoder encoder(console, scene, hook, temp.file(), counts);
		parallel_encoder::failure failed = encoder.run(threads);
		if (failed == parallel_encoder::failure::out_of_memory) {
			console_err(console, "  ! out of memory\n");
			return false;
		}
		if (failed == parallel_encoder::failure::none && counts->triangles == 0) return true;
		ok = failed == parallel_encoder::failure::none;
	} else {
		// Declared after the buffers it writes from, so that its thread has
		// ended before they are released.
		std::unique_ptr<unsigned char, free_deleter> spare;
		background_writer background;
		record_writer writer{console, counts, temp.file(), hook, record_run{buffer.get(), make_cross_lists(cross.get(), STL_BUFFER_RECORDS), 0, extent_builder{}}, &spare,
		                     &background, 1 + borrowed.count};
		triangle_walk walk(g_scale);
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
	if (!temp.close()) ok = false;
	if (!ok) {
		console_err(console, "  ! write failed (disk full?)\n");
		return false;
	}
	if (!temp.replace(output_name)) {
		report_cannot_write(console, output_name);
		return false;
	}
	return true;
}
