// The 3MF package: the two fixed parts, and the model part made and
// deflated piece by piece on every thread the settings allow, written in
// the plan's order.
#include "app/tmf_package.h"

#include <math.h>
#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "app/deflate_pieces.h"
#include "app/triangle_walk.h"

const char *const TMF_CONTENT_TYPES =
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
	"<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
	"<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
	"</Types>\n";

const char *const TMF_RELATIONSHIPS =
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
	"<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
	"Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
	"</Relationships>\n";

namespace {

constexpr const char *k_model_entry = "3D/3dmodel.model";

// Slots per thread for pieces that wait for their turn to be written: a
// thread that runs ahead of a slow one can go on for a while, and memory
// stays at a few pieces per thread.
constexpr size_t k_slots_per_thread = 3;

// A deflated piece on its way to the archive.
struct piece_slot {
	enum class state { free, busy, done };
	state status = state::free;
	size_t piece = 0;
	byte_buffer deflated = {};
	uint32_t crc = 0;
	uint64_t text_size = 0;
	tmf_piece_counts counts = {};
};

// What one thread keeps from piece to piece.
struct piece_worker {
	tmf_text_maker maker;
	deflate_coder coder;
	byte_buffer text;
	bool started = false;
};

// Makes the model's pieces on `threads` threads. Each takes the next piece,
// makes and deflates it into a free slot and then, unless another thread
// is at it, writes every done piece that comes next. Piece i goes into slot
// i modulo the slot count, so a thread that runs ahead waits for the piece
// there to be written.
class model_pieces {
public:
	model_pieces(const tmf_plan *plan, zip_writer *zip, const output_memory *memory, int level)
		: plan_(plan), zip_(zip), memory_(memory), level_(level)
	{
	}
	model_pieces(const model_pieces &) = delete;
	model_pieces &operator=(const model_pieces &) = delete;

	~model_pieces()
	{
		for (size_t i = 0; i < num_slots_; i++) byte_buffer_free(&slots_[i].deflated);
	}

	tmf_failure run(unsigned threads)
	{
		num_slots_ = (size_t)threads * k_slots_per_thread;
		slots_.reset(new (std::nothrow) piece_slot[num_slots_]);
		std::unique_ptr<piece_worker[]> workers(new (std::nothrow) piece_worker[threads]);
		if (!slots_ || !workers) {
			num_slots_ = 0;
			return tmf_failure::out_of_memory;
		}
		for (size_t i = 0; i < num_slots_; i++) slots_[i].deflated = make_byte_buffer(memory_);
		for (unsigned i = 0; i < threads; i++) {
			workers[i].maker = make_tmf_text_maker(memory_);
			workers[i].text = make_byte_buffer(memory_);
		}
		std::unique_ptr<std::thread[]> helpers(new (std::nothrow) std::thread[threads - 1]);
		unsigned started = 0;
		if (helpers) {
			// A helper that cannot be started leaves its share to the
			// others; the calling thread alone can do it all.
			for (; started < threads - 1; started++) {
				try {
					piece_worker *worker = &workers[started + 1];
					helpers[started] = std::thread([this, worker] { work(worker); });
				} catch (...) {
					break;
				}
			}
		}
		work(&workers[0]);
		for (unsigned i = 0; i < started; i++) helpers[i].join();
		for (unsigned i = 0; i < threads; i++) {
			tmf_text_maker_free(&workers[i].maker);
			byte_buffer_free(&workers[i].text);
			if (workers[i].started) deflate_coder_end(&workers[i].coder);
		}
		if (failed_ == tmf_failure::none && next_write_ != plan_->piece_count) return tmf_failure::out_of_memory;
		return failed_;
	}

	const tmf_piece_counts &totals() const { return totals_; }
	uint64_t text_bytes() const { return text_bytes_; }

private:
	const tmf_plan *plan_;
	zip_writer *zip_;
	const output_memory *memory_;
	int level_;
	std::unique_ptr<piece_slot[]> slots_;
	size_t num_slots_ = 0;

	// Under `mutex_`:
	std::mutex mutex_;
	std::condition_variable slot_freed_;
	size_t next_claim_ = 0;
	size_t next_write_ = 0;
	bool writing_ = false;
	tmf_failure failed_ = tmf_failure::none;
	tmf_piece_counts totals_ = {};
	uint64_t text_bytes_ = 0;

	// Makes and deflates piece `piece` into `slot`; false when out of
	// memory.
	bool make(piece_worker *worker, size_t piece, piece_slot *slot)
	{
		if (!worker->started) {
			if (!deflate_coder_start(&worker->coder, level_, memory_)) return false;
			worker->started = true;
		}
		worker->text.size = 0;
		slot->deflated.size = 0;
		slot->counts = tmf_piece_counts{};
		if (!tmf_make_piece_text(&worker->maker, plan_, piece, &worker->text, &slot->counts)) return false;
		slot->text_size = worker->text.size;
		return deflate_piece(&worker->coder, worker->text.data, worker->text.size, &slot->deflated, &slot->crc);
	}

	void work(piece_worker *worker)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			if (failed_ != tmf_failure::none || next_claim_ == plan_->piece_count) return;
			size_t piece = next_claim_++;
			piece_slot *slot = &slots_[piece % num_slots_];
			// The slot is this piece's once the piece that had it before
			// is written.
			slot_freed_.wait(lock, [&] { return piece < next_write_ + num_slots_ || failed_ != tmf_failure::none; });
			if (failed_ != tmf_failure::none) return;
			slot->status = piece_slot::state::busy;
			slot->piece = piece;
			lock.unlock();
			bool made = make(worker, piece, slot);
			lock.lock();
			if (!made) {
				failed_ = tmf_failure::out_of_memory;
				slot_freed_.notify_all();
				return;
			}
			slot->status = piece_slot::state::done;
			// Whoever finishes a piece while no one writes becomes the
			// writer: checked under the lock, so a piece that is next and
			// done always has a thread writing it.
			if (!writing_) write_ready(lock);
		}
	}

	// Writes the done pieces that come next, in order. Called and returns
	// with the lock held.
	void write_ready(std::unique_lock<std::mutex> &lock)
	{
		writing_ = true;
		while (failed_ == tmf_failure::none && next_write_ < plan_->piece_count) {
			piece_slot *slot = &slots_[next_write_ % num_slots_];
			if (slot->status != piece_slot::state::done || slot->piece != next_write_) break;
			lock.unlock();
			bool written = zip_put_deflated(zip_, slot->deflated.data, slot->deflated.size, slot->crc, slot->text_size);
			lock.lock();
			if (!written) {
				failed_ = tmf_failure::write_failed;
			} else {
				totals_.triangles += slot->counts.triangles;
				totals_.degenerate += slot->counts.degenerate;
				totals_.fanned += slot->counts.fanned;
				totals_.non_finite += slot->counts.non_finite;
				tmf_merge_box(&totals_, slot->counts);
				text_bytes_ += slot->text_size;
				slot->status = piece_slot::state::free;
				next_write_++;
			}
			slot_freed_.notify_all();
		}
		writing_ = false;
	}
};

// A whole small part as one entry.
tmf_failure write_small_entry(zip_writer *zip, deflate_coder *coder, const output_memory *memory, const char *name,
                              const char *text)
{
	byte_buffer deflated = make_byte_buffer(memory);
	uint32_t crc = 0;
	size_t size = strlen(text);
	tmf_failure result = tmf_failure::none;
	if (!deflate_piece(coder, (const unsigned char *)text, size, &deflated, &crc)) {
		result = tmf_failure::out_of_memory;
	} else if (!zip_begin_entry(zip, name, false) || !zip_put_deflated(zip, deflated.data, deflated.size, crc, size) ||
	           !zip_end_entry(zip)) {
		result = tmf_failure::write_failed;
	}
	byte_buffer_free(&deflated);
	return result;
}

// Widens the box by the vertices of objects placed by transforms, as a
// reader places them: the written float through the item's transform.
void widen_by_transformed_items(const tmf_plan &plan, tmf_piece_counts *box)
{
	for (size_t i = 0; i < plan.item_count; i++) {
		const tmf_item &item = plan.items[i];
		if (!item.has_transform) continue;
		const tmf_object &o = plan.objects[item.object];
		const orvo_vec3 *values = tmf_positions(o.mesh).values.data;
		for (size_t v = 0; v < o.vertex_count; v++) {
			const orvo_vec3 &value = values[o.used ? o.used[v] : v];
			orvo_vec3 local = {(double)file_float(value.x), (double)file_float(value.y), (double)file_float(value.z)};
			orvo_vec3 placed = orvo_transform_position(&item.transform, local);
			float p[3] = {file_float(placed.x), file_float(placed.y), file_float(placed.z)};
			if (isfinite(p[0]) && isfinite(p[1]) && isfinite(p[2])) tmf_widen_box(box, p);
		}
	}
}

unsigned machine_threads()
{
	unsigned n = std::thread::hardware_concurrency();
	return n > 0 ? n : 1;
}

} // namespace

tmf_failure tmf_write_package(const orvo_scene *scene, const tmf_write_settings *settings, zip_output out,
                              tmf_counts *counts)
{
	*counts = tmf_counts{};
	const output_memory *memory = settings->memory ? settings->memory : &k_heap_memory;
	tmf_plan plan;
	if (!tmf_make_plan(&plan, scene, &settings->plan, memory)) return tmf_failure::out_of_memory;
	counts->meshes = plan.meshes;
	counts->objects = plan.object_count;
	counts->items = plan.item_count;
	if (plan.object_count == 0) {
		tmf_free_plan(&plan, memory);
		return tmf_failure::none;
	}

	zip_writer zip;
	zip_start(&zip, out, settings->when);
	deflate_coder coder;
	tmf_failure result = tmf_failure::none;
	if (!deflate_coder_start(&coder, settings->level, memory)) {
		tmf_free_plan(&plan, memory);
		return tmf_failure::out_of_memory;
	}
	result = write_small_entry(&zip, &coder, memory, "[Content_Types].xml", TMF_CONTENT_TYPES);
	if (result == tmf_failure::none) result = write_small_entry(&zip, &coder, memory, "_rels/.rels", TMF_RELATIONSHIPS);
	deflate_coder_end(&coder);

	if (result == tmf_failure::none) {
		// Whether the model entry may pass 4 GiB must be known before its
		// first byte: the bound of its text, and of the deflated text,
		// which can be a little longer than the text itself.
		uint64_t bound = plan.text_bound + plan.text_bound / 64 + (uint64_t)plan.piece_count * 128 + 1024;
		uint64_t zip64_from = settings->zip64_from ? settings->zip64_from : ZIP_32_LIMIT;
		if (!zip_begin_entry(&zip, k_model_entry, bound >= zip64_from)) {
			result = tmf_failure::write_failed;
		} else {
			unsigned threads = settings->threads ? settings->threads : machine_threads();
			if (threads > plan.piece_count) threads = (unsigned)plan.piece_count;
			model_pieces pieces(&plan, &zip, memory, settings->level);
			result = pieces.run(threads);
			if (result == tmf_failure::none) {
				tmf_piece_counts totals = pieces.totals();
				widen_by_transformed_items(plan, &totals);
				counts->triangles = totals.triangles;
				counts->degenerate = totals.degenerate;
				counts->fanned = totals.fanned;
				counts->non_finite = totals.non_finite;
				counts->has_box = totals.has_box;
				memcpy(counts->min, totals.min, sizeof(counts->min));
				memcpy(counts->max, totals.max, sizeof(counts->max));
				counts->model_bytes = pieces.text_bytes();
				if (!zip_end_entry(&zip) || !zip_finish(&zip)) result = tmf_failure::write_failed;
			}
		}
	}
	tmf_free_plan(&plan, memory);
	return result;
}
