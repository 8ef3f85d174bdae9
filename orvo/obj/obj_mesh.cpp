// Building the meshes of an OBJ file.
//
// While the file is read, every mesh only records its faces and the range
// of vertex records each attribute of its faces uses. Records, corners and
// faces are written straight into result memory as they are read; at the
// end the meshes take their lists from there: when the meshes use
// ascending, non-overlapping ranges (the usual layout of a file written
// object by object) each mesh takes its own slice of the records and its
// indices are rebased; otherwise every mesh shares all records. A slice
// that is the start of a run of records is used in place, any other is
// copied. Colours and the optional per-face lists are stacks on the temp
// allocator, so their slices are taken from the last mesh backwards.

#include "orvo/obj/obj_internal.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/finalize.h"

// -- Creating meshes ---------------------------------------------------------------

// The name of a new mesh (and its node) under the splitting options.
static orvo_string mesh_name(const orvoi_obj_state *obj, const orvo_load_options *opts)
{
	const orvo_string empty = {orvoi_empty_char, 0};
	if (opts->obj_split_by_group && obj->group_name.length > 0) return obj->group_name;
	if (opts->obj_join_objects || obj->object_name.length == 0) {
		if (opts->obj_join_groups || obj->group_name.length == 0) return empty;
		return obj->group_name;
	}
	return obj->object_name;
}

bool orvoi_obj_push_mesh(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	if (!orvoi_grow_array(&ctx->ator_tmp, &obj->meshes, &obj->meshes_capacity, obj->num_meshes + 1)) {
		return orvoi_fail(ctx, nullptr);
	}
	orvoi_obj_mesh *rec = &obj->meshes[obj->num_meshes++];
	memset(rec, 0, sizeof(*rec));
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS; a++) rec->min_index[a] = UINT64_MAX;
	obj->mesh = rec;

	orvo_string name = mesh_name(obj, &ctx->opts);
	rec->node = orvoi_push_synthetic_element<orvo_node>(ctx, &rec->node_fbx_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!rec->node) return false;
	rec->mesh = orvoi_push_synthetic_element<orvo_mesh>(ctx, &rec->mesh_fbx_id, nullptr, nullptr, ORVO_ELEMENT_MESH);
	if (!rec->mesh) return false;
	rec->node->element.name = name;
	rec->mesh->element.name = name;
	rec->mesh->vertex_position.one_per_vertex = true;
	rec->first_face = (size_t)obj->num_faces;
	rec->first_corner = obj->vertex_indices[ORVOI_OBJ_ATTRIB_POSITION].size / sizeof(uint32_t);

	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) return orvoi_fail(ctx, nullptr);
	*node_id = rec->node->element.element_id;
	if (!orvoi_connect_oo(ctx, rec->mesh_fbx_id, rec->node_fbx_id)) return false;
	if (!orvoi_connect_oo(ctx, rec->node_fbx_id, ctx->content.root_id)) return false;

	obj->material_changed = true;
	obj->face_group_changed = true;
	obj->face_material = UINT32_MAX;
	obj->face_group = 0;
	return true;
}

bool orvoi_obj_flush_mesh(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvoi_obj_mesh *rec = obj->mesh;
	size_t count = rec->num_face_groups;
	if (count == 0) {
		rec->mesh->face_groups = orvoi_empty_list<orvo_face_group>();
		return true;
	}
	orvo_face_group *groups = orvoi_push_pop<orvo_face_group>(&ctx->result, &obj->pending_face_groups, count);
	if (!groups) return orvoi_fail(ctx, nullptr);
	rec->mesh->face_groups = orvo_list<orvo_face_group>{groups, count};
	return true;
}

// -- Index repair --------------------------------------------------------------------

// The records an index of each attribute names, for messages.
static constexpr const char *attrib_record_name[ORVOI_OBJ_NUM_INDEXED_ATTRIBS] = {"vertex", "texture coordinate",
                                                                                  "normal"};

// The "Clamped index" warning with what was wrong and where. Repeats for
// one mesh are merged into the first, so this text is formatted once.
static bool warn_clamped(orvoi_context *ctx, uint32_t element_id, const orvoi_obj_index_fault *fault)
{
	orvoi_warnings *ws = &ctx->warnings;
	constexpr orvo_warning_kind kind = ORVO_WARN_INDEX_CLAMPED;
	if (!fault || fault->line == 0) return orvoi_warnf(ws, kind, element_id, "Clamped index");
	const char *record = attrib_record_name[fault->attrib];
	size_t line = (size_t)fault->line;
	switch (fault->kind) {
	case ORVOI_OBJ_FAULT_ZERO:
		return orvoi_warnf(ws, kind, element_id, "Clamped index: %s index 0 on line %zu (OBJ indices count from 1)",
		                   record, line);
	case ORVOI_OBJ_FAULT_BEFORE_FIRST:
		return orvoi_warnf(ws, kind, element_id, "Clamped index: relative %s index on line %zu before the first one",
		                   record, line);
	case ORVOI_OBJ_FAULT_OUT_OF_RANGE:
		return orvoi_warnf(ws, kind, element_id, "Clamped index: %s index %zu on line %zu, past the last of %zu", record,
		                   (size_t)fault->index, line, (size_t)fault->num_records);
	default:
		return orvoi_warnf(ws, kind, element_id, "Clamped index: a corner on line %zu has no %s index", line, record);
	}
}

bool orvoi_obj_fix_index(orvoi_context *ctx, uint32_t *index, uint64_t bad_index, size_t num_values,
                         uint32_t element_id, const orvoi_obj_index_fault *fault)
{
	switch (ctx->opts.index_error_handling) {
	case ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST:
		if (num_values == 0 || num_values > UINT32_MAX) {
			return orvoi_failf(ctx, "$Index cannot be clamped", "index %u, %zu values", (uint32_t)bad_index, num_values);
		}
		*index = (uint32_t)(num_values - 1);
		return warn_clamped(ctx, element_id, fault);
	case ORVO_INDEX_ERROR_HANDLING_MARK_INVALID:
		*index = UINT32_MAX;
		return true;
	case ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED:
		*index = (uint32_t)bad_index;
		return true;
	case ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING:
	default:
		orvoi_format_error_detail(&ctx->error, "%u (max %u)", (uint32_t)bad_index,
		                          (uint32_t)(num_values > 0 ? num_values - 1 : 0));
		return orvoi_fail(ctx, "$Bad index");
	}
}

// -- Building ------------------------------------------------------------------------

// The records of one attribute that a mesh received, and the file index of
// the first of them.
struct obj_slice {
	double *values; // after the leading zero reals; null when none
	size_t count;
	uint64_t base;
};

struct obj_mesh_build {
	obj_slice slices[ORVOI_OBJ_NUM_ATTRIBS];
	// The run of the attribute being built whose records the mesh's slice
	// uses in place, or SIZE_MAX when the slice is a copy.
	size_t run;
	// The mesh's corner entries of the attribute being built, in their
	// final place in result memory, turned into indices there.
	uint32_t *corners;
};

static bool uses_attrib(const orvoi_obj_mesh *rec, uint32_t attrib)
{
	return rec->min_index[attrib] <= rec->max_index[attrib];
}

// Moves the last `count` records of `buf` into result memory behind the
// zero reals.
static double *pop_records(orvoi_context *ctx, orvoi_buf *buf, size_t count, uint32_t stride)
{
	if (count > (SIZE_MAX / sizeof(double) - ORVOI_OBJ_ZERO_REALS) / stride) {
		orvoi_failf(ctx, "$Too many vertex records", "%zu", count);
		return nullptr;
	}
	size_t num_reals = count * stride;
	double *data = orvoi_push<double>(&ctx->result, ORVOI_OBJ_ZERO_REALS + num_reals);
	if (!data) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	for (size_t i = 0; i < ORVOI_OBJ_ZERO_REALS; i++) data[i] = 0.0;
	if (num_reals > 0) orvoi_pop<double>(buf, num_reals, data + ORVOI_OBJ_ZERO_REALS);
	return data + ORVOI_OBJ_ZERO_REALS;
}

// True when every mesh that uses the attribute starts after the largest
// index of the previous such mesh.
static bool ranges_ascend(const orvoi_obj_state *obj, uint32_t attrib)
{
	bool have_previous = false;
	uint64_t previous_max = 0;
	for (size_t i = 0; i < obj->num_meshes; i++) {
		const orvoi_obj_mesh *rec = &obj->meshes[i];
		if (!uses_attrib(rec, attrib)) continue;
		if (have_previous && rec->min_index[attrib] <= previous_max) return false;
		previous_max = rec->max_index[attrib];
		have_previous = true;
	}
	return true;
}

// The run holding the record `index` (which must exist).
static size_t find_run(const orvoi_obj_state *obj, uint32_t attrib, uint64_t index)
{
	const orvoi_obj_run *runs = obj->runs[attrib];
	size_t lo = 0, hi = obj->num_runs[attrib];
	while (hi - lo > 1) {
		size_t mid = lo + (hi - lo) / 2;
		if (runs[mid].first <= index) {
			lo = mid;
		} else {
			hi = mid;
		}
	}
	return lo;
}

// Copies the records [start, start + count) of an attribute out of its
// runs into result memory behind the zero reals.
static double *copy_records(orvoi_context *ctx, uint32_t attrib, uint64_t start, size_t count)
{
	orvoi_obj_state *obj = &ctx->obj;
	uint32_t stride = orvoi_obj_attrib_stride[attrib];
	if (count > (SIZE_MAX / sizeof(double) - ORVOI_OBJ_ZERO_REALS) / stride) {
		orvoi_failf(ctx, "$Too many vertex records", "%zu", count);
		return nullptr;
	}
	double *data = orvoi_push<double>(&ctx->result, ORVOI_OBJ_ZERO_REALS + count * stride);
	if (!data) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	for (size_t i = 0; i < ORVOI_OBJ_ZERO_REALS; i++) data[i] = 0.0;
	double *dst = data + ORVOI_OBJ_ZERO_REALS;
	uint64_t index = start;
	size_t left = count;
	for (size_t r = left > 0 ? find_run(obj, attrib, start) : 0; left > 0; r++) {
		const orvoi_obj_run *run = &obj->runs[attrib][r];
		uint64_t skip = index - run->first;
		size_t n = run->count - skip < left ? (size_t)(run->count - skip) : left;
		const double *src = (const double *)(const void *)obj->vertex_values[attrib].data + run->offset + skip * stride;
		memcpy(dst, src, n * stride * sizeof(double));
		dst += n * stride;
		index += n;
		left -= n;
	}
	return data + ORVOI_OBJ_ZERO_REALS;
}

// The records [start, start + count) of an attribute for one mesh: the
// run they start, used in place when they lie within it, else a copy.
static bool take_records(orvoi_context *ctx, uint32_t attrib, uint64_t start, size_t count, obj_mesh_build *build)
{
	orvoi_obj_state *obj = &ctx->obj;
	build->run = SIZE_MAX;
	if (count > 0) {
		size_t r = find_run(obj, attrib, start);
		const orvoi_obj_run *run = &obj->runs[attrib][r];
		if (run->first == start && run->count >= count) {
			build->run = r;
			build->slices[attrib] = obj_slice{nullptr, count, start};
			return true;
		}
	}
	double *values = copy_records(ctx, attrib, start, count);
	if (!values) return false;
	build->slices[attrib] = obj_slice{values, count, start};
	return true;
}

// Hands the attribute's value list to the scene when a mesh uses a run of
// it in place (and frees it otherwise); then points those meshes' slices
// into it.
static bool place_runs(orvoi_context *ctx, uint32_t attrib, obj_mesh_build *builds)
{
	orvoi_obj_state *obj = &ctx->obj;
	bool in_place = false;
	for (size_t i = 0; i < obj->num_meshes; i++) in_place |= builds[i].run != SIZE_MAX;
	if (!in_place) {
		orvoi_growable_free(&obj->vertex_values[attrib]);
		return true;
	}
	double *values = (double *)orvoi_growable_give(&obj->vertex_values[attrib], &ctx->result);
	if (!values) return orvoi_fail(ctx, nullptr);
	for (size_t i = 0; i < obj->num_meshes; i++) {
		size_t r = builds[i].run;
		if (r != SIZE_MAX) builds[i].slices[attrib].values = values + obj->runs[attrib][r].offset;
	}
	return true;
}

// Hands out the records of a vertex attribute (and, with the positions,
// the colours) to the meshes that use it.
static bool pop_vertex_values(orvoi_context *ctx, uint32_t attrib, obj_mesh_build *builds)
{
	orvoi_obj_state *obj = &ctx->obj;
	bool with_colors = attrib == ORVOI_OBJ_ATTRIB_POSITION && obj->has_colors;
	uint32_t color_stride = orvoi_obj_attrib_stride[ORVOI_OBJ_ATTRIB_COLOR];
	orvoi_buf *color_buf = &obj->color_values;
	size_t total = (size_t)obj->vertex_count[attrib];
	for (size_t i = 0; i < obj->num_meshes; i++) builds[i].run = SIZE_MAX;

	if (!ranges_ascend(obj, attrib)) {
		// One list for every mesh: the only run in place, else a copy.
		obj_mesh_build shared = {};
		if (!take_records(ctx, attrib, 0, total, &shared)) return false;
		double *colors = nullptr;
		if (with_colors) {
			colors = pop_records(ctx, color_buf, total, color_stride);
			if (!colors) return false;
		}
		for (size_t i = 0; i < obj->num_meshes; i++) {
			if (!uses_attrib(&obj->meshes[i], attrib)) continue;
			builds[i].run = shared.run;
			builds[i].slices[attrib] = shared.slices[attrib];
			if (with_colors) builds[i].slices[ORVOI_OBJ_ATTRIB_COLOR] = obj_slice{colors, total, 0};
		}
		return place_runs(ctx, attrib, builds);
	}

	// Each mesh takes the records from its smallest index up to where the
	// next mesh's begin; records before the first mesh's range stay behind.
	size_t top = total;
	for (size_t i = obj->num_meshes; i-- > 0;) {
		const orvoi_obj_mesh *rec = &obj->meshes[i];
		if (!uses_attrib(rec, attrib)) continue;
		size_t start = rec->min_index[attrib] < total ? (size_t)rec->min_index[attrib] : total;
		size_t count = top - start;
		if (!take_records(ctx, attrib, start, count, &builds[i])) return false;
		if (with_colors) {
			double *colors = pop_records(ctx, color_buf, count, color_stride);
			if (!colors) return false;
			builds[i].slices[ORVOI_OBJ_ATTRIB_COLOR] = obj_slice{colors, count, start};
		}
		top = start;
	}
	return place_runs(ctx, attrib, builds);
}

// Moves the per-face lists of every mesh into result memory.
static bool pop_faces(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	orvo_face *all_faces = (orvo_face *)orvoi_growable_give(&obj->face_records, &ctx->result);
	if (!all_faces) return orvoi_fail(ctx, nullptr);
	uint32_t *all_materials = (uint32_t *)orvoi_growable_give(&obj->face_material_indices, &ctx->result);
	if (!all_materials) return orvoi_fail(ctx, nullptr);
	for (size_t i = obj->num_meshes; i-- > 0;) {
		orvoi_obj_mesh *rec = &obj->meshes[i];
		orvo_mesh *mesh = rec->mesh;
		size_t num_faces = rec->num_faces;
		if (num_faces == 0) {
			mesh->faces = orvoi_empty_list<orvo_face>();
			mesh->face_material = orvoi_empty_list<uint32_t>();
			continue;
		}

		mesh->faces = orvo_list<orvo_face>{all_faces + rec->first_face, num_faces};
		mesh->face_material = orvo_list<uint32_t>{all_materials + rec->first_face, num_faces};

		if (obj->has_smoothing) {
			bool *smoothing = orvoi_push_pop<bool>(&ctx->result, &obj->face_smoothing_flags, num_faces);
			if (!smoothing) return orvoi_fail(ctx, nullptr);
			mesh->face_smoothing = orvo_list<bool>{smoothing, num_faces};
		}
		if (obj->has_face_groups) {
			if (rec->num_face_groups >= 2) {
				uint32_t *groups = orvoi_push_pop<uint32_t>(&ctx->result, &obj->face_group_indices, num_faces);
				if (!groups) return orvoi_fail(ctx, nullptr);
				mesh->face_group = orvo_list<uint32_t>{groups, num_faces};
			} else {
				orvoi_pop<uint32_t>(&obj->face_group_indices, num_faces, nullptr);
				mesh->face_group = orvoi_zero_index_list(ctx, num_faces);
			}
		}
	}
	return true;
}

// True when the mesh's corners of the attribute become an attribute: a
// face names a record and the file wrote some. Texture coordinates or
// normals without either are absent; positions are required.
static bool takes_attrib(const orvoi_obj_mesh *rec, uint32_t attrib, const obj_slice &slice)
{
	return rec->num_indices > 0 && uses_attrib(rec, attrib) && slice.count > 0;
}

// Turns the corner entries of one mesh, already in their final place, into
// an attribute of the mesh: indices rebased into the mesh's slice, repaired
// where missing or out of range. `wide` holds the values of the mesh's
// wide entries in order.
template <typename Attribute>
static bool setup_attrib(orvoi_context *ctx, uint32_t attrib, const orvoi_obj_mesh *rec, uint32_t *indices,
                         const uint64_t *wide, const obj_slice &slice, Attribute *out)
{
	using T = typename Attribute::value_type;
	size_t num_indices = rec->num_indices;
	uint32_t element_id = rec->mesh->element.element_id;
	// Indices below the slice's base wrap around and fail the range
	// checks below, as every index past its end does.
	uint64_t base = slice.base;
	size_t count = slice.count;
	for (size_t i = 0; i < num_indices; i++) {
		uint32_t entry = indices[i];
		if (entry < ORVOI_OBJ_CORNER_WIDE) {
			uint64_t index = (uint64_t)entry - base;
			if (index < count) {
				indices[i] = (uint32_t)index;
				continue;
			}
		}
		if (entry == ORVOI_OBJ_CORNER_NONE) {
			// Corners are visited in file order, so the first repair, the
			// one the warning keeps, is the mesh's first faulty corner.
			const orvoi_obj_index_fault fault = {rec->first_fault[attrib], attrib, rec->first_fault_line[attrib], 0, 0};
			if (!orvoi_obj_fix_index(ctx, &indices[i], UINT32_MAX, count, element_id, &fault)) return false;
			continue;
		}
		uint64_t file_index = entry == ORVOI_OBJ_CORNER_WIDE ? *wide++ : entry;
		uint64_t index = file_index - base;
		if (index > 0xFFFFFFFEu) {
			return orvoi_failf(ctx, "$Vertex index beyond 32 bits", "mesh \"%s\": %zu", rec->mesh->element.name.data,
			                   (size_t)(file_index + 1));
		}
		// Past the records: so is the mesh's largest index, whose line is
		// known.
		const orvoi_obj_index_fault fault = {ORVOI_OBJ_FAULT_OUT_OF_RANGE, attrib, rec->max_index_line[attrib],
		                                     rec->max_index[attrib] + 1, ctx->obj.vertex_count[attrib]};
		if (!orvoi_obj_fix_index(ctx, &indices[i], index, count, element_id, &fault)) return false;
	}

	out->present = true;
	out->values = orvo_list<T>{(T *)(void *)slice.values, slice.count};
	out->indices = orvo_list<uint32_t>{indices, num_indices};
	return true;
}

// Builds one indexed attribute of every mesh from the corner list, which
// the meshes' index lists become in place (unless no mesh takes the
// attribute). Meshes are finished in file order so that repairs warn in
// that order.
static bool build_attrib(orvoi_context *ctx, uint32_t attrib, obj_mesh_build *builds)
{
	orvoi_obj_state *obj = &ctx->obj;
	bool taken = false;
	for (size_t i = 0; i < obj->num_meshes; i++) {
		const orvoi_obj_mesh *rec = &obj->meshes[i];
		builds[i].corners = nullptr;
		if (takes_attrib(rec, attrib, builds[i].slices[attrib])) taken = true;
	}
	if (taken) {
		uint32_t *corners = (uint32_t *)orvoi_growable_give(&obj->vertex_indices[attrib], &ctx->result);
		if (!corners) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < obj->num_meshes; i++) {
			const orvoi_obj_mesh *rec = &obj->meshes[i];
			if (takes_attrib(rec, attrib, builds[i].slices[attrib])) builds[i].corners = corners + rec->first_corner;
		}
	} else {
		orvoi_growable_free(&obj->vertex_indices[attrib]);
	}

	size_t num_wide = obj->wide_indices[attrib].num_items;
	uint64_t *wide = nullptr;
	if (num_wide > 0) {
		wide = orvoi_alloc<uint64_t>(&ctx->ator_tmp, num_wide);
		if (!wide) return orvoi_fail(ctx, nullptr);
		orvoi_pop<uint64_t>(&obj->wide_indices[attrib], num_wide, wide);
	}

	bool ok = true;
	size_t wide_offset = 0;
	for (size_t i = 0; i < obj->num_meshes && ok; i++) {
		const orvoi_obj_mesh *rec = &obj->meshes[i];
		orvo_mesh *mesh = rec->mesh;
		const uint64_t *mesh_wide = wide + wide_offset;
		wide_offset += rec->num_wide_indices[attrib];
		if (!builds[i].corners) {
			if (attrib == ORVOI_OBJ_ATTRIB_POSITION && rec->num_indices > 0) {
				// Indices of 0 are the usual cause: a writer counting
				// from 0 where OBJ counts from 1.
				uint64_t zero_line = rec->zero_index_line[attrib];
				if (zero_line > 0) {
					ok = orvoi_failf(ctx, "$Bad index", "vertex index 0 on line %zu: OBJ indices count from 1 (mesh \"%s\")",
					                 (size_t)zero_line, mesh->element.name.data);
				} else {
					ok = orvoi_failf(ctx, "$Faces without vertex positions", "mesh \"%s\"", mesh->element.name.data);
				}
			}
			continue;
		}
		const obj_slice &slice = builds[i].slices[attrib];
		switch (attrib) {
		case ORVOI_OBJ_ATTRIB_POSITION:
			ok = setup_attrib(ctx, attrib, rec, builds[i].corners, mesh_wide, slice, &mesh->vertex_position);
			break;
		case ORVOI_OBJ_ATTRIB_UV:
			ok = setup_attrib(ctx, attrib, rec, builds[i].corners, mesh_wide, slice, &mesh->vertex_uv);
			break;
		default:
			ok = setup_attrib(ctx, attrib, rec, builds[i].corners, mesh_wide, slice, &mesh->vertex_normal);
			break;
		}
	}
	if (wide) orvoi_free(&ctx->ator_tmp, wide, num_wide);
	return ok;
}

// Colours are indexed like the positions. Corners whose vertex got no
// colour from the file are repaired in a copy of the position indices.
static bool build_colors(orvoi_context *ctx, const obj_mesh_build *builds, const uint8_t *valid)
{
	orvoi_obj_state *obj = &ctx->obj;
	for (size_t m = 0; m < obj->num_meshes; m++) {
		const orvoi_obj_mesh *rec = &obj->meshes[m];
		orvo_mesh *mesh = rec->mesh;
		const obj_slice &slice = builds[m].slices[ORVOI_OBJ_ATTRIB_COLOR];
		if (!mesh->vertex_position.present || !slice.values) continue;
		const uint32_t *positions = mesh->vertex_position.indices.data;
		size_t num_indices = mesh->vertex_position.indices.count;

		bool any_valid = false, all_valid = true;
		for (size_t i = 0; i < num_indices; i++) {
			uint32_t index = positions[i];
			bool has_color = index < slice.count && valid[slice.base + index];
			any_valid |= has_color;
			all_valid &= has_color;
		}
		if (!any_valid) continue;

		orvo_vertex_vec4 *color = &mesh->vertex_color;
		color->present = true;
		color->one_per_vertex = true;
		color->values = orvo_list<orvo_vec4>{(orvo_vec4 *)(void *)slice.values, slice.count};
		if (all_valid) {
			color->indices = mesh->vertex_position.indices;
			continue;
		}
		uint32_t *indices = orvoi_push<uint32_t>(&ctx->result, num_indices);
		if (!indices) return orvoi_fail(ctx, nullptr);
		for (size_t i = 0; i < num_indices; i++) {
			uint32_t index = positions[i];
			indices[i] = index;
			if (index < slice.count && valid[slice.base + index]) continue;
			if (!orvoi_obj_fix_index(ctx, &indices[i], index, slice.count, mesh->element.element_id, nullptr)) return false;
		}
		color->indices = orvo_list<uint32_t>{indices, num_indices};
	}
	return true;
}

static bool build_geometry(orvoi_context *ctx, obj_mesh_build *builds)
{
	orvoi_obj_state *obj = &ctx->obj;
	uint8_t *valid = nullptr;
	size_t num_colors = 0;
	if (obj->has_colors) {
		if (!orvoi_obj_pad_colors(ctx)) return false;
		// Colour comments may have given more colours than there are
		// positions; those belong to no vertex.
		uint64_t num_positions = obj->vertex_count[ORVOI_OBJ_ATTRIB_POSITION];
		uint64_t excess = obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR] - num_positions;
		if (excess > 0) {
			orvoi_pop<double>(&obj->color_values,
			                  (size_t)excess * orvoi_obj_attrib_stride[ORVOI_OBJ_ATTRIB_COLOR], nullptr);
			orvoi_pop<uint8_t>(&obj->color_valid, (size_t)excess, nullptr);
			obj->vertex_count[ORVOI_OBJ_ATTRIB_COLOR] = num_positions;
		}
		num_colors = (size_t)num_positions;
		valid = orvoi_alloc<uint8_t>(&ctx->ator_tmp, num_colors);
		if (!valid) return orvoi_fail(ctx, nullptr);
		if (num_colors > 0) orvoi_pop<uint8_t>(&obj->color_valid, num_colors, valid);
	}

	bool ok = true;
	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS && ok; a++) ok = pop_vertex_values(ctx, a, builds);
	if (ok) ok = pop_faces(ctx);

	for (uint32_t a = 0; a < ORVOI_OBJ_NUM_INDEXED_ATTRIBS && ok; a++) ok = build_attrib(ctx, a, builds);
	if (ok && obj->has_colors) ok = build_colors(ctx, builds, valid);

	if (valid) orvoi_free(&ctx->ator_tmp, valid, num_colors);
	return ok;
}

bool orvoi_obj_pop_meshes(orvoi_context *ctx)
{
	orvoi_obj_state *obj = &ctx->obj;
	size_t num_meshes = obj->num_meshes;
	if (num_meshes == 0) return true;

	if (!ctx->opts.skip_geometry) {
		// Faces stored before the first "s" line count as not smoothed.
		if (obj->has_smoothing) {
			for (; obj->num_smoothing_flags < obj->num_faces; obj->num_smoothing_flags++) {
				bool *flag = orvoi_push<bool>(&obj->face_smoothing_flags, 1);
				if (!flag) return orvoi_fail(ctx, nullptr);
				*flag = false;
			}
		}
		obj_mesh_build *builds = orvoi_alloc<obj_mesh_build>(&ctx->ator_tmp, num_meshes);
		if (!builds) return orvoi_fail(ctx, nullptr);
		memset(builds, 0, num_meshes * sizeof(obj_mesh_build));
		bool ok = build_geometry(ctx, builds);
		orvoi_free(&ctx->ator_tmp, builds, num_meshes);
		if (!ok) return false;
	}

	bool build_parts = !ctx->opts.omit_material_parts && !ctx->opts.skip_geometry;
	for (size_t i = 0; i < num_meshes; i++) {
		const orvoi_obj_mesh *rec = &obj->meshes[i];
		orvo_mesh *mesh = rec->mesh;
		if (!orvoi_finalize_mesh(&ctx->result, &ctx->error, mesh)) return false;
		if (build_parts && rec->num_face_groups > 0 && rec->num_faces > 0) {
			mesh->face_group_parts.count = rec->num_face_groups;
			if (!orvoi_update_face_groups(&ctx->result, &ctx->error, mesh, true)) return false;
		}
	}
	return true;
}
