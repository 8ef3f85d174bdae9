// The heap behind the 3MF writer's memory record, and its byte buffers.
#include "app/output_memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void *heap_allocate(void *, size_t size) { return malloc(size); }
void heap_release(void *, void *block) { free(block); }

} // namespace

const output_memory k_heap_memory = {heap_allocate, heap_release, nullptr};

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
