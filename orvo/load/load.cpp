// The load entry points and the fixed pipeline of one load, and the life of
// its result: a scene that lives in its own arena and is released by
// reference count.

#include "orvo/load/stages.h"
#include "orvo/formats/format_table.h"
#include "orvo/core/vector_math.h"
#include "orvo/fbx/known_names.h"
#include "orvo/scene/anim.h"
#include "orvo/scene/deform.h"

#include <atomic>
#include <math.h>
#include <new>

// -- Result record ------------------------------------------------------------

static constexpr uint32_t ORVOI_HEADER_MAGIC = 0x4645524F;
// Written twice into each scene: as the header's kind, which tells release_header what surrounds
// the header, and as the magic beside the scene, which the public functions assert.
static constexpr uint32_t ORVOI_SCENE_KIND = 0x4F56524F;

// Lives at the start of the scene's arena: everything the memory needs to
// release itself, since the load context is gone by then.
struct orvoi_result_header {
	// Header that release_header goes on to once this one is destroyed; make_result leaves it
	// null, so the walk ends there.
	orvoi_result_header *parent;
	uint32_t self_magic;
	uint32_t kind;
	orvoi_allocator ator;
	// The arena that holds this very header, which is why it can only be freed from a copy.
	orvoi_buf result;
	std::atomic<uint64_t> refcount; // 0 = one owner
};

// The header has to stay the first member: release_header gets only a header pointer and casts it
// to this type.
struct orvoi_scene_imp {
	orvoi_result_header header;
	orvo_scene scene; // the pointer handed to the caller
	uint32_t magic;   // the scene kind again: recognises a scene pointer
	// The string pool's buffer, taken over by make_result. It is separate from the header's arena
	// and is freed on its own.
	orvoi_buf string_buf;
};

// Steps back from the embedded scene to the record around it. This holds only for the pointer
// make_result returned; a copy of the orvo_scene made elsewhere has no header in front of it.
static orvoi_scene_imp *scene_imp_of(orvo_scene *scene)
{
	return (orvoi_scene_imp *)((char *)scene - offsetof(orvoi_scene_imp, scene));
}

static void retain_header(orvoi_result_header *refcount)
{
	orvoi_assert(refcount->self_magic == 0x4645524F);
	// Relaxed order is enough because the caller already holds a reference, so the scene cannot be
	// released meanwhile.
	uint64_t count = refcount->refcount.fetch_add(1, std::memory_order_relaxed);
	// The counter holds the owners beyond the first, so dropping below zero would wrap it to a
	// huge value, which this catches along with a real overflow.
	orvoi_assert(count < 0xffffffffffffffffULL / 2);
}

// Drops one reference and, when it was the last, destroys the record and continues with one
// reference on its parent, as a loop rather than by recursion.
static void release_header(orvoi_result_header *refcount)
{
	while (refcount) {
		orvoi_assert(refcount->self_magic == 0x4645524F);
		// fetch_sub returns the value before the subtraction. With two owners the counter is 1:
		// the first release reads 1 and returns, the second reads 0 and goes on to free. The
		// acquire-release order makes the other owners' writes visible before the memory goes.
		if (refcount->refcount.fetch_sub(1, std::memory_order_acq_rel) != 0) return;

		// Read now, because the header is gone by the time the loop moves on.
		orvoi_result_header *parent = refcount->parent;
		refcount->self_magic = 0;
		if (refcount->kind == ORVOI_SCENE_KIND) {
			orvoi_scene_imp *imp = (orvoi_scene_imp *)refcount;
			imp->magic = 0;
			// This buffer's allocator pointer leads into the header, so it must be freed before
			// the arena that contains the header.
			orvoi_buf_free(&imp->string_buf);
		}
		refcount->kind = 0;

		// The header lives inside the memory it describes: work from copies.
		orvoi_allocator ator = refcount->ator;
		orvoi_buf result = refcount->result;
		// The copied buffer still points at the allocator inside the arena; without this the free
		// would use a record it is itself releasing.
		result.ator = &ator;
		orvoi_buf_free(&result);
		orvoi_retire_allocator(&ator);
		refcount = parent;
	}
}

void orvo_retain_scene(orvo_scene *scene)
{
	if (!scene) return;
	orvoi_scene_imp *imp = scene_imp_of(scene);
	orvoi_assert(imp->magic == 0x4F56524F);
	retain_header(&imp->header);
}

void orvo_free_scene(orvo_scene *scene)
{
	if (!scene) return;
	orvoi_scene_imp *imp = scene_imp_of(scene);
	orvoi_assert(imp->magic == 0x4F56524F);
	release_header(&imp->header);
}

// -- Context set-up and clean-up ----------------------------------------------

static void apply_option_defaults(orvo_load_options *opts)
{
	// Zero selects the default of 16384 and any other value is raised to at least 32, so 10
	// becomes 32 while 100 stays 100.
	if (opts->read_buffer_bytes == 0) opts->read_buffer_bytes = 16384;
	else if (opts->read_buffer_bytes < 32) opts->read_buffer_bytes = 32;
	if (opts->format_sniff_bytes == 0) opts->format_sniff_bytes = 16384;
	else if (opts->format_sniff_bytes < 32) opts->format_sniff_bytes = 32;
	// Must run before validate_options, which rejects anything outside 32 to 126 and would refuse
	// an unset separator.
	if (opts->path_separator_char == 0) opts->path_separator_char = '\\';
	if (!opts->on_progress.fn) opts->progress_step_bytes = SIZE_MAX;
	else if (opts->progress_step_bytes == 0) opts->progress_step_bytes = 16384;
	if (!opts->on_open_file.fn) opts->on_open_file.fn = &orvo_default_open_file;
	if (opts->worker_pool.memory_limit == 0) opts->worker_pool.memory_limit = 33554432;
	if (opts->worker_pool.num_tasks == 0) opts->worker_pool.num_tasks = 2048;
	// The largest signed 32-bit value.
	if (opts->worker_pool.num_tasks > 2147483647) opts->worker_pool.num_tasks = 2147483647;
}

// The allocators come first because the buffers, warnings and string pool keep pointers to them.
// Those pointers lead into the context itself, so it must not be moved or copied after this call.
void orvoi_init_context_memory(orvoi_context *ctx)
{
	orvoi_init_allocator(&ctx->ator_tmp, &ctx->error, &ctx->opts.temp_memory, "temp");
	orvoi_init_allocator(&ctx->ator_result, &ctx->error, &ctx->opts.result_memory, "result");
	// Temporary arrays come and go mesh by mesh; their pages are reused.
	// The memory-debugging mode (a threshold below 2) gives every byte back.
	ctx->ator_tmp.keep_spare_blocks = ctx->ator_tmp.big_block_threshold >= 2;
	ctx->tmp.ator = &ctx->ator_tmp;
	ctx->tmp_stack.ator = &ctx->ator_tmp;
	ctx->result.ator = &ctx->ator_result;
	orvoi_init_warnings(&ctx->warnings, &ctx->error, &ctx->ator_tmp, &ctx->result);
	orvoi_init_string_pool(&ctx->string_pool, &ctx->error, &ctx->ator_tmp, &ctx->ator_result, &ctx->warnings,
	                       ctx->opts.utf8_error_handling);
}

static void prepare_context(orvoi_context *ctx, const orvo_load_options *user_opts)
{
	// Without caller options the zeroed ones stay, and the defaults below fill them in.
	if (user_opts) ctx->opts = *user_opts;
	orvo_load_options *opts = &ctx->opts;
	// A hint from the caller replaces the total that orvo_load_memory set from the data size.
	if (opts->progress_total_hint) ctx->read.progress_bytes_total = opts->progress_total_hint;
	// Spread over the single flags here, so that later code, fill_metadata included, needs to look
	// only at those.
	if (opts->skip_all_content) {
		opts->skip_geometry = true;
		opts->skip_animation = true;
		opts->skip_embedded_data = true;
	}

	apply_option_defaults(opts);

	// Taken after the defaults, so the interval is already SIZE_MAX when there is no callback.
	ctx->read.progress_cb = opts->on_progress;
	ctx->read.progress_interval = opts->progress_step_bytes;
	orvoi_init_context_memory(ctx);
}

// -- Clean-up ---------------------------------------------------------------------

// Gives back every temporary allocation, then the temp allocator itself.
static void release_temporary(orvoi_context *ctx, bool failed)
{
	// Tasks may still be writing into the memory released below.
	orvoi_release_worker_pool(ctx);
	orvoi_close_input(ctx);
	// Every format in the table is released, not just the detected one, so a release must cope
	// with a load that never reached its reader.
	for (size_t i = 0; i < orvoi_format_count; i++) orvoi_format_table[i].release(ctx);
	orvoi_release_build(ctx, failed);
	orvoi_free_warnings(&ctx->warnings);
	orvoi_free_string_pool(&ctx->string_pool);
	orvoi_buf_free(&ctx->tmp);
	orvoi_buf_free(&ctx->tmp_stack);
	// Comes last, since the buffers above return their memory to this allocator.
	orvoi_retire_allocator(&ctx->ator_tmp);
}

// -- Stages ---------------------------------------------------------------------

static bool measure_option_text(orvo_string *str)
{
	// A null pointer becomes the empty string whatever its length says, SIZE_MAX asks for the
	// length up to the terminator, and any other length is kept as given.
	if (!str->data) {
		str->data = orvoi_empty_char;
		str->length = 0;
	} else if (str->length == SIZE_MAX) {
		str->length = strlen(str->data);
	}
	return true;
}

static bool intern_option_text(orvoi_context *ctx, orvo_string *str)
{
	measure_option_text(str);
	// Needs the length measured above; SIZE_MAX would otherwise be taken as a real size.
	if (!orvoi_check_caller_text(&ctx->error, str)) return false;
	return orvoi_push_string_place(&ctx->string_pool, str, false);
}

static bool validate_options(orvoi_context *ctx)
{
	orvo_load_options *opts = &ctx->opts;
	if (opts->path_separator_char < 32 || opts->path_separator_char > 126) {
		return orvoi_failf(ctx, "$Bad path separator", "character %u is not printable ASCII",
		                   (uint32_t)(unsigned char)opts->path_separator_char);
	}
	measure_option_text(&opts->source_name);
	measure_option_text(&opts->external_files_root);
	if (!intern_option_text(ctx, &opts->obj_mtl_file)) return false;
	if (!intern_option_text(ctx, &opts->geometry_offset_helper_name)) return false;
	if (!intern_option_text(ctx, &opts->scale_compensation_helper_name)) return false;
	orvoi_start_worker_pool(ctx);
	return true;
}

static bool check_unsafe_options(orvoi_context *ctx)
{
	orvo_load_options *opts = &ctx->opts;
	orvo_metadata *metadata = &ctx->build.scene.metadata;
	bool unsafe = opts->index_error_handling == ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED ||
	              opts->utf8_error_handling == ORVO_UTF8_KEEP_UNSAFE;
	if (!opts->permit_unsafe && unsafe) return orvoi_fail(ctx, "$Unsafe options");
	// The permission alone sets this mark, even when neither unsafe option was chosen.
	if (opts->permit_unsafe) metadata->may_contain_unsafe = true;
	if (opts->index_error_handling == ORVO_INDEX_ERROR_HANDLING_MARK_INVALID) metadata->may_contain_no_index = true;
	return true;
}

static bool parse_input(orvoi_context *ctx)
{
	const orvoi_format_entry *entry = orvoi_format_entry_of(ctx->format);
	if (!entry) return orvoi_fail(ctx, "$Unrecognized file format");
	return entry->load(ctx);
}

// Scales every value of a vector attribute to unit length; values too short
// to have a direction become zero.
static void renormalize_vectors(orvo_list<orvo_vec3> values)
{
	for (orvo_vec3 &v : values) v = orvoi_normalize_vec3(v, ORVOI_TINY, orvo_vec3{0.0, 0.0, 0.0});
}

// Runs after conversion and before the transform pass. It cannot fail and returns a bool only to
// fit the other stages.
bool orvoi_post_process_scene(orvoi_context *ctx)
{
	orvo_scene *scene = &ctx->build.scene;
	for (orvo_mesh *mesh : scene->meshes) {
		if (ctx->opts.renormalize_normals) renormalize_vectors(mesh->vertex_normal.values);
		if (ctx->opts.renormalize_tangents) {
			for (orvo_uv_set &set : mesh->uv_sets) {
				renormalize_vectors(set.vertex_tangent.values);
				renormalize_vectors(set.vertex_binormal.values);
			}
		}
	}
	return true;
}

static void fill_metadata(orvoi_context *ctx)
{
	orvo_metadata *metadata = &ctx->build.scene.metadata;
	metadata->file_format = ctx->format;
	metadata->skipped_geometry = ctx->opts.skip_geometry;
	metadata->skipped_animation = ctx->opts.skip_animation;
	metadata->skipped_embedded_data = ctx->opts.skip_embedded_data;
	metadata->skipped_vertex_attributes = ctx->opts.skip_vertex_attributes;
	metadata->axis_conversion_mode = ctx->opts.axis_conversion_mode;
	metadata->geometry_offset_mode = ctx->opts.geometry_offset_mode;
	metadata->inherit_mode_policy = ctx->opts.inherit_mode_policy;
	metadata->pivot_mode = ctx->opts.pivot_mode;
	metadata->mirror_axis = ctx->opts.mirror_axis;
}

// Moves the finished scene into its own arena behind a reference header.
static orvo_scene *make_result(orvoi_context *ctx)
{
	// Has to precede the copy of the scene below, since it writes into the context's scene.
	fill_metadata(ctx);
	orvoi_scene_imp *imp = orvoi_push_zero<orvoi_scene_imp>(&ctx->result, 1);
	if (!imp) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	// The arena hands out zeroed raw memory, so the atomic is constructed in place. Zero stands
	// for one owner, the caller.
	new (&imp->header.refcount) std::atomic<uint64_t>(0);
	imp->header.parent = nullptr;
	imp->header.self_magic = ORVOI_HEADER_MAGIC;
	imp->header.kind = ORVOI_SCENE_KIND;
	// A shallow copy: the lists keep pointing at the same memory, and only the scene record gets a
	// new address.
	imp->scene = ctx->build.scene;
	imp->magic = ORVOI_SCENE_KIND;

	// The elements still point at the scene inside the context, which ends with the load.
	for (orvo_element *element : imp->scene.elements) element->scene = &imp->scene;

	// The arena now owns its allocator: buffers point at the header's copy
	// and failures can no longer reach the (vanishing) context.
	imp->header.ator = ctx->ator_result;
	imp->header.ator.error = nullptr;
	// Copied only after the last push, so the header's copy of the arena also covers the block the
	// header sits in.
	imp->header.result = ctx->result;
	imp->header.result.ator = &imp->header.ator;
	imp->string_buf = ctx->string_pool.buf;
	imp->string_buf.ator = &imp->header.ator;
	// Ownership has moved to the header; clearing both buffers keeps release_temporary, which runs
	// next, from reaching the scene's strings through the pool.
	memset(&ctx->result, 0, sizeof(ctx->result));
	memset(&ctx->string_pool.buf, 0, sizeof(ctx->string_pool.buf));
	return &imp->scene;
}

bool orvoi_complete_scene(orvoi_context *ctx)
{
	// What finalization does differently for a format comes from its entry.
	const orvoi_format_entry *entry = orvoi_format_entry_of(ctx->format);
	if (entry && entry->scene_rules) entry->scene_rules(ctx, &ctx->build.rules);
	if (!orvoi_pre_finalize_scene(ctx)) return false;
	if (!orvoi_finalize_scene(ctx)) return false;
	if (!orvoi_read_scene_settings(ctx)) return false;
	if (entry && entry->complete_settings) entry->complete_settings(ctx);
	if (!orvoi_convert_scene(ctx)) return false;
	if (!orvoi_post_process_scene(ctx)) return false;
	orvoi_update_scene_transforms(ctx);
	// Links first: a cluster without binding matrices takes the nodes'
	// places before any animation moves them.
	if (!orvoi_link_animations(ctx)) return false;
	if (orvoi_reads_deformer_data(ctx) && !orvoi_link_deformers(ctx)) return false;
	if (!orvoi_evaluate_animation(ctx)) return false;
	if (!orvoi_evaluate_deformers(ctx)) return false;
	return orvoi_collect_warnings(&ctx->warnings, &ctx->build.scene.metadata);
}

static bool run_stages(orvoi_context *ctx)
{
	if (ctx->load_by_path && !orvoi_open_main_file(ctx)) return false;
	if (!orvoi_begin_progress(ctx)) return false;
	// The fixed names go into the pool before any other text, the option
	// texts included: a helper name equal to one must come back as the
	// constant, not as a copy that would win the lookup.
	if (!orvoi_intern_known_names(ctx)) return false;
	if (!validate_options(ctx)) return false;
	if (!check_unsafe_options(ctx)) return false;
	if (!orvoi_determine_format(ctx)) return false;
	if (!parse_input(ctx)) return false;
	return orvoi_complete_scene(ctx);
}

static orvo_scene *run_load(orvoi_context *ctx, const orvo_load_options *user_opts, orvo_error *error)
{
	prepare_context(ctx, user_opts);
	// make_result can also fail, so a null scene, not the result of the stages, decides between
	// success and failure below.
	orvo_scene *scene = run_stages(ctx) ? make_result(ctx) : nullptr;
	release_temporary(ctx, scene == nullptr);

	if (scene) {
		orvoi_clear_error(error);
		return scene;
	}

	orvoi_finish_error(&ctx->error, "Failed to load", nullptr);
	const orvoi_format_entry *entry = orvoi_format_entry_of(ctx->format);
	// A format may add its own finishing to the error; there is no entry if the load failed before
	// a known format was found.
	if (entry && entry->finish_error) entry->finish_error(ctx);
	if (error) *error = ctx->error;

	// No header took these over on this path, so the result memory is freed here, before its
	// allocator is retired.
	orvoi_buf_free(&ctx->result);
	orvoi_buf_free(&ctx->string_pool.buf);
	orvoi_retire_allocator(&ctx->ator_result);
	return nullptr;
}

// The context is large; it lives on the heap-free stack of the entry point
// like the rest of a load's bookkeeping.
static orvo_scene *load_with(orvoi_context *ctx, const orvo_load_options *opts, orvo_error *error)
{
	if (opts) {
		// Joining both marker fields with OR lets one test catch an options record that was not
		// cleared before being filled in.
		uint32_t opts_cleared_to_zero = opts->_begin_zero | opts->_end_zero;
		orvoi_assert(opts_cleared_to_zero == 0);
	}
	return run_load(ctx, opts, error);
}

orvo_scene *orvo_load_file_len(const char *path, size_t path_len, const orvo_load_options *options,
                               orvo_error *error)
{
	// Zero initialisation matters: untouched options must read as unset, and unused callbacks and
	// buffers as null.
	orvoi_context ctx = {};
	ctx.load_by_path = true;
	ctx.path = path;
	ctx.path_len = path_len;
	return load_with(&ctx, options, error);
}

orvo_scene *orvo_load_file(const char *path, const orvo_load_options *options, orvo_error *error)
{
	return orvo_load_file_len(path, SIZE_MAX, options, error);
}

orvo_scene *orvo_load_memory(const void *data, size_t data_size, const orvo_load_options *options,
                             orvo_error *error)
{
	orvoi_context ctx = {};
	// The caller's bytes serve directly as the input window, with no read callback behind them, so
	// they must stay valid until the load returns.
	ctx.read.data_begin = (const char *)data;
	ctx.read.data = (const char *)data;
	ctx.read.data_size = data_size;
	ctx.read.progress_bytes_total = data_size;
	return load_with(&ctx, options, error);
}

orvo_scene *orvo_load_stream_prefix(const orvo_stream *stream, const void *prefix, size_t prefix_size,
                                    const orvo_load_options *options, orvo_error *error)
{
	orvoi_context ctx = {};
	// The callbacks and the user pointer are copied, so the stream record itself is not referred
	// to later.
	ctx.read.read_fn = stream->read;
	ctx.read.skip_fn = stream->skip;
	ctx.read.size_fn = stream->size;
	ctx.read.close_fn = stream->close;
	ctx.read.read_user = stream->user;
	// The prefix is the first window; the read buffer is allocated on the
	// first refill (its size 0 forces that), so the caller's bytes are
	// never written.
	ctx.read.data_begin = (const char *)prefix;
	ctx.read.data = (const char *)prefix;
	// A null prefix counts as empty whatever size came with it.
	ctx.read.data_size = prefix ? prefix_size : 0;
	ctx.prefix_data = prefix;
	ctx.prefix_size = prefix_size;
	return load_with(&ctx, options, error);
}

orvo_scene *orvo_load_stream(const orvo_stream *stream, const orvo_load_options *options, orvo_error *error)
{
	return orvo_load_stream_prefix(stream, nullptr, 0, options, error);
}

orvo_scene *orvo_load_stdio_prefix(FILE *file, const void *prefix, size_t prefix_size,
                                   const orvo_load_options *options, orvo_error *error)
{
	if (!file) return nullptr;
	orvo_stream stream = {};
	// Passing false leaves the FILE open, so closing it remains the caller's task.
	orvoi_stdio_stream(&stream, file, false);
	return orvo_load_stream_prefix(&stream, prefix, prefix_size, options, error);
}

orvo_scene *orvo_load_stdio(FILE *file, const orvo_load_options *options, orvo_error *error)
{
	return orvo_load_stdio_prefix(file, nullptr, 0, options, error);
}

// -- Evaluated scenes -------------------------------------------------------------

// The posed copy as a scene of its own, whose memory holds a reference to
// the scene it shares everything else with.
static orvo_scene *make_evaluated_result(orvoi_context *ctx, const orvo_scene *source)
{
	orvoi_scene_imp *imp = orvoi_push_zero<orvoi_scene_imp>(&ctx->result, 1);
	if (!imp) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	orvoi_scene_imp *source_imp = scene_imp_of((orvo_scene *)source);
	retain_header(&source_imp->header);
	new (&imp->header.refcount) std::atomic<uint64_t>(0);
	imp->header.parent = &source_imp->header;
	imp->header.self_magic = ORVOI_HEADER_MAGIC;
	imp->header.kind = ORVOI_SCENE_KIND;
	imp->scene = ctx->build.scene;
	imp->magic = ORVOI_SCENE_KIND;
	// Only the copies are this scene's; the shared elements stay the
	// source's.
	for (orvo_node *node : imp->scene.nodes) node->element.scene = &imp->scene;
	for (orvo_mesh *mesh : imp->scene.meshes) mesh->element.scene = &imp->scene;
	imp->header.ator = ctx->ator_result;
	imp->header.ator.error = nullptr;
	imp->header.result = ctx->result;
	imp->header.result.ator = &imp->header.ator;
	imp->string_buf = ctx->string_pool.buf;
	imp->string_buf.ator = &imp->header.ator;
	return &imp->scene;
}

static bool run_evaluation(orvoi_context *ctx, const orvo_scene *source)
{
	if (!source) return orvoi_fail(ctx, "$Bad argument");
	orvoi_assert(scene_imp_of((orvo_scene *)source)->magic == ORVOI_SCENE_KIND);
	orvoi_start_worker_pool(ctx);
	if (!orvoi_copy_for_posing(ctx, source)) return false;
	// From the nodes' own properties, whatever pose the source was loaded in.
	orvoi_update_scene_transforms(ctx);
	if (!orvoi_evaluate_animation(ctx)) return false;
	return orvoi_evaluate_deformers(ctx);
}

orvo_scene *orvo_evaluate_scene(const orvo_scene *scene, const orvo_evaluate_options *options, orvo_error *error)
{
	if (options) {
		uint32_t opts_cleared_to_zero = options->_begin_zero | options->_end_zero;
		orvoi_assert(opts_cleared_to_zero == 0);
	}
	// The posing stages of a load, run on the copy under load options that
	// ask for the same.
	orvo_load_options opts;
	memset(&opts, 0, sizeof(opts));
	if (options) {
		opts.temp_memory = options->temp_memory;
		opts.result_memory = options->result_memory;
		opts.worker_pool = options->worker_pool;
		opts.evaluate_animation = options->evaluate_animation;
		opts.animation_time = options->animation_time;
		opts.animation_time_in_frames = options->animation_time_in_frames;
		opts.animation_linear_keys = options->animation_linear_keys;
		opts.animation_index = options->animation_index;
		opts.animation_name = options->animation_name;
		measure_option_text(&opts.animation_name);
	}
	opts.compute_skinning = !(options && options->skip_deformers);

	orvoi_context ctx = {};
	prepare_context(&ctx, &opts);
	orvo_scene *result = run_evaluation(&ctx, scene) ? make_evaluated_result(&ctx, scene) : nullptr;
	release_temporary(&ctx, result == nullptr);
	if (result) {
		orvoi_clear_error(error);
		return result;
	}
	orvoi_finish_error(&ctx.error, "Failed to evaluate", nullptr);
	if (error) *error = ctx.error;
	orvoi_buf_free(&ctx.result);
	orvoi_buf_free(&ctx.string_pool.buf);
	orvoi_retire_allocator(&ctx.ator_result);
	return nullptr;
}
