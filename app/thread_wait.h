// Sleeping until an atomic word changes, for the hand-offs between the
// writer's and the pool's threads: a waiter sleeps while the word holds
// the value it last saw, and whoever changes the word wakes every waiter.
//
// On Linux this is std::atomic's own wait, a futex. On Windows it is the
// system's WaitOnAddress: the C++ library of mingw-w64 emulates atomic
// waits with a shared table of condition variables, and that emulation can
// miss a wake-up (a conversion then waited forever for its writer).
#pragma once

#include <stdint.h>

#include <atomic>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// Returns once `word` may hold another value than `seen` (the caller reads
// it again: a wake-up may also come for no change).
inline void wait_while_equal(const std::atomic<uint32_t> &word, uint32_t seen)
{
#ifdef _WIN32
	static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the word is waited on in place");
	WaitOnAddress((volatile VOID *)&word, &seen, sizeof(seen), INFINITE);
#else
	word.wait(seen, std::memory_order_acquire);
#endif
}

// Wakes every thread waiting on `word`, after the caller changed it.
inline void wake_all_waiters(std::atomic<uint32_t> &word)
{
#ifdef _WIN32
	WakeByAddressAll((PVOID)&word);
#else
	word.notify_all();
#endif
}
