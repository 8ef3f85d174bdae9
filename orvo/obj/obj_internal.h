// The OBJ and MTL readers' internal interface: line reading and tokens
// (obj_lines.cpp), statements (obj_reader.cpp), mesh building
// (obj_mesh.cpp) and material libraries (mtl_reader.cpp).
#pragma once

#include "orvo/load/context.h"
#include "orvo/core/pattern_match.h"

// Reals per record of an attribute: 3 positions, 2 texture coordinates,
// 3 normals, 4 colours.
constexpr uint32_t orvoi_obj_attrib_stride[ORVOI_OBJ_NUM_ATTRIBS] = {3, 2, 3, 4};

// Reals before every run of records and every value list of a mesh: one
// zero value of any attribute, read through the index 0xFFFFFFFF.
constexpr size_t ORVOI_OBJ_ZERO_REALS = 4;
// Records a run holds before records that follow faces start a new one:
// files that write a few records before every face keep to few runs.
constexpr uint64_t ORVOI_OBJ_MIN_RUN_RECORDS = 256;

// Corner index of "no index".
constexpr uint64_t ORVOI_OBJ_NO_INDEX = UINT64_MAX;
// Corner indices that name no record: the index 0 (OBJ counts from 1) and
// a relative index reaching before the first record. They are stored like
// a missing index, and the mesh keeps where the first one was seen.
constexpr uint64_t ORVOI_OBJ_ZERO_INDEX = UINT64_MAX - 1;
constexpr uint64_t ORVOI_OBJ_BEFORE_FIRST = UINT64_MAX - 2;

// -- Loading (obj_reader.cpp, mtl_reader.cpp) ----------------------------------

bool orvoi_obj_load(orvoi_context *ctx);
bool orvoi_mtl_load(orvoi_context *ctx);
// Prepares the reader's buffers and creates the root node.
bool orvoi_obj_init(orvoi_context *ctx);
void orvoi_obj_free(orvoi_context *ctx);
bool orvoi_obj_parse_file(orvoi_context *ctx);

// -- Lines and tokens (obj_lines.cpp) ------------------------------------------

// Reads the next logical line into `obj.line`; at the end of the input sets
// `obj.eof` (the last line may be empty).
bool orvoi_obj_read_line(orvoi_context *ctx);
// Passes over `size` bytes of whole lines (`num_lines` of them, none
// continued) that were read elsewhere, as reading them line by line would.
bool orvoi_obj_skip_lines(orvoi_context *ctx, size_t size, uint64_t num_lines);
// Splits the current line into `obj.tokens`.
bool orvoi_obj_tokenize(orvoi_context *ctx);
// Reads the next line and splits it.
bool orvoi_obj_tokenize_line(orvoi_context *ctx);
// The line text from the start of token `first` to the end of token
// `last` (clamped to the line's last token), separators included; empty
// when `first` is past the last token.
orvo_string orvoi_obj_span_token(orvoi_context *ctx, size_t first, size_t last);
// True when the token is exactly `text`.
bool orvoi_obj_token_is(const orvo_string &token, const char *text);
// Converts a whole token to a number; false when some of it is not part of
// the number.
bool orvoi_obj_parse_real(orvoi_context *ctx, const orvo_string &token, double *value);
// Text quoted from the file in a failure message: at most 40 bytes of the
// token (longer ones are cut and end in "..."), NUL-terminated.
constexpr size_t ORVOI_OBJ_QUOTE_SIZE = 48;
void orvoi_obj_quote(char (&out)[ORVOI_OBJ_QUOTE_SIZE], const orvo_string &token);
// Fails the load with "Bad number", the token and its line as detail.
bool orvoi_obj_fail_number(orvoi_context *ctx, const orvo_string &token);
// Makes the input read the caller's bytes (an MTL library given as
// contents), or the stream of an opened file, from the start.
void orvoi_obj_set_input_memory(orvoi_context *ctx, const void *data, size_t size);
void orvoi_obj_set_input_stream(orvoi_context *ctx, const orvo_stream *stream);
// Closes the input stream (if any) and forgets the current line.
void orvoi_obj_reset_input(orvoi_context *ctx);

// -- Statements (obj_reader.cpp) -----------------------------------------------

bool orvoi_obj_parse_vertex(orvoi_context *ctx, orvoi_obj_attrib attrib, size_t first_token);
bool orvoi_obj_parse_indices(orvoi_context *ctx, size_t first_token, size_t num_indices);
bool orvoi_obj_parse_multi_indices(orvoi_context *ctx, size_t indices_per_face);
// Reads one part of a corner token (up to and including the next slash)
// as an index of `attrib`; ORVOI_OBJ_NO_INDEX when the part is empty.
bool orvoi_obj_parse_index(orvoi_context *ctx, orvo_string *token, orvoi_obj_attrib attrib, uint64_t *index);
// The record a corner's number names: "-N" counts back from the records
// read so far, "N" counts from 1; 0 (ORVOI_OBJ_ZERO_INDEX) and counts past
// the first record (ORVOI_OBJ_BEFORE_FIRST) name none. `count` is the
// number of records read so far.
inline uint64_t orvoi_obj_resolve_from(uint64_t count, bool relative, uint64_t value)
{
	if (relative) return value <= count ? count - value : ORVOI_OBJ_BEFORE_FIRST;
	return value > 0 ? value - 1 : ORVOI_OBJ_ZERO_INDEX;
}
inline uint64_t orvoi_obj_resolve_index(const orvoi_obj_state *obj, orvoi_obj_attrib attrib, bool relative,
                                        uint64_t value)
{
	return orvoi_obj_resolve_from(obj->vertex_count[attrib], relative, value);
}
// Everything about a new face but its corners: picks its mesh and
// material and stores the face. `*store` is false when the face is not
// kept (skipped geometry, a removed empty face); otherwise the caller
// stores its corners with orvoi_obj_store_corners, attribute by attribute.
bool orvoi_obj_begin_face(orvoi_context *ctx, size_t num_indices, bool *store);
bool orvoi_obj_store_corners(orvoi_context *ctx, uint32_t attrib, const uint64_t *indices, size_t count);
// Room for the reals of the next record of an indexed attribute, at the
// end of its latest run; null on failure (recorded).
double *orvoi_obj_start_record(orvoi_context *ctx, uint32_t attrib);
inline double *orvoi_obj_push_record(orvoi_context *ctx, uint32_t attrib)
{
	orvoi_obj_state *obj = &ctx->obj;
	size_t num_runs = obj->num_runs[attrib];
	if (num_runs > 0 && obj->faces_at_record[attrib] == obj->num_faces) {
		void *room = orvoi_growable_push(&obj->vertex_values[attrib], orvoi_obj_attrib_stride[attrib] * sizeof(double));
		if (!room) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		obj->runs[attrib][num_runs - 1].count++;
		return (double *)room;
	}
	return orvoi_obj_start_record(ctx, attrib);
}
// Frees the record, corner and face storage that was not handed to the
// scene.
void orvoi_obj_free_storage(orvoi_context *ctx);
// Reads the current line if it is a plain vertex or face line; `*done`
// tells whether it did. Lines it declines are left untouched for the
// tokenizer (obj_fast_lines.cpp).
bool orvoi_obj_fast_line(orvoi_context *ctx, bool *done);
// The fast path of a face line (obj_faces.cpp): `p` is just past the "f";
// `positions_only` reads only the position of each corner.
bool orvoi_obj_fast_face(orvoi_context *ctx, const char *p, bool positions_only, bool *done);
// Runs of lines of one kind handed to worker tasks (obj_run_tasks.cpp):
// "v", "vt" and "vn" lines (the attribute's number) or "f" lines.
constexpr uint32_t ORVOI_OBJ_RUN_FACES = 3;
// Called after the fast path read a line of run kind `kind`: with a worker
// pool, reads the run of such lines that follows it in the read window on
// worker tasks, up to the first line the fast path would not take.
bool orvoi_obj_read_run(orvoi_context *ctx, uint32_t kind);
bool orvoi_obj_parse_comment(orvoi_context *ctx);
// "usemtl" (and "newmtl"): makes the material named by the arguments
// current, creating its element on first use.
bool orvoi_obj_parse_material(orvoi_context *ctx);
// The material named by the current line's arguments, created on first
// use; `*material_id` receives its 1-based position in `materials`.
bool orvoi_obj_find_material(orvoi_context *ctx, uint32_t *material_id);
// Interns `length` bytes as text (repaired as the string pool repairs).
bool orvoi_obj_intern(orvoi_context *ctx, orvo_string *out, const char *data, size_t length);

// -- Meshes (obj_mesh.cpp) -----------------------------------------------------

bool orvoi_obj_push_mesh(orvoi_context *ctx);
bool orvoi_obj_flush_mesh(orvoi_context *ctx);
bool orvoi_obj_pad_colors(orvoi_context *ctx);
bool orvoi_obj_pop_meshes(orvoi_context *ctx);

// What was wrong with a repaired corner and on which line, for the
// warning: `line` 0 when no line is known.
struct orvoi_obj_index_fault {
	orvoi_obj_corner_fault kind;
	uint32_t attrib;
	uint64_t line;
	uint64_t index;       // OUT_OF_RANGE: the 1-based index of the file
	uint64_t num_records; // OUT_OF_RANGE: records of the attribute in the file
};

// Repairs an index that is missing or names no value, by the load option
// `index_error_handling`; `element_id` receives the "Clamped index" warning,
// which names the fault and its line when `fault` is given.
bool orvoi_obj_fix_index(orvoi_context *ctx, uint32_t *index, uint64_t bad_index, size_t num_values,
                         uint32_t element_id, const orvoi_obj_index_fault *fault);

// -- Material libraries (mtl_reader.cpp) ---------------------------------------

bool orvoi_obj_load_mtl(orvoi_context *ctx);
bool orvoi_obj_parse_mtl(orvoi_context *ctx);
// One property from the tokens [first, end): up to four leading numbers,
// else one token of text; with `take_all` the text is every token to the
// end of the line. `*next` receives the first token not used.
bool orvoi_obj_parse_prop(orvoi_context *ctx, orvo_string name, size_t first, size_t end, bool take_all,
                          size_t *next);
bool orvoi_obj_parse_mtl_map(orvoi_context *ctx, size_t prefix_length);
bool orvoi_obj_flush_material(orvoi_context *ctx);
// Moves the last `count` pending properties into result memory as a
// finished, sorted property list.
bool orvoi_obj_pop_props(orvoi_context *ctx, orvo_list<orvo_prop> *out, size_t count);
// Material libraries inside an OBJ file: true for the keywords of
// material statements; reading a "newmtl" or material statement of the
// OBJ file; and, at the end of the file, giving the last inline material
// its properties.
bool orvoi_obj_is_mtl_statement(const orvo_string &keyword);
bool orvoi_obj_parse_inline_mtl(orvoi_context *ctx);
bool orvoi_obj_finish_inline_mtl(orvoi_context *ctx);
