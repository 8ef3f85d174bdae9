// An allocator for the converter's loads that moves the clearing of fresh
// memory onto a second core. The system hands out new pages zeroed, and on
// a large model clearing them is a third of the load's time: the load
// writes its big arrays front to back, page by page, and waits at every
// new page. Here every big block is also handed to a helper thread that
// enters the block's pages from the far end meanwhile, so the load finds
// about half of them ready. The helper only asks the system to enter
// pages; it never writes to the memory, so what the load writes is never
// touched, wherever the two meet.
//
// Small blocks, and every block where the system offers no way to enter
// pages without writing them, come from the standard heap as usual.
#pragma once

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvo/orvo.h"

// Blocks from this size on are mapped on their own and entered by the
// helper; smaller ones are not worth a request.
constexpr size_t TESSARO_PREFAULT_MIN_BLOCK = (size_t)4 << 20;

class prefault_allocator {
public:
	prefault_allocator() = default;
	~prefault_allocator();
	prefault_allocator(const prefault_allocator &) = delete;
	prefault_allocator &operator=(const prefault_allocator &) = delete;

	// Points `settings` at this allocator, where the system can enter pages
	// for it and the machine has a second core; else leaves them alone (the
	// standard heap). The allocator must outlive every scene loaded with
	// the settings.
	void lend(orvo_allocator_settings *settings);

	// Blocks handed to the helper so far (for the tests).
	size_t blocks_handed_over() const { return handed_over_; }

private:
	struct request {
		char *block;
		size_t size;
	};

	std::mutex mutex_;
	std::condition_variable changed_;
	std::deque<request> queue_;
	std::thread thread_;
	char *busy_block_ = nullptr; // the block the helper works on, or null
	bool cancel_busy_ = false;   // the busy block is being released: stop
	bool quit_ = false;
	bool thread_failed_ = false;
	size_t handed_over_ = 0;

	static void *allocate(void *user, size_t size);
	static void *reallocate(void *user, void *old_block, size_t old_size, size_t new_size);
	static void release(void *user, void *block, size_t size);

	void *allocate_block(size_t size);
	void release_block(void *block, size_t size);
	void hand_over(char *block, size_t size);
	void run();
};
