// The STL writer: encodes the triangles of the shared triangle walk as
// 50-byte records into a fixed buffer and writes them to a new file beside
// the output. Memory use does not grow with the number of triangles.
#include "app/stl_writer.h"

#include <bit>
#include <float.h>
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

#include "app/platform.h"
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

// Rounds to the nearest float32 as IEEE arithmetic does. Values beyond the
// float range are handled here because converting them with a plain cast is
// undefined in C++: below the midpoint between FLT_MAX and 2^128 they round
// down to FLT_MAX, from it on they become infinity.
float to_float(double v)
{
	double a = fabs(v);
	if (a > (double)FLT_MAX) {
		constexpr double k_overflow_midpoint = 0x1.ffffffp127;
		float limit = a < k_overflow_midpoint ? FLT_MAX : INFINITY;
		return v < 0.0 ? -limit : limit;
	}
	return (float)v; // also carries NaN through
}

void put_f32(unsigned char *p, float f)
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
// processor work on many triangles' at once. The values are the same.
orvo_vec3 edge_cross(const orvo_vec3 &p0, const orvo_vec3 &p1, const orvo_vec3 &p2)
{
	orvo_vec3 e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
	orvo_vec3 e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	return orvo_vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

// The unit normal of a cross product; (0, 0, 1) for a zero or not-a-number
// length (a triangle without area, or beyond the double range).
orvo_vec3 unit_normal(const orvo_vec3 &n)
{
	double length = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
	if (!(length > 0.0)) return orvo_vec3{0.0, 0.0, 1.0};
	return orvo_vec3{n.x / length, n.y / length, n.z / length};
}

// Fills the normal field of `count` records from their cross products.
void put_normals(unsigned char *records, const orvo_vec3 *cross, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		orvo_vec3 normal = unit_normal(cross[i]);
		unsigned char *record = records + i * STL_RECORD_SIZE;
		put_f32(record + 0, to_float(normal.x));
		put_f32(record + 4, to_float(normal.y));
		put_f32(record + 8, to_float(normal.z));
	}
}

// The corners of a triangle as the float32 values of the file. A corner at
// NaN or infinity, also one beyond the float range that would become
// infinite in the file, makes the whole model unusable to a slicer (its
// size becomes NaN): false for such a triangle, which is left out and
// counted.
inline bool file_corners(const orvo_vec3 corners[3], float c[9])
{
	for (int i = 0; i < 3; i++) {
		c[3 * i + 0] = to_float(corners[i].x);
		c[3 * i + 1] = to_float(corners[i].y);
		c[3 * i + 2] = to_float(corners[i].z);
	}
	bool finite = true;
	for (int i = 0; i < 9; i++) finite &= (bool)isfinite(c[i]);
	return finite;
}

// Fills a record but for its normal: the corners and the attribute field.
inline void put_corners(unsigned char *record, const float c[9])
{
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(record + 12, c, 9 * sizeof(float));
	} else {
		for (int i = 0; i < 9; i++) put_f32(record + 12 + 4 * i, c[i]);
	}
	put_u16(record + 48, 0);
}

// Widens the box `e` by the corners `c`, or sets it to them for the first
// triangle. Written as selections, which compile to min and max
// instructions instead of branches; every value is finite here. Of equal
// values (0 and -0) the first one stays, so boxes of consecutive runs of
// triangles merged in order (`merge_extent`) give the box of the whole.
inline void widen_extent(stl_extent *extent, const float c[9], bool first)
{
	stl_extent e = *extent;
	if (first) {
		for (int a = 0; a < 3; a++) e.min[a] = e.max[a] = c[a];
	}
	for (int i = 0; i < 9; i++) {
		int a = i % 3;
		e.min[a] = c[i] < e.min[a] ? c[i] : e.min[a];
		e.max[a] = c[i] > e.max[a] ? c[i] : e.max[a];
	}
	*extent = e;
}

// Widens the box `into` of the triangles before a run by the box `next` of
// the run, with the same selections as `widen_extent`.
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

void report_cannot_write(const char *output_name)
{
	fprintf(stderr, "  ! cannot write %s\n", output_name);
	const char *reason = output_failure_reason(output_name);
	if (reason) fprintf(stderr, "      (%s)\n", reason);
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
	static uint32_t counter = 0;
	uint32_t salt = ++counter * 0x9E3779B9u;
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
	stl_counts *counts;
	FILE *out;
	const stl_write_hook *hook;
	unsigned char *buffer;
	// The edge cross products of the records in `buffer`, turned into
	// their normals just before the buffer is written.
	orvo_vec3 *cross;
	// The owner of a second buffer and the thread that writes one buffer
	// while the other fills; started at the first full buffer, so a small
	// file never starts a thread.
	std::unique_ptr<unsigned char, free_deleter> *spare;
	background_writer *background;
	unsigned char *other = nullptr; // the buffer being written meanwhile
	bool background_tried = false;
	size_t buffered = 0; // records waiting in `buffer`
	bool write_failed = false;

	void mesh(const orvo_node *) { counts->meshes++; }

	void degenerate_face() { counts->degenerate_faces++; }

	void try_background()
	{
		background_tried = true;
		if (!g_stl_background_writes || std::thread::hardware_concurrency() < 2) return;
		spare->reset((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
		other = spare->get();
		if (other) background->start(hook, out);
	}

	bool flush()
	{
		if (buffered == 0) return true;
		put_normals(buffer, cross, buffered);
		size_t bytes = buffered * STL_RECORD_SIZE;
		if (background->running()) {
			if (!background->wait_idle()) {
				write_failed = true;
				return false;
			}
			background->post(buffer, bytes);
			// Fill the other buffer meanwhile.
			std::swap(buffer, other);
		} else if (!hook->write(hook->user, out, buffer, bytes)) {
			write_failed = true;
			return false;
		}
		counts->buffer_writes++;
		buffered = 0;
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

	bool triangle(const orvo_vec3 corners[3])
	{
		float c[9];
		if (!file_corners(corners, c)) {
			counts->non_finite_triangles++;
			return true;
		}

		if (buffered == STL_BUFFER_RECORDS) {
			if (!background_tried) try_background();
			if (!flush()) return false;
		}
		cross[buffered] = edge_cross(corners[0], corners[1], corners[2]);
		put_corners(buffer + buffered * STL_RECORD_SIZE, c);
		buffered++;

		// Updated in a local copy: the record's byte stores above could
		// alias the counts, so the compiler would otherwise reload them.
		stl_extent e = counts->extent;
		widen_extent(&e, c, counts->triangles == 0);
		counts->extent = e;
		counts->triangles++;
		return true;
	}

	bool face_done(size_t face)
	{
		if (face != 0 && face % k_progress_faces == 0) {
			printf("    %llu triangles written...\n", (unsigned long long)counts->triangles);
			fflush(stdout);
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
	orvo_vec3 *cross = nullptr;
	size_t cross_capacity = 0;

	chunk_worker() = default;
	~chunk_worker() { free(cross); }
	chunk_worker(const chunk_worker &) = delete;
	chunk_worker &operator=(const chunk_worker &) = delete;

	bool reserve(size_t triangles)
	{
		if (triangles <= cross_capacity) return true;
		if (triangles > SIZE_MAX / sizeof(orvo_vec3)) return false;
		orvo_vec3 *larger = (orvo_vec3 *)realloc(cross, triangles * sizeof(orvo_vec3));
		if (!larger) return false;
		cross = larger;
		cross_capacity = triangles;
		return true;
	}
};

// Receives the walk's triangles of one chunk. The slot and the cross
// products hold room for every triangle the chunk's faces can give.
struct chunk_encoder {
	chunk_slot *slot;
	orvo_vec3 *cross;

	void mesh(const orvo_node *) {}

	void degenerate_face() { slot->degenerate_faces++; }

	bool triangle(const orvo_vec3 corners[3])
	{
		float c[9];
		if (!file_corners(corners, c)) {
			slot->non_finite_triangles++;
			return true;
		}
		size_t i = slot->count;
		cross[i] = edge_cross(corners[0], corners[1], corners[2]);
		put_corners(slot->records + i * STL_RECORD_SIZE, c);
		stl_extent e = slot->extent;
		widen_extent(&e, c, i == 0);
		slot->extent = e;
		slot->count = i + 1;
		return true;
	}

	bool face_done(size_t face)
	{
		if (face != 0 && face % k_progress_faces == 0) {
			slot->shows_progress = true;
			slot->progress_triangles = slot->count;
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

	parallel_encoder(const orvo_scene *scene, const stl_write_hook *hook, FILE *out, stl_counts *counts)
		: scene_(scene), hook_(hook), out_(out), counts_(counts)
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
		slot->degenerate_faces = 0;
		slot->non_finite_triangles = 0;
		slot->shows_progress = false;
		if (!slot->reserve(range.triangles) || !worker->reserve(range.triangles)) return false;
		chunk_encoder encoder{slot, worker->cross};
		walk_result walked = worker->walk.run_faces(range.node, range.begin, range.end, encoder);
		if (walked != walk_result::done) return false; // the encoder never stops a walk
		put_normals(slot->records, worker->cross, slot->count);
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
			printf("    %llu triangles written...\n", (unsigned long long)(c->triangles + slot.progress_triangles));
			fflush(stdout);
		}
		if (slot.count == 0) return true;
		merge_extent(&c->extent, slot.extent, c->triangles == 0);
		c->triangles += slot.count;
		if (!hook_->write(hook_->user, out_, slot.records, slot.count * STL_RECORD_SIZE)) return false;
		c->buffer_writes++;
		return true;
	}
};

// The number of threads to encode `scene` with: 1 for a small scene, on a
// single core, or with the second thread turned off.
unsigned encoding_threads(const orvo_scene *scene)
{
	if (!g_stl_background_writes) return 1;
	unsigned threads = g_stl_parallel.threads != 0 ? g_stl_parallel.threads : std::thread::hardware_concurrency();
	if (threads < 2) return 1;
	uint64_t faces = 0;
	for (size_t n = 0; n < scene->nodes.count && faces < g_stl_parallel.min_faces; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (node->mesh && !node->is_scene_root) faces += node->mesh->faces.count;
	}
	return faces >= g_stl_parallel.min_faces ? threads : 1;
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

bool write_stl(const orvo_scene *scene, const char *output_name, stl_counts *counts, const stl_write_hook *hook)
{
	*counts = stl_counts{};
	if (!hook) hook = &k_stdio_hook;

	temp_output temp;
	std::unique_ptr<unsigned char, free_deleter> buffer((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
	std::unique_ptr<orvo_vec3, free_deleter> cross((orvo_vec3 *)malloc(STL_BUFFER_RECORDS * sizeof(orvo_vec3)));
	if (!buffer || !cross) {
		fprintf(stderr, "  ! out of memory\n");
		return false;
	}
	if (!temp.create(output_name)) {
		report_cannot_write(output_name);
		return false;
	}

	// The count is written as 0 first and patched once the walk is over:
	// the total is not known before.
	unsigned char header[STL_HEADER_SIZE] = {};
	memcpy(header, k_stl_header_text, strlen(k_stl_header_text));
	if (!hook->write(hook->user, temp.file(), header, sizeof(header))) {
		fprintf(stderr, "  ! cannot write %s\n", output_name);
		return false;
	}

	bool ok;
	unsigned threads = encoding_threads(scene);
	if (threads > 1) {
		parallel_encoder encoder(scene, hook, temp.file(), counts);
		parallel_encoder::failure failed = encoder.run(threads);
		if (failed == parallel_encoder::failure::out_of_memory) {
			fprintf(stderr, "  ! out of memory\n");
			return false;
		}
		if (failed == parallel_encoder::failure::none && counts->triangles == 0) return true;
		ok = failed == parallel_encoder::failure::none;
	} else {
		// Declared after the buffers it writes from, so that its thread has
		// ended before they are released.
		std::unique_ptr<unsigned char, free_deleter> spare;
		background_writer background;
		record_writer writer{counts, temp.file(), hook, buffer.get(), cross.get(), &spare, &background};
		triangle_walk walk(g_scale);
		walk_result walked = walk.run(scene, writer);
		if (walked == walk_result::out_of_memory) {
			fprintf(stderr, "  ! out of memory\n");
			return false;
		}
		// Nothing to write: the temporary file goes, an earlier output stays.
		if (walked == walk_result::done && counts->triangles == 0) return true;
		ok = walked == walk_result::done && writer.finish();
	}
	if (ok) ok = fseek(temp.file(), 80, SEEK_SET) == 0;
	if (ok) {
		if (counts->triangles > 0xFFFFFFFFull) {
			fprintf(stderr, "  ! %llu triangles exceeds the STL format limit (4.29 billion)\n",
			        (unsigned long long)counts->triangles);
		}
		unsigned char count_field[4];
		put_u32(count_field, stl_count_field(counts->triangles));
		ok = hook->write(hook->user, temp.file(), count_field, sizeof(count_field));
	}
	if (!temp.close()) ok = false;
	if (!ok) {
		fprintf(stderr, "  ! write failed (disk full?)\n");
		return false;
	}
	if (!temp.replace(output_name)) {
		report_cannot_write(output_name);
		return false;
	}
	return true;
}
