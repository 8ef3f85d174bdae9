// The heap behind the 3MF writer's memory record, and its byte buffers.
#include "app/output_memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "app/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define OUTPUT_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OUTPUT_MEMORY_SANITIZED 1
#endif
#endif

namespace {

void *heap_allocate(void *, size_t size) { return malloc(size); }
void heap_release(void *, void *block) { free(block); }

// Every block of the big block memory has this in front of it: the release
// must know how the block was taken. Its size keeps the block aligned as
// the heap aligns.
struct alignas(alignof(max_align_t)) big_block_header {
	size_t size;   // the whole block, header included
	bool mapped;
};

void *big_allocate(void *, size_t size)
{
	if (size > SIZE_MAX - sizeof(big_block_header)) return nullptr;
	size_t whole = size + sizeof(big_block_header);
	big_block_header *header = nullptr;
	bool mapped = false;
#if !defined(OUTPUT_MEMORY_SANITIZED)
	if (size >= OUTPUT_BIG_BLOCK) {
		header = (big_block_header *)platform_map_block(whole);
		mapped = header != nullptr;
	}
#endif
	if (!header) header = (big_block_header *)malloc(whole);
	if (!header) return nullptr;
	header->size = whole;
	header->mapped = mapped;
	return header + 1;
}

void big_release(void *, void *block)
{
	big_block_header *header = (big_block_header *)block - 1;
	if (header->mapped) platform_unmap_block(header, header->size);
	else free(header);
}

} // namespace

const output_memory k_heap_memory = {heap_allocate, heap_release, nullptr};
const output_memory k_big_block_memory = {big_allocate, big_release, nullptr};

bool byte_buffer_reserve(byte_buffer *buffer, size_t more)
{
	if (buffer->capacity - buffer->size >= more) return true;
	if (more > SIZE_MAX / 2 - buffer->size) return false;
	size_t needed = buffer->size + more;
	size_t capacity = buffer->capacity * 2;
	if (capacity < needed) capacity = needed;
	if (capacity < 256) capacity = 256;
	unsigned char *larger = (unsigned char *)output_allocate(buffer->memory, capacity);
	if (!larger) return false;
	if (buffer->size > 0) memcpy(larger, buffer->data, buffer->size);
	output_release(buffer->memory, buffer->data);
	buffer->data = larger;
	buffer->capacity = capacity;
	return true;
}

bool byte_buffer_append(byte_buffer *buffer, const void *data, size_t size)
{
	if (!byte_buffer_reserve(buffer, size)) return false;
	if (size > 0) memcpy(buffer->data + buffer->size, data, size);
	buffer->size += size;
	return true;
}

void byte_buffer_free(byte_buffer *buffer)
{
	output_release(buffer->memory, buffer->data);
	buffer->data = nullptr;
	buffer->size = 0;
	buffer->capacity = 0;
}
