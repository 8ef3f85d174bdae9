// The threads of a batch shared between the files converted at once.
#include "app/thread_share.h"

#include <atomic>

namespace {

// 0 while no batch shares its threads. The counts change once per
// conversion and stage, not per task: no hot path contends for them.
std::atomic<unsigned> g_total{0};
std::atomic<unsigned> g_held{0}; // threads held by running conversions and their borrows

} // namespace

void thread_share_start(unsigned total)
{
	g_held.store(0);
	g_total.store(total);
}

void thread_share_stop() { g_total.store(0); }

void thread_share_join() { g_held.fetch_add(1); }

void thread_share_leave() { g_held.fetch_sub(1); }

unsigned thread_share_borrow(unsigned most, bool *counted)
{
	unsigned total = g_total.load();
	*counted = total != 0;
	if (total == 0 || most == 0) return most;
	unsigned held = g_held.load();
	for (;;) {
		unsigned free_threads = total > held ? total - held : 0;
		unsigned taken = most < free_threads ? most : free_threads;
		if (taken == 0) return 0;
		if (g_held.compare_exchange_weak(held, held + taken)) return taken;
	}
}

void thread_share_give_back(unsigned count, bool counted)
{
	if (counted && count != 0) g_held.fetch_sub(count);
}
