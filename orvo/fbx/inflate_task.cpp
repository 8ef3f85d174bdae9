// Compressed arrays of binary FBX files inflated by worker tasks.
//
// The loading thread allocates the array's final storage, takes the
// compressed bytes (in place when the whole input is in memory, else a
// copy) and moves on; the task inflates, converts the elements when the
// file's type differs from the one asked for, and turns bool bytes into 0
// or 1. The task's zlib state lives in its scratch block, so it allocates
// nothing. The results, and the failures, match inflating on the loading
// thread: a task reports the message the inline path would record.

#include "orvo/fbx/inflate_task.h"

#include "orvo/load/context.h"
#include "orvo/fbx/known_names.h"
#include "orvo/core/stream.h"
#include "orvo/fbx/binary_reader.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/inflate.h"

namespace {

// Payloads smaller than this are inflated inline: a task costs more than
// the work.
constexpr size_t min_task_payload = 256;

struct inflate_task_args {
	const void *payload;
	size_t payload_size;
	void *decode; // inflated bytes: `dst` itself, or a block for converting
	size_t decode_size;
	void *dst;
	size_t count;
	char src_type;
	char dst_type;
	bool bools; // normalise bytes to 0 or 1
	const char *place; // where the array is, for the failure's detail
};
static_assert(sizeof(inflate_task_args) <= ORVOI_TASK_ARGS_SIZE, "task arguments must fit the task record");

// zlib's state carved from the task's scratch block; nothing is given back
// before the task ends.
struct scratch_arena {
	char *base;
	size_t size;
	size_t used;
};

void *arena_alloc(void *user, size_t size)
{
	scratch_arena *a = (scratch_arena *)user;
	size_t start = (a->used + 15) & ~(size_t)15;
	if (start > a->size || size > a->size - start) return nullptr;
	a->used = start + size;
	return a->base + start;
}

void arena_free(void *, void *, size_t) {}

const char *inflate_task(void *args_ptr, void *scratch, size_t scratch_size, char *detail, size_t detail_size)
{
	const inflate_task_args *t = (const inflate_task_args *)args_ptr;
	scratch_arena arena = {(char *)scratch, scratch_size, 0};
	orvo_inflate_retain retain = {};
	retain.alloc_fn = &arena_alloc;
	retain.free_fn = &arena_free;
	retain.user = &arena;

	orvo_inflate_input input = {};
	input.total_size = t->payload_size;
	input.data = t->payload;
	input.data_size = t->payload_size;
	ptrdiff_t res = orvo_inflate(t->decode, t->decode_size, &input, &retain);
	orvo_inflate_free_retain(&retain);
	// The scratch block is sized for zlib's state: running out of it is a
	// broken invariant, not bad input.
	orvoi_assert(res != ORVO_INFLATE_NO_MEMORY);
	if (res != (ptrdiff_t)t->decode_size) {
		orvoi_format(detail, detail_size, "compressed payload of %u bytes does not inflate to %zu bytes %s",
		             (unsigned)t->payload_size, t->decode_size, t->place);
		return "$Bad DEFLATE data";
	}

	if (t->decode != t->dst && !orvoi_binary_convert_array(nullptr, t->src_type, t->dst_type, t->decode, t->dst, t->count)) {
		return "$Failed to convert array";
	}
	if (t->bools) {
		unsigned char *bytes = (unsigned char *)t->dst;
		for (size_t i = 0; i < t->count; i++) bytes[i] = bytes[i] != 0;
	}
	return nullptr;
}

// Hands out the payload bytes held in a copy: everything is there at once.
ptrdiff_t no_more_input(void *, const void **, size_t *) { return ORVO_INFLATE_INPUT_FAILED; }

// Copies `size` input bytes to `dst` in the pieces the inline inflater
// pulls them in (so that progress reports fall alike). Returns the bytes
// copied; fewer than `size` after a failure of the input (recorded).
size_t copy_payload(orvoi_context *ctx, char *dst, size_t size)
{
	size_t done = 0;
	while (done < size) {
		if (ctx->read.yield_size == 0) {
			size_t step = ctx->opts.read_buffer_bytes ? ctx->opts.read_buffer_bytes : 16384;
			if (ctx->read.progress_interval > 0 && ctx->read.progress_interval < step) step = ctx->read.progress_interval;
			size_t want = size - done < step ? size - done : step;
			if (!orvoi_yield(ctx, want)) return done;
		}
		size_t give = ctx->read.yield_size < size - done ? ctx->read.yield_size : size - done;
		memcpy(dst + done, ctx->read.data, give);
		orvoi_consume(ctx, give);
		done += give;
	}
	return done;
}

void *inline_alloc(void *user, size_t size) { return orvoi_alloc_size((orvoi_allocator *)user, 1, size); }
void inline_free(void *user, void *block, size_t size) { orvoi_free_size((orvoi_allocator *)user, 1, block, size); }

// The input ended (or failed, or was cancelled) inside the payload. The
// failure is made what inflating inline would have made it: that feeds
// zlib the bytes as they arrive, so a stream that is bad within the bytes
// that did arrive reports bad data, and the input's failure is met only
// when zlib asks for more; a failure of the input that named no reason
// (its end was met before) then reads as bad data too.
bool fail_cut_payload(orvoi_context *ctx, uint64_t array_offset, const char *bytes, size_t got, size_t payload,
                      void *decode, size_t decode_size)
{
	orvo_inflate_retain *retain = &ctx->fbx.inflate_retain;
	if (!retain->alloc_fn) {
		retain->alloc_fn = &inline_alloc;
		retain->free_fn = &inline_free;
		retain->user = &ctx->ator_tmp;
	}
	orvo_inflate_input input = {};
	input.total_size = payload;
	input.data = bytes;
	input.data_size = got;
	input.pull = &no_more_input;
	ptrdiff_t res = orvo_inflate(decode, decode_size, &input, retain);
	// A stream complete within the bytes that arrived leaves only padding
	// to read past: the input's failure stands.
	if (res == (ptrdiff_t)decode_size) return false;
	if (res == ORVO_INFLATE_BAD_DATA) {
		ctx->error.message.data = nullptr;
		ctx->error.detail[0] = '\0';
		ctx->error.detail_length = 0;
		return orvoi_fbx_fail_at(ctx, array_offset, "$Bad DEFLATE data",
		                         "compressed payload of %u bytes does not inflate to %zu bytes", (unsigned)payload,
		                         decode_size);
	}
	return orvoi_fbx_fail_at(ctx, array_offset, "$Bad DEFLATE data", "compressed payload of %u bytes ends early",
	                         (unsigned)payload);
}

} // namespace

bool orvoi_array_values_read_late(orvoi_parse_state parent, const char *name)
{
	switch (parent) {
	case ORVOI_PARSE_MODEL:
	case ORVOI_PARSE_GEOMETRY:
	case ORVOI_PARSE_LEGACY_MODEL: return name == orvoi_Vertices || name == orvoi_Normals;
	case ORVOI_PARSE_LAYER_ELEMENT_NORMAL: return name == orvoi_Normals;
	case ORVOI_PARSE_LAYER_ELEMENT_BINORMAL: return name == orvoi_Binormals;
	case ORVOI_PARSE_LAYER_ELEMENT_TANGENT: return name == orvoi_Tangents;
	case ORVOI_PARSE_LAYER_ELEMENT_UV: return name == orvoi_UV;
	case ORVOI_PARSE_LAYER_ELEMENT_COLOR: return name == orvoi_Colors;
	default: return false;
	}
}

bool orvoi_defer_inflate(orvoi_context *ctx, bool *deferred, void *dst, size_t count, char src_type, char dst_type,
                         bool bools, size_t payload, uint64_t array_offset, bool late)
{
	*deferred = false;
	if (!orvoi_pool_active(ctx) || payload < min_task_payload) return true;
	// Byte-swapped files convert through the context's swap buffer.
	if (ctx->fbx.file_big_endian != ctx->fbx.local_big_endian) return true;

	size_t decode_size = count * orvoi_array_type_size(src_type);
	bool in_place = !ctx->read.read_fn && ctx->read.yield_size >= payload;
	bool convert = src_type != dst_type;
	size_t input_bytes = (in_place ? 0 : payload) + (convert ? decode_size : 0) + ORVOI_FBX_PLACE_SIZE;
	bool failed = false;
	inflate_task_args *t = (inflate_task_args *)orvoi_task_begin(ctx, input_bytes, true, &failed);
	if (failed) return false;
	if (!t) return true;

	// The place is written down now: by the time the task's failure is
	// reported the parser has moved on.
	char *place = (char *)orvoi_task_input(ctx, ORVOI_FBX_PLACE_SIZE);
	if (!place) return false;
	orvoi_fbx_format_place(ctx, array_offset, place, ORVOI_FBX_PLACE_SIZE);

	void *decode = dst;
	if (convert) {
		decode = orvoi_task_input(ctx, decode_size);
		if (!decode) return false;
	}
	const char *bytes = ctx->read.data;
	if (in_place) {
		orvoi_consume(ctx, payload);
	} else {
		char *copy = (char *)orvoi_task_input(ctx, payload);
		if (!copy) return false;
		size_t got = copy_payload(ctx, copy, payload);
		if (got < payload) return fail_cut_payload(ctx, array_offset, copy, got, payload, decode, decode_size);
		bytes = copy;
	}

	t->payload = bytes;
	t->payload_size = payload;
	t->decode = decode;
	t->decode_size = decode_size;
	t->dst = dst;
	t->count = count;
	t->src_type = src_type;
	t->dst_type = dst_type;
	t->bools = bools;
	t->place = place;
	if (late) orvoi_task_submit_late(ctx, &inflate_task);
	else orvoi_task_submit(ctx, &inflate_task);
	*deferred = true;
	return true;
}
