// The converter's page-entering allocator; see prefault_allocator.h.
#include "app/prefault_allocator.h"

#include <stdlib.h>
#include <string.h>

#include "app/platform.h"

namespace {

// The helper enters this much at a time, from the block's end towards its
// start, and looks between steps whether the block is being released.
constexpr size_t k_step = (size_t)2 << 20;

} // namespace

prefault_allocator::~prefault_allocator()
{
	if (!thread_.joinable()) return;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		quit_ = true;
		queue_.clear();
		cancel_busy_ = true;
		changed_.notify_all();
	}
	thread_.join();
}

void prefault_allocator::lend(orvo_allocator_settings *settings)
{
	if (!platform_can_enter_pages() || std::thread::hardware_concurrency() < 2) return;
	settings->allocate = allocate;
	settings->reallocate = reallocate;
	settings->release = release;
	settings->user = this;
}

void *prefault_allocator::allocate(void *user, size_t size)
{
	return ((prefault_allocator *)user)->allocate_block(size);
}

void *prefault_allocator::reallocate(void *user, void *old_block, size_t old_size, size_t new_size)
{
	prefault_allocator *self = (prefault_allocator *)user;
	if (old_size < TESSARO_PREFAULT_MIN_BLOCK && new_size < TESSARO_PREFAULT_MIN_BLOCK) {
		return realloc(old_block, new_size);
	}
	void *block = self->allocate_block(new_size);
	if (!block) return nullptr;
	memcpy(block, old_block, old_size < new_size ? old_size : new_size);
	self->release_block(old_block, old_size);
	return block;
}

void prefault_allocator::release(void *user, void *block, size_t size)
{
	((prefault_allocator *)user)->release_block(block, size);
}

void *prefault_allocator::allocate_block(size_t size)
{
	if (size < TESSARO_PREFAULT_MIN_BLOCK) return malloc(size);
	// A big block is always a mapping of its own, so that its release,
	// which knows only the size, can tell: where none can be made, memory
	// is short and the allocation fails as the heap's would.
	char *block = (char *)platform_map_pages(size);
	if (!block) return nullptr;
	hand_over(block, size);
	return block;
}

void prefault_allocator::release_block(void *block, size_t size)
{
	if (!block) return;
	if (size < TESSARO_PREFAULT_MIN_BLOCK) {
		free(block);
		return;
	}
	{
		// Nothing may enter the pages of a released block: its request goes,
		// and a helper at work on it stops before its next step.
		std::unique_lock<std::mutex> lock(mutex_);
		for (auto it = queue_.begin(); it != queue_.end(); ++it) {
			if (it->block == block) {
				queue_.erase(it);
				break;
			}
		}
		if (busy_block_ == block) {
			cancel_busy_ = true;
			changed_.wait(lock, [&] { return busy_block_ != block; });
		}
	}
	platform_unmap_pages(block, size);
}

void prefault_allocator::hand_over(char *block, size_t size)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (thread_failed_) return;
	if (!thread_.joinable()) {
		try {
			thread_ = std::thread([this] { run(); });
		} catch (...) {
			// No helper: the load enters its pages itself, as without one.
			thread_failed_ = true;
			return;
		}
	}
	queue_.push_back(request{block, size});
	handed_over_++;
	changed_.notify_all();
}

void prefault_allocator::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
		if (quit_) return;
		request r = queue_.front();
		queue_.pop_front();
		busy_block_ = r.block;
		cancel_busy_ = false;
		// From the end: the load writes from the start.
		size_t end = r.size;
		while (end > 0 && !cancel_busy_ && !quit_) {
			size_t start = end > k_step ? end - k_step : 0;
			lock.unlock();
			platform_enter_pages(r.block + start, end - start);
			lock.lock();
			end = start;
		}
		busy_block_ = nullptr;
		changed_.notify_all();
	}
}
