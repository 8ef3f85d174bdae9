// The background writer; see stl_background_writer.h.
#include "app/stl_background_writer.h"

// Runs each buffer's write as a one-task pool job and carries failure back to the owner through
// failed_.
void background_writer::write_task(void *user, uint32_t)
{
	background_writer *w = (background_writer *)user;
	if (!w->hook_->write(w->hook_->user, w->out_, w->data_, w->size_)) w->failed_ = true;
}

void background_writer::post(const unsigned char *data, size_t size)
{
	// Returning here leaves pending_ false, so the next wait_idle closes no job and returns false.
	if (failed_) return;
	data_ = data;
	size_ = size;
	pending_ = true;
	pool_->open(&job_, write_task, this, 1);
	pool_->publish(&job_, 1);
}

bool background_writer::wait_idle()
{
	if (pending_) {
		pool_->close(&job_);
		pending_ = false;
	}
	return !failed_;
}
