// The memory of the 3MF writer: every block it takes comes through one
// record, so that the tests can fail the Nth allocation and see the
// conversion fail cleanly, with nothing written and nothing leaked.
#pragma once

#include <stddef.h>

struct output_memory {
	void *(*allocate)(void *user, size_t size); // null when there is no memory
	void (*release)(void *user, void *block);   // null blocks are ignored
	void *user;
};

// The standard heap.
extern const output_memory k_heap_memory;
// The heap, but blocks of OUTPUT_BIG_BLOCK bytes and more are mapped on
// their own in huge pages where the system has them: for big arrays
// written right after they are taken, where the page faults of small
// pages cost a third of the time. Sanitized builds take every block from
// the heap, so that the sanitizer sees them.
extern const output_memory k_big_block_memory;
constexpr size_t OUTPUT_BIG_BLOCK = (size_t)4 << 20;

inline void *output_allocate(const output_memory *memory, size_t size) { return memory->allocate(memory->user, size); }
inline void output_release(const output_memory *memory, void *block)
{
	if (block) memory->release(memory->user, block);
}

// A growing list of bytes in blocks of `memory`.
struct byte_buffer {
	const output_memory *memory;
	unsigned char *data;
	size_t size;
	size_t capacity;
};

inline byte_buffer make_byte_buffer(const output_memory *memory) { return byte_buffer{memory, nullptr, 0, 0}; }

// Makes room for `more` bytes after `size`, at least doubling the block
// when it must grow. False when out of memory (the contents stay).
bool byte_buffer_reserve(byte_buffer *buffer, size_t more);

// Appends bytes; false when out of memory.
bool byte_buffer_append(byte_buffer *buffer, const void *data, size_t size);

void byte_buffer_free(byte_buffer *buffer);
