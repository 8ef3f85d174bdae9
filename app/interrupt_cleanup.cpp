// The table of temporary outputs to remove on an interrupt; see
// interrupt_cleanup.h.
#include "app/interrupt_cleanup.h"

#include <atomic>

namespace {

// Conversions that write at once, each with one temporary file, plus room.
constexpr int k_slots = 1024;
std::atomic<const char *> g_slots[k_slots];

} // namespace

int interrupt_cleanup_add(const char *name)
{
	for (int i = 0; i < k_slots; i++) {
		const char *expected = nullptr;
		if (g_slots[i].compare_exchange_strong(expected, name)) return i;
	}
	return -1;
}

void interrupt_cleanup_forget(int slot)
{
	if (slot >= 0 && slot < k_slots) g_slots[slot].store(nullptr);
}

void interrupt_cleanup_run()
{
	for (int i = 0; i < k_slots; i++) {
		const char *name = g_slots[i].exchange(nullptr);
		if (name) platform_remove_file_at_interrupt(name);
	}
}
