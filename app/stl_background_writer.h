// Writing one filled buffer of records on a worker of the pool while the
// walk encodes the next one into the other buffer, so that encoding and the
// file's writes overlap on a second core. The order of the writes, and so
// the file, is the same as without it.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "app/stl_writer.h"
#include "app/worker_pool.h"

class background_writer {
public:
	background_writer(worker_pool *pool, const stl_write_hook *hook, FILE *out) : pool_(pool), hook_(hook), out_(out) {}
	~background_writer() { wait_idle(); }
	background_writer(const background_writer &) = delete;
	background_writer &operator=(const background_writer &) = delete;

	// Hands over `size` bytes at `data`, which stay untouched until the next
	// `wait_idle` returns. Call only after `wait_idle`. After a failed write
	// nothing more is written.
	void post(const unsigned char *data, size_t size);

	// Waits until the buffer handed over last is written (on this thread,
	// when no worker took it up). False when that write, or any before it,
	// failed.
	bool wait_idle();

private:
	worker_pool *pool_;
	const stl_write_hook *hook_;
	FILE *out_;
	worker_job job_;
	const unsigned char *data_ = nullptr;
	size_t size_ = 0;
	bool pending_ = false;
	bool failed_ = false; // written by the task, read by the owner after the job is closed

	static void write_task(void *user, uint32_t index);
};
