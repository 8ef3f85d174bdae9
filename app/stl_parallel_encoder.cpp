// The parallel encoder; see stl_parallel_encoder.h.
#include "app/stl_parallel_encoder.h"
#include "app/thread_wait.h"

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <new>

#include "app/console_block.h"
#include "app/stl_records.h"
#include "app/tessaro.h"
#include "app/triangle_walk.h"
#include "app/worker_pool.h"
#include "orvo/orvo.h"

namespace {

// Chunks never hold more faces than this, so that a run of faces without
// triangles stays short too, and no chunk holds more than one face at
// which progress is shown.
constexpr size_t k_chunk_max_faces = (size_t)1 << 16;
static_assert(k_chunk_max_faces < STL_PROGRESS_FACES);

// Slots per thread, and the most slots whatever the thread count: the
// memory of all encoders together is at most `k_max_slots` slots. Three a
// thread let a thread run two chunks ahead of the one being written before
// it waits, which rides out a thread paused for a time slice on a busy
// machine; past eight threads the writing, one chunk after the other, is
// what limits the pace, and more chunks in flight would only hold memory.
constexpr size_t k_slots_per_thread = 3;
constexpr size_t k_max_slots = 16;

// A run of faces of one mesh instance, the unit of parallel encoding.
struct chunk_range {
	const orvo_node *node;
	size_t begin;
	size_t end;
	size_t triangles; // at most this many triangles: a face of n corners gives n - 2
};

// Receives the walk's triangles of one chunk. The run holds room for every
// triangle the chunk's faces can give.
struct chunk_encoder {
	record_run run;
	uint64_t degenerate_faces = 0;
	uint64_t fanned_faces = 0;
	uint64_t non_finite_triangles = 0;
	bool shows_progress = false;
	uint64_t progress_triangles = 0;

	void mesh(const orvo_node *) {}

	void degenerate_face() { degenerate_faces++; }
	void fanned_face() { fanned_faces++; }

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
		if (face != 0 && face % STL_PROGRESS_FACES == 0) {
			shows_progress = true;
			progress_triangles = run.count;
		}
		return true;
	}
};

// A slot's state word: the number of the chunk it holds (modulo 2^30, far
// more than the slots) and a phase.
constexpr uint32_t k_free = 0;   // waiting for its chunk to be encoded
constexpr uint32_t k_done = 1;   // encoded; the writer takes it when it comes to it
constexpr uint32_t k_orphan = 2; // not encoded, and the writer has left: its encoder writes it
constexpr uint32_t k_failed = 3; // the encoding failed: everyone stops
constexpr uint32_t k_phase_bits = 3;

constexpr uint32_t slot_state(uint64_t sequence, uint32_t phase) { return (uint32_t)(sequence << 2) | phase; }
constexpr bool holds_chunk(uint32_t state, uint64_t sequence) { return (state >> 2) == ((uint32_t)sequence & 0x3FFFFFFFu); }
constexpr uint32_t phase_of(uint32_t state) { return state & k_phase_bits; }

// Room for the records of one chunk and what encoding it needs and counts.
// Everything a thread uses to encode lives in the slot, not in the thread:
// memory follows the slots, whatever the number of threads.
struct encode_slot {
	std::atomic<uint32_t> state{0};
	triangle_walk walk{1.0}; // given the writing's scale before use
	unsigned char *records = nullptr;
	double *cross = nullptr; // three lists of `capacity` entries
	size_t capacity = 0;     // records that fit
	size_t count = 0;        // records encoded
	uint64_t degenerate_faces = 0;
	uint64_t fanned_faces = 0;
	uint64_t non_finite_triangles = 0;
	stl_extent extent = {};
	bool shows_progress = false;     // the chunk holds a face after which progress is shown
	uint64_t progress_triangles = 0; // this chunk's records up to and including that face

	encode_slot() = default;
	~encode_slot()
	{
		free(records);
		free(cross);
	}
	encode_slot(const encode_slot &) = delete;
	encode_slot &operator=(const encode_slot &) = delete;

	bool reserve(size_t triangles)
	{
		if (triangles <= capacity) return true;
		if (triangles > SIZE_MAX / (3 * sizeof(double))) return false;
		unsigned char *larger = (unsigned char *)realloc(records, triangles * STL_RECORD_SIZE);
		if (!larger) return false;
		records = larger;
		// Grown without keeping the contents: the lists are filled anew
		// for every chunk.
		double *lists = (double *)malloc(triangles * 3 * sizeof(double));
		if (!lists) return false;
		free(cross);
		cross = lists;
		capacity = triangles;
		return true;
	}
};

// The chunks of a scene's walk in order, and its mesh instances.
struct chunk_table {
	chunk_range *chunks = nullptr;
	size_t count = 0;
	size_t capacity = 0;
	uint64_t meshes = 0;

	chunk_table() = default;
	~chunk_table() { free(chunks); }
	chunk_table(const chunk_table &) = delete;
	chunk_table &operator=(const chunk_table &) = delete;

	bool add(const chunk_range &range)
	{
		if (count == capacity) {
			size_t larger = capacity ? capacity * 2 : 256;
			chunk_range *grown = (chunk_range *)realloc(chunks, larger * sizeof(chunk_range));
			if (!grown) return false;
			chunks = grown;
			capacity = larger;
		}
		chunks[count++] = range;
		return true;
	}
};

// Cuts the walk into chunks of at most `limit` triangles (a face with more
// is a chunk of its own) and `k_chunk_max_faces` faces, counting the mesh
// instances on the way as the walk does. False when out of memory.
bool cut_into_chunks(const orvo_scene *scene, size_t limit, chunk_table *table)
{
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		table->meshes++;
		const orvo_face *faces = node->mesh->faces.data;
		size_t num_faces = node->mesh->faces.count;
		for (size_t begin = 0; begin < num_faces;) {
			size_t end = begin;
			size_t triangles = 0;
			size_t face_limit = num_faces - begin < k_chunk_max_faces ? num_faces : begin + k_chunk_max_faces;
			for (; end < face_limit; end++) {
				uint32_t corners = faces[end].num_indices;
				size_t more = corners >= 3 ? (size_t)corners - 2 : 0;
				if (end > begin && triangles + more > limit) break;
				triangles += more;
			}
			if (!table->add(chunk_range{node, begin, end, triangles})) return false;
			begin = end;
		}
	}
	return true;
}

class parallel_encoder {
public:
	parallel_encoder(console_block *console, const stl_write_hook *hook, FILE *out, stl_counts *counts)
		: console_(console), hook_(hook), out_(out), counts_(counts)
	{
	}
	parallel_encoder(const parallel_encoder &) = delete;
	parallel_encoder &operator=(const parallel_encoder &) = delete;

	parallel_failure run(const orvo_scene *scene, const stl_write_options &options, unsigned threads)
	{
		size_t limit = options.chunk_triangles > 0 ? options.chunk_triangles : 1;
		if (!cut_into_chunks(scene, limit, &table_)) return parallel_failure::out_of_memory;
		counts_->meshes = table_.meshes;
		if (table_.count == 0) return parallel_failure::none;

		if (threads > table_.count) threads = (unsigned)table_.count;
		size_t wanted = (size_t)threads * k_slots_per_thread;
		num_slots_ = wanted < k_max_slots ? wanted : k_max_slots;
		if (num_slots_ > table_.count) num_slots_ = table_.count;
		// Every slot's memory is taken here, on the calling thread: the
		// encoders allocate nothing but for a face bigger than a chunk.
		slots_.reset(new (std::nothrow) encode_slot[num_slots_]);
		if (!slots_) return parallel_failure::out_of_memory;
		for (size_t i = 0; i < num_slots_; i++) {
			slots_[i].walk.set_scale(options.scale);
			if (!slots_[i].reserve(limit) || !slots_[i].walk.reserve()) return parallel_failure::out_of_memory;
			slots_[i].state.store(slot_state(i, k_free), std::memory_order_relaxed);
		}
		// Chunk 0 has no writer before it: its encoder writes it.
		slots_[0].state.store(slot_state(0, k_orphan), std::memory_order_relaxed);

		worker_pool *pool = options.pool;
		worker_job job;
		if (pool && threads > 1) {
			pool->open(&job, &work_task, this, threads - 1);
			pool->publish(&job, threads - 1);
		}
		work();
		if (pool && threads > 1) pool->close(&job);

		parallel_failure failed = failed_.load(std::memory_order_acquire);
		if (failed == parallel_failure::none && written_ != table_.count) {
			triangle_walk_fault("chunks left unwritten", written_, table_.count);
		}
		return failed;
	}

private:
	console_block *console_;
	const stl_write_hook *hook_;
	FILE *out_;
	stl_counts *counts_; // changed only by the thread that writes, but `meshes`
	chunk_table table_;
	std::unique_ptr<encode_slot[]> slots_;
	size_t num_slots_ = 0;
	std::atomic<uint64_t> next_claim_{0};
	std::atomic<parallel_failure> failed_{parallel_failure::none};
	size_t written_ = 0; // chunks written; changed only by the thread that writes

	static void work_task(void *user, uint32_t) { ((parallel_encoder *)user)->work(); }

	// Claims chunk after chunk, encodes each and writes what is due.
	void work()
	{
		for (;;) {
			if (failed_.load(std::memory_order_relaxed) != parallel_failure::none) return;
			uint64_t s = next_claim_.fetch_add(1, std::memory_order_relaxed);
			if (s >= table_.count) return;
			encode_slot *slot = &slots_[s % num_slots_];
			// The slot is this chunk's once the chunk before it in the slot
			// is written; only this thread waits for that.
			uint32_t state = slot->state.load(std::memory_order_acquire);
			while (!holds_chunk(state, s)) {
				if (failed_.load(std::memory_order_acquire) != parallel_failure::none) return;
				wait_while_equal(slot->state, state);
				state = slot->state.load(std::memory_order_acquire);
			}
			if (phase_of(state) == k_failed) return;
			if (!encode(table_.chunks[s], slot)) {
				fail(parallel_failure::out_of_memory);
				return;
			}
			uint32_t before = slot->state.exchange(slot_state(s, k_done), std::memory_order_acq_rel);
			if (phase_of(before) == k_orphan) write_from(s);
		}
	}

	// Encodes the faces of `range` into `slot`; false when out of memory.
	static bool encode(const chunk_range &range, encode_slot *slot)
	{
		slot->count = 0;
		if (!slot->reserve(range.triangles)) return false;
		cross_lists cross = make_cross_lists(slot->cross, slot->capacity);
		chunk_encoder encoder{record_run{slot->records, cross, 0, extent_builder{}}};
		walk_result walked = slot->walk.run_faces(range.node, range.begin, range.end, encoder);
		if (walked != walk_result::done) return false; // the encoder never stops a walk
		put_normals(slot->records, cross, encoder.run.count);
		slot->count = encoder.run.count;
		slot->extent = encoder.run.extent.get();
		slot->degenerate_faces = encoder.degenerate_faces;
		slot->fanned_faces = encoder.fanned_faces;
		slot->non_finite_triangles = encoder.non_finite_triangles;
		slot->shows_progress = encoder.shows_progress;
		slot->progress_triangles = encoder.progress_triangles;
		return true;
	}

	// Writes chunk `s`, which is encoded, and every encoded chunk after it;
	// hands the writing over at the first chunk that is not.
	void write_from(uint64_t s)
	{
		for (;;) {
			if (failed_.load(std::memory_order_acquire) != parallel_failure::none) return;
			encode_slot *slot = &slots_[s % num_slots_];
			if (!write_chunk(*slot)) {
				fail(parallel_failure::write_failed);
				return;
			}
			written_ = (size_t)s + 1;
			// The slot is free for the chunk `num_slots_` further on, whose
			// encoder may be waiting for it.
			slot->state.store(slot_state(s + num_slots_, k_free), std::memory_order_release);
			wake_all_waiters(slot->state);
			uint64_t next = s + 1;
			if (next == table_.count) return;
			encode_slot *following = &slots_[next % num_slots_];
			uint32_t expected = slot_state(next, k_free);
			// Not encoded yet: its encoder will find the mark and write it.
			if (following->state.compare_exchange_strong(expected, slot_state(next, k_orphan),
			                                              std::memory_order_acq_rel, std::memory_order_acquire))
				return;
			if (phase_of(expected) != k_done) return; // failed
			s = next;
		}
	}

	// Adds a chunk's counts to the totals, shows progress where the walk on
	// one thread would, and writes its records.
	bool write_chunk(const encode_slot &slot)
	{
		stl_counts *c = counts_;
		c->degenerate_faces += slot.degenerate_faces;
		c->fanned_faces += slot.fanned_faces;
		c->non_finite_triangles += slot.non_finite_triangles;
		if (slot.shows_progress) {
			console_out(console_, "    %llu triangles written...\n", (unsigned long long)(c->triangles + slot.progress_triangles));
		}
		if (slot.count == 0) return true;
		merge_extent(&c->extent, slot.extent, c->triangles == 0);
		c->triangles += slot.count;
		if (!hook_->write(hook_->user, out_, slot.records, slot.count * STL_RECORD_SIZE)) return false;
		c->buffer_writes++;
		return true;
	}

	// Records the first failure and wakes every thread waiting for a slot.
	void fail(parallel_failure why)
	{
		parallel_failure none = parallel_failure::none;
		failed_.compare_exchange_strong(none, why, std::memory_order_acq_rel);
		for (size_t i = 0; i < num_slots_; i++) {
			slots_[i].state.fetch_or(k_failed, std::memory_order_acq_rel);
			wake_all_waiters(slots_[i].state);
		}
	}
};

} // namespace

size_t stl_parallel_memory_bound(size_t chunk_triangles)
{
	size_t per_slot = sizeof(encode_slot) + chunk_triangles * (STL_RECORD_SIZE + 3 * sizeof(double)) +
	                  triangle_walk::reserved_bytes();
	return k_max_slots * per_slot;
}

parallel_failure encode_in_parallel(console_block *console, const orvo_scene *scene, const stl_write_hook *hook,
                                    FILE *out, const stl_write_options &options, unsigned threads, stl_counts *counts)
{
	parallel_encoder encoder(console, hook, out, counts);
	return encoder.run(scene, options, threads);
}
