// The threads of a batch shared between the files converted at once. Each
// job of the batch holds one thread, its own, from its start until it finds
// no more files to convert; a stage of a conversion that can use more (the
// load's workers, the writer's encoders) borrows what no job and no other
// stage holds, and gives it back when it ends. So while the list lasts its
// files share the cores one each, and towards its end the files still
// running get the cores of the jobs that are done.
#pragma once

// Sets the number of threads to share, for the batch that starts. Until
// then (a conversion outside any batch) every borrow is granted whole.
void thread_share_start(unsigned total);

// Ends the sharing: borrows are granted whole again.
void thread_share_stop();

// A job starts (called before its thread starts) or finds no more files.
void thread_share_join();
void thread_share_leave();

// Up to `most` threads beyond the caller's own, as many as are free now;
// 0 when none is. `*counted` tells whether the borrow was taken from a
// share, and so must be given back: pass it to `thread_share_give_back`.
unsigned thread_share_borrow(unsigned most, bool *counted);
void thread_share_give_back(unsigned count, bool counted);

// Holds a borrow for one scope.
struct thread_share_borrowing {
	bool counted = false;
	unsigned count;
	explicit thread_share_borrowing(unsigned most) : count(thread_share_borrow(most, &counted)) {}
	~thread_share_borrowing() { thread_share_give_back(count, counted); }
	thread_share_borrowing(const thread_share_borrowing &) = delete;
	thread_share_borrowing &operator=(const thread_share_borrowing &) = delete;
};
