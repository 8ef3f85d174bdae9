// Runs of "v", "vt" and "vn" lines read by worker tasks (see
// obj_run_tasks.cpp): the records go where the plain path would write
// them, at the end of the attribute's latest run, which the line read
// just before the run extended.

#include "orvo/obj/obj_run_tasks.h"

namespace {

// Reads a piece's counted lines as the fast path reads each of them; the
// same extra numbers are allowed (a third texture coordinate, a colour
// that is not kept).
template <uint32_t attrib>
void convert_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece)
{
	constexpr uint32_t stride = orvoi_obj_attrib_stride[attrib];
	uint32_t max_extra = attrib == ORVOI_OBJ_ATTRIB_UV ? 1 : 0;
	if (attrib == ORVOI_OBJ_ATTRIB_POSITION && round->positions_only) max_extra = 4;
	const char *p = piece->begin;
	const char *end = piece->begin + piece->bytes;
	double *dst = round->records + piece->first_line * stride;
	uint64_t n = 0;
	while (n < piece->lines) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
		const char *numbers = nullptr;
		if (!lf || !orvoi_obj_is_run_line(p, lf, attrib, &numbers)) break;
		if (!orvoi_obj_read_plain_vertex<stride>(numbers, lf, max_extra, dst)) break;
		dst += stride;
		n++;
		p = lf + 1;
	}
	piece->converted = n;
	piece->converted_corners = 0;
	piece->converted_bytes = (size_t)(p - piece->begin);
}

} // namespace

void orvoi_obj_convert_vertex_piece(const orvoi_obj_round *round, orvoi_obj_piece *piece)
{
	switch (round->kind) {
	case ORVOI_OBJ_ATTRIB_POSITION: convert_piece<ORVOI_OBJ_ATTRIB_POSITION>(round, piece); break;
	case ORVOI_OBJ_ATTRIB_UV: convert_piece<ORVOI_OBJ_ATTRIB_UV>(round, piece); break;
	default: convert_piece<ORVOI_OBJ_ATTRIB_NORMAL>(round, piece); break;
	}
}

bool orvoi_obj_reserve_vertex_round(orvoi_context *ctx, orvoi_obj_round *round, uint64_t lines)
{
	uint32_t stride = orvoi_obj_attrib_stride[round->kind];
	if (lines > SIZE_MAX / sizeof(double) / stride) return orvoi_fail(ctx, "$Out of memory");
	round->records = (double *)orvoi_growable_push(&ctx->obj.vertex_values[round->kind], (size_t)lines * stride * sizeof(double));
	if (!round->records) return orvoi_fail(ctx, nullptr);
	return true;
}

void orvoi_obj_keep_vertex_round(orvoi_context *ctx, const orvoi_obj_round *round, uint64_t reserved, uint64_t kept)
{
	orvoi_obj_state *obj = &ctx->obj;
	uint32_t attrib = round->kind;
	size_t record_bytes = orvoi_obj_attrib_stride[attrib] * sizeof(double);
	obj->vertex_values[attrib].size -= (size_t)(reserved - kept) * record_bytes;
	obj->runs[attrib][obj->num_runs[attrib] - 1].count += kept;
	obj->vertex_count[attrib] += kept;
}
