// Polygon-mesh geometry: positions, the polygon index list with its
// negative end markers, edges, and the per-corner, per-face and per-edge
// layers with their mapping modes and index arrays. Out-of-range indices
// are repaired as the load options say. Also the models of files of version
// 6000 to 6999, which carry their attribute's data themselves and are split
// into a node and a synthetic attribute element.

#include "orvo/fbx/content_reader.h"
#include "orvo/scene/props.h"
#include "orvo/scene/finalize.h"

namespace {

// Stands for "no entry" in index lists. It is also the largest uint32_t, so with value counts
// capped near 2^31 it fails every range check here and reaches orvoi_fix_index like any other bad
// index.
constexpr uint32_t no_index = 0xFFFFFFFFu;

// A tangent or bitangent layer, kept until the "Layer" records say which UV
// set it belongs to.
struct tangent_layer {
	// Kept by value. The arrays it points to are not held in the temporary buffer of these
	// records, so a copy into a UV set outlives them.
	orvo_vertex_vec3 attrib;
	// The layer's own number, matched against the "TypedIndex" of the "Layer" records. It need not
	// equal the position in the file.
	uint32_t typed_index;
};

// The text of a layer's "MappingInformationType" (interned; the empty text
// when it is missing or not a text). `is_string` tells whether the child
// held a string at all.
orvo_string mapping_mode(const orvoi_node *layer, bool *is_string = nullptr)
{
	// The data pointer is never null: callers compare it by address with the interned mode names
	// and also print it in warnings, where an absent mode then shows as an empty text.
	orvo_string mode = {orvoi_empty_char, 0};
	const orvoi_node *child = orvoi_find_child(layer->num_children, layer->children, orvoi_MappingInformationType);
	if (is_string) *is_string = child && orvoi_value_string(child, 0);
	if (child && !orvoi_value_text(child, 0, &mode)) mode = orvo_string{orvoi_empty_char, 0};
	return mode;
}

// Takes a list from the result buffer and records the error itself when that fails, so callers
// just return false on null. The entries are uninitialised and have to be written before use.
uint32_t *alloc_indices(orvoi_context *ctx, size_t count)
{
	uint32_t *list = orvoi_push<uint32_t>(&ctx->result, count);
	if (!list) orvoi_fail(ctx, nullptr);
	return list;
}

// Reads a per-corner attribute; `T` is its value type (reals per value =
// sizeof(T) / sizeof(double)).
template <typename Attribute>
bool read_vertex_element_t(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *node, Attribute *attrib,
                           const char *data_name, const char *index_name, const char *w_name)
{
	using T = typename Attribute::value_type;
	// Counts doubles, so `T` has to be made of doubles and nothing else: a two-component value
	// gives 2, a four-component one 4.
	constexpr size_t reals = sizeof(T) / sizeof(double);
	orvoi_value_array *data = orvoi_find_array(node->num_children, node->children, data_name, 'r');
	orvoi_value_array *index = orvoi_find_array(node->num_children, node->children, index_name, 'i');
	if (!data) {
		// A missing data array stops the load under strict parsing. Otherwise the attribute is
		// left as it was, and the caller sees success.
		if (ctx->opts.strict_parsing) {
			return orvoi_fail_mesh(ctx, mesh, "$Bad mesh layer", "%s: no \"%s\" array of reals", node->name, data_name);
		}
		return true;
	}
	// Data that cannot be split into values leaves the attribute absent:
	// the mesh reads without it.
	if (data->count % reals != 0) {
		return orvoi_drop_mesh_layer(ctx, mesh, node->name, "%s: %zu reals, not a multiple of %zu", data_name,
		                             data->count, reals);
	}
	size_t num_values = data->count / reals;
	// An empty array also leaves the attribute absent without a word here. For UV, colour, tangent
	// and bitangent layers, orvoi_read_mesh catches this later under strict parsing.
	if (num_values == 0) return true;
	// The cap keeps valid value numbers well below no_index, so a marked entry can't be mistaken
	// for a real one.
	if (num_values > 2147483646) {
		return orvoi_drop_mesh_layer(ctx, mesh, node->name, "%s: %zu values, more than indices can address", data_name,
		                             num_values);
	}

	const size_t num_indices = mesh->num_indices;
	// The attribute is built in a local and stored at the very end, so that an early return never
	// leaves the target half filled.
	orvo_vertex_attribute<T> result = {};
	result.present = true;
	// Points straight at the decoded reals, without a copy: three reals in a row are read as one
	// orvo_vec3. This is why the count had to divide evenly above.
	result.values.data = (T *)data->data;
	result.values.count = num_values;
	result.value_reals = reals;
	const uint32_t *index_data = index ? (const uint32_t *)index->data : nullptr;

	bool is_string = false;
	orvo_string mode = mapping_mode(node, &is_string);
	// Whatever the mode, the outcome is one value number per corner, so users of the attribute
	// need not know the mapping. The modes are interned, and comparing addresses is enough.
	if (mode.data == orvoi_ByPolygonVertex) {
		// The index array already runs per corner. orvoi_check_indices pads it when it is shorter
		// than the corner list and repairs entries that name no value.
		if (index) {
			if (!orvoi_check_indices(ctx, &result.indices, (uint32_t *)index->data, true, index->count, num_indices,
			                         num_values))
				return false;
		} else if (num_values >= num_indices) {
			// Without an index array, corner i takes value i. Enough values exist for all corners,
			// so the shared 0, 1, 2, ... list serves and needs no range check.
			result.indices = orvoi_consecutive_index_list(ctx, num_indices);
		} else {
			uint32_t *list = alloc_indices(ctx, num_indices);
			if (!list) return false;
			// Too few values for the corners: the same 0, 1, 2, ... list is written out so that
			// its tail can be repaired. With 6 corners and 4 values, corners 4 and 5 are out of
			// range, and clamping turns both into 3.
			for (size_t i = 0; i < num_indices; i++) list[i] = (uint32_t)i;
			if (!orvoi_check_indices(ctx, &result.indices, list, true, num_indices, num_indices, num_values))
				return false;
		}
	} else if (mode.data == orvoi_ByVertex || mode.data == orvoi_ByVertice) {
		// Two steps lead from a corner to its value: the corner names a vertex, and the vertex
		// selects an entry of the index array. Vertex indices 0, 1, 2, 2 with index array 5, 4, 3
		// give 5, 4, 3, 3. The end markers must already be decoded, as a negative entry would be
		// taken for a huge vertex number.
		if (index) {
			uint32_t *list = alloc_indices(ctx, num_indices);
			if (!list) return false;
			for (size_t i = 0; i < num_indices; i++) {
				uint32_t vertex = mesh->vertex_indices.data[i];
				// A vertex beyond the end of the index array has no entry to read. Its own number
				// is passed on as the bad index, and the load option decides what the corner gets.
				if (vertex < index->count) {
					list[i] = index_data[vertex];
				} else if (!orvoi_fix_index(ctx, &list[i], vertex, num_values)) {
					return false;
				}
			}
			// The entries copied from the index array have not been compared with the number of
			// values yet. Those marked invalid in the loop simply come out marked again.
			if (!orvoi_check_indices(ctx, &result.indices, list, true, num_indices, num_indices, num_values))
				return false;
		} else {
			// Shares the positions' indices unless a repair needs a copy.
			if (!orvoi_check_indices(ctx, &result.indices, mesh->vertex_indices.data, false, num_indices, num_indices,
			                         num_values))
				return false;
		}
		result.one_per_vertex = true;
	} else if (mode.data == orvoi_ByPolygon) {
		// Some lists labelled per polygon have one entry per corner. The length tells them apart,
		// and such a list is used as it is.
		if (index && index->count == num_indices) {
			if (!orvoi_check_indices(ctx, &result.indices, (uint32_t *)index->data, true, num_indices, num_indices,
			                         num_values))
				return false;
		} else if (index) {
			uint32_t *list = alloc_indices(ctx, num_indices);
			if (!list) return false;
			// Spreads one entry per face over the face's corners. Faces of 4 and 3 corners with
			// index array 1, 0 give 1, 1, 1, 1, 0, 0, 0. This needs mesh->faces, so the polygons
			// have to be processed before any layer is read.
			for (size_t f = 0; f < mesh->num_faces; f++) {
				// A face past the end of a short index array starts from no_index, which the next
				// line sends to the repair.
				uint32_t value = f < index->count ? index_data[f] : no_index;
				// Repairing before the spread settles a bad entry once for its face, instead of
				// once per corner with a warning each time.
				if (value >= num_values && !orvoi_fix_index(ctx, &value, value, num_values)) return false;
				orvo_face face = mesh->faces.data[f];
				for (uint32_t c = 0; c < face.num_indices; c++) list[face.first_index + c] = value;
			}
			result.indices.data = list;
			// No orvoi_check_indices call is needed here: each face's value was checked before it
			// was spread.
			result.indices.count = num_indices;
		} else if (num_values == num_indices) {
			result.indices = orvoi_consecutive_index_list(ctx, num_indices);
		} else {
			uint32_t *list = alloc_indices(ctx, num_indices);
			if (!list) return false;
			for (size_t f = 0; f < mesh->num_faces; f++) {
				orvo_face face = mesh->faces.data[f];
				// One value per face in face order, so every corner of face f gets f. Faces beyond
				// the last value are repaired by the check that follows.
				for (uint32_t c = 0; c < face.num_indices; c++) list[face.first_index + c] = (uint32_t)f;
			}
			if (!orvoi_check_indices(ctx, &result.indices, list, true, num_indices, num_indices, num_values))
				return false;
		}
	} else if (mode.data == orvoi_AllSame) {
		// Every corner uses value 0; further values in the array are not referenced. At least one
		// value exists, as empty data returned earlier.
		result.indices = orvoi_zero_index_list(ctx, num_indices);
		result.one_per_vertex = true;
	} else {
		*attrib = orvo_vertex_attribute<T>{};
		// The reset just above also cleared the number of reals per value. It is put back so that
		// the absent attribute still tells its width.
		attrib->value_reals = reals;
		return orvoi_warn_polygon_mapping(ctx, data_name, mode);
	}

	// The fourth components are optional and run parallel to the values, so they are usable only
	// when the counts match. A mismatch warns and keeps the attribute without them.
	if (ctx->opts.keep_vertex_w && w_name) {
		if (orvoi_value_array *w = orvoi_find_array(node->num_children, node->children, w_name, 'r')) {
			if (w->count == num_values) {
				result.w_values.data = (double *)w->data;
				result.w_values.count = w->count;
			} else if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_W_ARRAY_SIZE, UINT32_MAX, "Bad W array size %s=%zu, %s=%zu",
			                        w_name, (size_t)w->count, data_name, num_values)) {
				return false;
			}
		}
	}

	*attrib = result;
	return true;
}

// A per-face or per-edge list read with padding of short arrays; the
// target stays empty when the array is missing.
template <typename List>
bool read_truncated_list(orvoi_context *ctx, orvoi_node *node, const char *name, char type, size_t count,
                         List *target)
{
	using T = typename List::value_type;
	void *data = nullptr;
	size_t got = 0;
	if (!orvoi_read_truncated_array(ctx, &data, &got, node->num_children, node->children, name, type, count))
		return false;
	if (data) {
		target->data = (T *)data;
		target->count = got;
	}
	return true;
}

bool starts_with(const char *name, size_t length, const char *prefix, size_t prefix_len)
{
	// The length is tested first, so that memcmp never reads past the end of a shorter name.
	return length >= prefix_len && memcmp(name, prefix, prefix_len) == 0;
}

// Layers of other "LayerElement" names are texture layers when named
// "LayerElementTexture" or "LayerElement<name>Textures". Their texture
// ids are consumed by the material subsystem; here only the name is
// validated.
bool read_texture_layer(orvoi_context *ctx, const orvoi_node *layer)
{
	const char *name = layer->name;
	size_t length = layer->name_len;
	// The name sits in [begin, end). "LayerElementBumpTextures" has 24 bytes: end becomes 16, and
	// bytes 12 to 15 spell "Bump".
	size_t begin = 12, end = 0; // "LayerElement" is 12 bytes, "Textures" 8
	if (name == orvoi_LayerElementTexture) {
		name = "Diffuse";
		begin = 0;
		// The plain texture layer has no name of its own and is treated as "Diffuse", all 7 bytes
		// of it.
		end = 7;
	} else if (length > 20 && memcmp(name + length - 8, "Textures", 8) == 0) {
		end = length - 8;
		// One underscore before the suffix is not part of the name.
		if (end > begin && name[end - 1] == '_') end--;
	} else {
		return true;
	}
	// Dropping the underscore can leave nothing: "LayerElement_Textures" has end 13, then 12,
	// which equals begin.
	if (end <= begin) return true;
	// Element names may hold any byte. A zero inside would cut the name short wherever it is used
	// as a C string, so the load fails instead.
	if (memchr(name + begin, '\0', end - begin)) {
		return orvoi_failf(ctx, "$Bad mesh layer", "texture layer name with a zero byte");
	}
	return true;
}

// Which uv set each tangent and bitangent layer belongs to is said by the
// "Layer" records: each names layer elements by type and typed index.
void combine_layers(orvo_mesh *mesh, const orvoi_node *node, tangent_layer *bitangents, size_t num_bitangents,
                    tangent_layer *tangents, size_t num_tangents)
{
	for (uint32_t i = 0; i < node->num_children; i++) {
		const orvoi_node *layer = &node->children[i];
		if (layer->name != orvoi_Layer) continue;
		// Found anew for every "Layer" record, so a tangent layer named in one record is never
		// joined with a UV set named in another.
		orvo_uv_set *uv_set = nullptr;
		tangent_layer *bitangent = nullptr, *tangent = nullptr;
		for (uint32_t j = 0; j < layer->num_children; j++) {
			const orvoi_node *element = &layer->children[j];
			if (element->name != orvoi_LayerElement) continue;
			const orvoi_node *typed = orvoi_find_child(element->num_children, element->children, orvoi_TypedIndex);
			const orvoi_node *type = orvoi_find_child(element->num_children, element->children, orvoi_Type);
			const orvoi_value *typed_value = typed ? orvoi_value_number(typed, 0) : nullptr;
			orvo_string type_text;
			// An entry without a numeric index or a type text names nothing and is passed over,
			// under strict parsing too.
			if (!typed_value || !type || !orvoi_value_text(type, 0, &type_text)) continue;
			uint32_t typed_index = (uint32_t)typed_value->integer;
			if (type_text.data == orvoi_LayerElementUV) {
				for (orvo_uv_set &set : mesh->uv_sets) {
					// Matched by the set's number, not by its position. When two sets share a
					// number, the first in the list wins.
					if (set.index == typed_index) {
						uv_set = &set;
						break;
					}
				}
			} else if (type_text.data == orvoi_LayerElementBinormal) {
				for (size_t k = 0; k < num_bitangents; k++) {
					if (bitangents[k].typed_index == typed_index) {
						bitangent = &bitangents[k];
						break;
					}
				}
			} else if (type_text.data == orvoi_LayerElementTangent) {
				for (size_t k = 0; k < num_tangents; k++) {
					if (tangents[k].typed_index == typed_index) {
						tangent = &tangents[k];
						break;
					}
				}
			}
		}
		// A tangent or bitangent layer reaches the mesh only through a UV set. If the record names
		// no known UV set, nothing is assigned.
		if (uv_set) {
			if (bitangent) uv_set->vertex_binormal = bitangent->attrib;
			if (tangent) uv_set->vertex_tangent = tangent->attrib;
		}
	}
}

// Stable insertion sort by `index`: the lists hold a handful of sets.
template <typename List> void sort_sets_by_index(List sets)
{
	using T = typename List::value_type;
	// Moves larger items up until the gap is where `item` belongs. The strict comparison keeps
	// sets of equal index in file order: 2, 0, 2 becomes 0, 2, 2 with the first 2 still ahead of
	// the other.
	for (size_t i = 1; i < sets.count; i++) {
		T item = sets.data[i];
		size_t j = i;
		for (; j > 0 && sets.data[j - 1].index > item.index; j--) sets.data[j] = sets.data[j - 1];
		sets.data[j] = item;
	}
}

uint32_t layer_index(const orvoi_node *layer)
{
	// A layer without a number counts as layer 0, so it can still be matched by a "TypedIndex" of
	// 0.
	const orvoi_value *value = orvoi_value_number(layer, 0);
	return value ? (uint32_t)value->integer : 0;
}

orvo_string layer_name(const orvoi_node *layer)
{
	// As with the mapping mode, a missing name gives an empty text with a valid pointer.
	orvo_string name = {orvoi_empty_char, 0};
	const orvoi_node *child = orvoi_find_child(layer->num_children, layer->children, orvoi_Name);
	if (!child || !orvoi_value_text(child, 0, &name)) name = orvo_string{orvoi_empty_char, 0};
	return name;
}

// Edges name corners: `b` is the corner after `a` in its polygon, wrapping
// from a polygon's last corner (negative entry) to its first.
bool read_edges(orvoi_context *ctx, orvo_mesh *mesh, const orvoi_value_array *edges, const uint32_t *indices)
{
	// `indices` must still carry the negative end markers, since they are all that tells where a
	// polygon ends. Hence this runs before orvoi_process_indices, which removes them.
	const size_t num_indices = mesh->num_indices;
	// Sized for all entries; skipped ones leave unused room at the end.
	orvo_edge *list = orvoi_push<orvo_edge>(&ctx->result, edges->count);
	if (!list) return orvoi_fail(ctx, nullptr);
	const int32_t *entries = (const int32_t *)edges->data;
	size_t count = 0;
	for (size_t i = 0; i < edges->count; i++) {
		// The unsigned view folds two tests into one: a negative entry becomes a huge number and
		// fails the comparison with the corner count.
		uint32_t e = (uint32_t)entries[i];
		if (e >= num_indices) {
			if (ctx->opts.strict_parsing) {
				return orvoi_fail_mesh(ctx, mesh, "$Bad mesh edges", "Edges: entry %zu names corner %u of %zu", i, e,
				                       num_indices);
			}
			continue;
		}
		// The next corner exists, because the caller has made sure that the list ends with a
		// marked corner, and a marked corner takes the branch below.
		uint32_t b = e + 1;
		if ((int32_t)indices[e] < 0) {
			// Walks back to the polygon's first corner, stopping at the list start or after the
			// previous marker. In 0, 1, 2, -4, 2, 1, -1 the edge at corner 6 goes back to corner
			// 4, and the edge at corner 3 goes back to 0. A polygon of one corner yields an edge
			// from the corner to itself.
			b = e;
			while (b > 0 && (int32_t)indices[b - 1] >= 0) b--;
		}
		list[count].a = e;
		list[count].b = b;
		count++;
	}
	mesh->edges.data = list;
	mesh->edges.count = count;
	// The number of edges kept, not the number in the file. The per-edge layers are read to this
	// length, so edges must come before layers.
	mesh->num_edges = count;
	return true;
}

bool read_face_material_all_same(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *layer)
{
	orvoi_value_array *materials = orvoi_find_array(layer->num_children, layer->children, orvoi_Materials, 'i');
	// There is no value to repeat. Outside strict parsing the layer is dropped, and
	// orvoi_read_mesh later gives the faces material 0.
	if (!materials || materials->count == 0) {
		return orvoi_drop_mesh_layer(ctx, mesh, layer->name, "mapping \"AllSame\" without \"Materials\"");
	}
	uint32_t material = ((const uint32_t *)materials->data)[0];
	// Material 0 for all faces is served by the shared zero list. Any other number needs a list of
	// its own, one entry per face.
	if (material == 0) {
		mesh->face_material = orvoi_zero_index_list(ctx, mesh->num_faces);
		return true;
	}
	uint32_t *list = alloc_indices(ctx, mesh->num_faces);
	if (!list) return false;
	for (size_t i = 0; i < mesh->num_faces; i++) list[i] = material;
	mesh->face_material.data = list;
	mesh->face_material.count = mesh->num_faces;
	return true;
}

// The layers `skip_vertex_attributes` leaves out; their arrays were not
// decoded.
bool is_vertex_attribute_layer(const char *name)
{
	// Names are interned, so addresses are compared. Crease layers are not in this set: they are
	// read even when vertex attributes are skipped.
	return name == orvoi_LayerElementNormal || name == orvoi_LayerElementBinormal ||
	       name == orvoi_LayerElementTangent || name == orvoi_LayerElementUV || name == orvoi_LayerElementColor;
}

// Reads one child of the geometry node by its layer kind.
bool read_layer(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *layer, size_t *num_uv, size_t *num_color,
                tangent_layer *bitangents, size_t *num_bitangents, tangent_layer *tangents, size_t *num_tangents)
{
	// The UV, colour, tangent and bitangent targets are slots in arrays that orvoi_read_mesh sized
	// by counting the same children under the same option. The counters pick the next free slot.
	// If a kind were counted differently there, the slots would run over.
	const char *name = layer->name;
	if (ctx->opts.skip_vertex_attributes && is_vertex_attribute_layer(name)) return true;
	if (name == orvoi_LayerElementNormal) {
		// The first normal layer that yields values wins. One that was dropped leaves the
		// attribute absent, so a later layer still gets its turn.
		if (mesh->vertex_normal.present) return true;
		return orvoi_read_vertex_element(ctx, mesh, layer, &mesh->vertex_normal, orvoi_Normals, orvoi_NormalsIndex,
		                                 orvoi_NormalsW, 3);
	}
	if (name == orvoi_LayerElementBinormal) {
		// The slot is used up before the data is read. A layer without values therefore stays
		// visible as an absent attribute, which the strict check in orvoi_read_mesh looks for.
		tangent_layer *record = &bitangents[(*num_bitangents)++];
		record->typed_index = layer_index(layer);
		return orvoi_read_vertex_element(ctx, mesh, layer, &record->attrib, orvoi_Binormals, orvoi_BinormalsIndex,
		                                 orvoi_BinormalsW, 3);
	}
	if (name == orvoi_LayerElementTangent) {
		tangent_layer *record = &tangents[(*num_tangents)++];
		record->typed_index = layer_index(layer);
		return orvoi_read_vertex_element(ctx, mesh, layer, &record->attrib, orvoi_Tangents, orvoi_TangentsIndex,
		                                 orvoi_TangentsW, 3);
	}
	if (name == orvoi_LayerElementUV) {
		orvo_uv_set *set = &mesh->uv_sets.data[(*num_uv)++];
		// Number and name are set even if the values turn out to be missing, so that "Layer"
		// records and error texts can still refer to the set.
		set->index = layer_index(layer);
		set->name = layer_name(layer);
		return orvoi_read_vertex_element(ctx, mesh, layer, &set->vertex_uv, orvoi_UV, orvoi_UVIndex, nullptr, 2);
	}
	if (name == orvoi_LayerElementColor) {
		orvo_color_set *set = &mesh->color_sets.data[(*num_color)++];
		set->index = layer_index(layer);
		set->name = layer_name(layer);
		return orvoi_read_vertex_element(ctx, mesh, layer, &set->vertex_color, orvoi_Colors, orvoi_ColorIndex, nullptr,
		                                 4);
	}
	if (name == orvoi_LayerElementVertexCrease) {
		return orvoi_read_vertex_element(ctx, mesh, layer, &mesh->vertex_crease, orvoi_VertexCrease,
		                                 orvoi_VertexCreaseIndex, nullptr, 1);
	}
	if (name == orvoi_LayerElementEdgeCrease) {
		orvo_string mode = mapping_mode(layer);
		// A crease has a meaning on edges alone, so any other mode is warned about and the layer
		// is ignored.
		if (mode.data != orvoi_ByEdge) return orvoi_warn_polygon_mapping(ctx, orvoi_EdgeCrease, mode);
		// The first filled list wins; this holds for the per-edge and per-face lists below too.
		if (mesh->edge_crease.count > 0) return true;
		return read_truncated_list(ctx, layer, orvoi_EdgeCrease, 'r', mesh->num_edges, &mesh->edge_crease);
	}
	if (name == orvoi_LayerElementSmoothing) {
		// Smoothing comes either per edge or per face, and each has its own list on the mesh. A
		// file may carry both.
		orvo_string mode = mapping_mode(layer);
		if (mode.data == orvoi_ByEdge) {
			if (mesh->edge_smoothing.count > 0) return true;
			return read_truncated_list(ctx, layer, orvoi_Smoothing, 'b', mesh->num_edges, &mesh->edge_smoothing);
		}
		if (mode.data == orvoi_ByPolygon) {
			if (mesh->face_smoothing.count > 0) return true;
			return read_truncated_list(ctx, layer, orvoi_Smoothing, 'b', mesh->num_faces, &mesh->face_smoothing);
		}
		return orvoi_warn_polygon_mapping(ctx, orvoi_Smoothing, mode);
	}
	if (name == orvoi_LayerElementVisibility) {
		orvo_string mode = mapping_mode(layer);
		if (mode.data != orvoi_ByEdge) return orvoi_warn_polygon_mapping(ctx, orvoi_Visibility, mode);
		if (mesh->edge_visibility.count > 0) return true;
		return read_truncated_list(ctx, layer, orvoi_Visibility, 'b', mesh->num_edges, &mesh->edge_visibility);
	}
	if (name == orvoi_LayerElementMaterial) {
		// Per-face numbers are read as they are, while a single number for the whole mesh is
		// expanded so that users see one entry per face either way.
		orvo_string mode = mapping_mode(layer);
		if (mode.data == orvoi_ByPolygon) {
			if (mesh->face_material.count > 0) return true;
			return read_truncated_list(ctx, layer, orvoi_Materials, 'i', mesh->num_faces, &mesh->face_material);
		}
		if (mode.data == orvoi_AllSame) {
			if (mesh->face_material.count > 0) return true;
			return read_face_material_all_same(ctx, mesh, layer);
		}
		return orvoi_warn_polygon_mapping(ctx, orvoi_Materials, mode);
	}
	if (name == orvoi_LayerElementPolygonGroup || name == orvoi_LayerElementHole) {
		bool is_string = false;
		orvo_string mode = mapping_mode(layer, &is_string);
		// No text at all for the mode counts as missing data, which fails under strict parsing. A
		// readable mode other than per polygon is passed over silently on the next line.
		if (!is_string) return orvoi_drop_mesh_layer(ctx, mesh, name, "no mapping mode");
		if (mode.data != orvoi_ByPolygon) return true;
		if (name == orvoi_LayerElementHole) {
			if (mesh->face_hole.count > 0) return true;
			return read_truncated_list(ctx, layer, orvoi_Hole, 'b', mesh->num_faces, &mesh->face_hole);
		}
		if (mesh->face_group.count > 0) return true;
		return read_truncated_list(ctx, layer, orvoi_PolygonGroup, 'i', mesh->num_faces, &mesh->face_group);
	}
	// Comes last, because the prefix also fits the names handled above.
	if (starts_with(name, layer->name_len, "LayerElement", 12)) return read_texture_layer(ctx, layer);
	return true;
}

// The node property names: the properties that stay with a model of a file
// below version 7000 when its attribute is split off.
constexpr const char *node_prop_names[] = {
	"AxisLen",
	"DefaultAttributeIndex",
	"Freeze",
	"GeometricRotation",
	"GeometricScaling",
	"GeometricTranslation",
	"InheritType",
	"LODBox",
	"Lcl Rotation",
	"Lcl Scaling",
	"Lcl Translation",
	"LookAtProperty",
	"MaxDampRangeX",
	"MaxDampRangeY",
	"MaxDampRangeZ",
	"MaxDampStrengthX",
	"MaxDampStrengthY",
	"MaxDampStrengthZ",
	"MinDampRangeX",
	"MinDampRangeY",
	"MinDampRangeZ",
	"MinDampStrengthX",
	"MinDampStrengthY",
	"MinDampStrengthZ",
	"NegativePercentShapeSupport",
	"PostRotation",
	"PreRotation",
	"PreferedAngleX",
	"PreferedAngleY",
	"PreferedAngleZ",
	"QuaternionInterpolate",
	"RotationActive",
	"RotationMax",
	"RotationMaxX",
	"RotationMaxY",
	"RotationMaxZ",
	"RotationMin",
	"RotationMinX",
	"RotationMinY",
	"RotationMinZ",
	"RotationOffset",
	"RotationOrder",
	"RotationPivot",
	"RotationSpaceForLimitOnly",
	"RotationStiffnessX",
	"RotationStiffnessY",
	"RotationStiffnessZ",
	"ScalingActive",
	"ScalingMax",
	"ScalingMaxX",
	"ScalingMaxY",
	"ScalingMaxZ",
	"ScalingMin",
	"ScalingMinX",
	"ScalingMinY",
	"ScalingMinZ",
	"ScalingOffset",
	"ScalingPivot",
	"Show",
	"TranslationActive",
	"TranslationMax",
	"TranslationMaxX",
	"TranslationMaxY",
	"TranslationMaxZ",
	"TranslationMin",
	"TranslationMinX",
	"TranslationMinY",
	"TranslationMinZ",
	"UpVectorProperty",
	"Visibility Inheritance",
	"Visibility",
	"notes",
};
// The same count is given to the map as its initial size in orvoi_init_node_prop_names, so a
// change to the table has to be made in three places.
static_assert(sizeof(node_prop_names) / sizeof(node_prop_names[0]) == 72);

// Attribute kinds a model of a file below version 7000 may carry, by
// sub-type, and the children its data needs.
struct synthetic_attribute_kind {
	// Compared by address with the model's interned sub-type, so entries must be the shared
	// interned constants, not new literals of the same text.
	const char *sub_type;
	orvo_element_type type;
	// Bytes to reserve for the element. It must be the size of the struct that belongs to `type`,
	// since orvoi_read_element gets nothing else to go by.
	size_t size;
	const char *required[2]; // children that must exist, null = none
};

// Several sub-types may share one element type, as the three bone kinds do. Where the difference
// matters, the sub-type itself is passed on to the reader.
constexpr synthetic_attribute_kind synthetic_attribute_kinds[] = {
	{orvoi_Mesh, ORVO_ELEMENT_MESH, sizeof(orvo_mesh), {nullptr, nullptr}},
	{orvoi_Light, ORVO_ELEMENT_LIGHT, sizeof(orvo_light), {nullptr, nullptr}},
	{orvoi_Camera, ORVO_ELEMENT_CAMERA, sizeof(orvo_camera), {nullptr, nullptr}},
	{orvoi_Limb, ORVO_ELEMENT_BONE, sizeof(orvo_bone), {nullptr, nullptr}},
	{orvoi_LimbNode, ORVO_ELEMENT_BONE, sizeof(orvo_bone), {nullptr, nullptr}},
	{orvoi_Root, ORVO_ELEMENT_BONE, sizeof(orvo_bone), {nullptr, nullptr}},
	{orvoi_Marker, ORVO_ELEMENT_EMPTY, sizeof(orvo_empty), {nullptr, nullptr}},
	{orvoi_Null, ORVO_ELEMENT_EMPTY, sizeof(orvo_empty), {nullptr, nullptr}},
	{orvoi_NurbsCurve, ORVO_ELEMENT_NURBS_CURVE, sizeof(orvo_nurbs_curve), {orvoi_KnotVector, nullptr}},
	{orvoi_NurbsSurface, ORVO_ELEMENT_NURBS_SURFACE, sizeof(orvo_nurbs_surface), {orvoi_KnotVectorU, orvoi_KnotVectorV}},
	{orvoi_Line, ORVO_ELEMENT_LINE_CURVE, sizeof(orvo_line_curve), {orvoi_Points, orvoi_PointsIndex}},
	{orvoi_TrimNurbsSurface, ORVO_ELEMENT_NURBS_TRIM_SURFACE, sizeof(orvo_nurbs_trim_surface), {orvoi_Layer, nullptr}},
	{orvoi_Boundary, ORVO_ELEMENT_NURBS_TRIM_BOUNDARY, sizeof(orvo_nurbs_trim_boundary), {nullptr, nullptr}},
	{orvoi_CameraStereo, ORVO_ELEMENT_STEREO_CAMERA, sizeof(orvo_stereo_camera), {nullptr, nullptr}},
	{orvoi_CameraSwitcher, ORVO_ELEMENT_CAMERA_SWITCHER, sizeof(orvo_camera_switcher), {nullptr, nullptr}},
	{orvoi_FKEffector, ORVO_ELEMENT_MARKER, sizeof(orvo_marker), {nullptr, nullptr}},
	{orvoi_IKEffector, ORVO_ELEMENT_MARKER, sizeof(orvo_marker), {nullptr, nullptr}},
	{orvoi_LodGroup, ORVO_ELEMENT_LOD_GROUP, sizeof(orvo_lod_group), {nullptr, nullptr}},
};

// A set entry: the address of an interned property name is both key and content.
struct node_prop_entry {
	uintptr_t name;
};

// Moves the properties that belong to the attribute out of the model's
// list: node property names and user-defined properties stay.
bool split_model_props(orvoi_context *ctx, orvo_props *model, orvo_props *attrib)
{
	*attrib = *model;
	size_t count = model->props.count;
	if (count == 0) return true;
	// Room for the case that every property moves.
	orvo_prop *moved = orvoi_push<orvo_prop>(&ctx->result, count);
	if (!moved) return orvoi_fail(ctx, nullptr);
	orvo_prop *props = model->props.data;
	size_t num_kept = 0, num_moved = 0;
	// Kept properties are packed towards the front of the same array. num_kept never exceeds i, so
	// no unread entry is overwritten. Both halves keep the order of the original list: with a, b,
	// c, d where b and c stay, the model holds b, c and the attribute a, d.
	for (size_t i = 0; i < count; i++) {
		bool stays = (props[i].flags & ORVO_PROP_FLAG_USER_DEFINED) != 0 || orvoi_is_node_prop_name(ctx, props[i].name.data);
		if (stays) props[num_kept++] = props[i];
		else moved[num_moved++] = props[i];
	}
	model->props.count = num_kept;
	attrib->props.data = moved;
	attrib->props.count = num_moved;
	return true;
}

// Under strict parsing every UV, colour, tangent and bitangent layer must
// yield its attribute.
bool fail_empty_layer(orvoi_context *ctx, const orvo_mesh *mesh, const char *layer, uint32_t index)
{
	// Always false. The layer is named by kind and number, as its name text may be empty.
	return orvoi_fail_mesh(ctx, mesh, "$Bad mesh layer", "%s %u: no values", layer, index);
}

// Room for a reason in a detail text that also names the mesh.
constexpr size_t reason_size = 176;

} // namespace

bool orvoi_fail_mesh(orvoi_context *ctx, const orvo_mesh *mesh, const char *message, const char *fmt, ...)
{
	// With an error already recorded, no new detail is formatted, so the text that describes the
	// first cause is not replaced from here.
	if (ctx->error.message.data) return orvoi_fail(ctx, message);
	char reason[reason_size];
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(reason, sizeof(reason), fmt, args);
	va_end(args);
	const orvo_string &name = mesh->element.name;
	// Geometry often has no name; the element id then identifies it.
	if (name.length > 0) return orvoi_failf(ctx, message, "%s in geometry \"%s\"", reason, name.data);
	return orvoi_failf(ctx, message, "%s in geometry %u", reason, mesh->element.element_id);
}

// The common way out for a damaged layer. Strict parsing turns it into a failure; otherwise it
// becomes a warning and the result lets reading go on. Callers return this result directly, having
// left the layer's target untouched.
bool orvoi_drop_mesh_layer(orvoi_context *ctx, const orvo_mesh *mesh, const char *layer, const char *fmt, ...)
{
	char reason[reason_size];
	va_list args;
	va_start(args, fmt);
	orvoi_vformat(reason, sizeof(reason), fmt, args);
	va_end(args);
	if (ctx->opts.strict_parsing) return orvoi_fail_mesh(ctx, mesh, "$Bad mesh layer", "%s: %s", layer, reason);
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_GEOMETRY_DATA_MISSING, UINT32_MAX,
	                   "Missing geometry data: %s dropped, %s", layer, reason);
}

bool orvoi_warn_polygon_mapping(orvoi_context *ctx, const char *array_name, orvo_string mode)
{
	// Ends in a warning even under strict parsing. A missing mode is shown as an empty text.
	return orvoi_warnf(&ctx->warnings, ORVO_WARN_MAPPING_MODE_BAD, UINT32_MAX,
	                   "Ignoring geometry '%s' with bad mapping mode '%s'", array_name, mode.data);
}

bool orvoi_fix_index(orvoi_context *ctx, uint32_t *index, uint32_t bad_index, size_t num_values)
{
	// Decides the fate of one index that is out of range; the caller has done the range test. The
	// bad value comes in by copy, so `index` may point at the very entry it was read from.
	switch (ctx->opts.index_error_handling) {
	case ORVO_INDEX_ERROR_HANDLING_CLAMP_TO_LAST:
		// Clamping needs a last value whose number fits 32 bits. With no values there is nothing
		// to point at, so even this lenient option fails.
		if (num_values == 0 || num_values > UINT32_MAX) {
			return orvoi_failf(ctx, "$Index out of range", "%u, with %s values to clamp it to", bad_index,
			                   num_values == 0 ? "no" : "too many");
		}
		*index = (uint32_t)(num_values - 1);
		// With 4 values, an index of 9 becomes 3. The warning does not name the index.
		return orvoi_warnf(&ctx->warnings, ORVO_WARN_INDEX_CLAMPED, UINT32_MAX, "Clamped index");
	case ORVO_INDEX_ERROR_HANDLING_MARK_INVALID:
		*index = no_index;
		// Users of the list have to test for the marker before using an entry. No warning is
		// given.
		return true;
	case ORVO_INDEX_ERROR_HANDLING_ABORT_LOADING: {
		// Has to be read before orvoi_fail, which records a message and would make the test
		// useless. The detail is added for the first error alone.
		bool first_reason = ctx->error.message.data == nullptr;
		orvoi_fail(ctx, "$Bad index");
		if (first_reason) {
			orvoi_format_error_detail(&ctx->error, "%u (max %u)", bad_index,
			                          (uint32_t)(num_values > 0 ? num_values - 1 : 0));
		}
		return false;
	}
	case ORVO_INDEX_ERROR_HANDLING_KEEP_UNCHECKED:
	default:
		*index = bad_index;
		// The index stays out of range, so code that follows it must do its own bounds check. A
		// list padded with no_index keeps that value here.
		return true;
	}
}

bool orvoi_check_indices(orvoi_context *ctx, orvo_list<uint32_t> *out, uint32_t *indices, bool may_modify,
                         size_t num_indices, size_t wanted, size_t num_values)
{
	// `out` ends up with exactly `wanted` entries, either in the caller's memory or in a new list.
	// `may_modify` says whether the given memory may be written; pass false for a list that others
	// share.
	uint32_t *list = indices;
	size_t count = num_indices;
	// A short list is extended with no_index and then repaired with the rest. With 4 entries, 6
	// wanted and 3 values, clamping makes the last two 2.
	if (count < wanted) {
		uint32_t *copy = alloc_indices(ctx, wanted);
		if (!copy) return false;
		if (count > 0) memcpy(copy, indices, count * sizeof(uint32_t));
		for (size_t i = count; i < wanted; i++) copy[i] = no_index;
		list = copy;
		count = wanted;
		may_modify = true;
	}
	for (size_t i = 0; i < count; i++) {
		if (list[i] < num_values) continue;
		// Copy on the first bad entry: a shared list that is entirely in range is returned as it
		// is and costs no memory. After the copy, later repairs write to it directly.
		if (!may_modify) {
			uint32_t *copy = alloc_indices(ctx, count);
			if (!copy) return false;
			memcpy(copy, list, count * sizeof(uint32_t));
			list = copy;
			may_modify = true;
		}
		if (!orvoi_fix_index(ctx, &list[i], list[i], num_values)) return false;
	}
	out->data = list;
	// A longer list is cut to the wanted length, though its surplus entries have been through the
	// check as well.
	out->count = wanted;
	return true;
}

bool orvoi_read_vertex_element(orvoi_context *ctx, orvo_mesh *mesh, orvoi_node *node, void *attrib,
                               const char *data_name, const char *index_name, const char *w_name, size_t reals)
{
	// `attrib` loses its type on the way in, so `reals` is the sole word on what it points to.
	// Passing 3 with a two-component attribute would write the wrong struct.
	switch (reals) {
	case 1:
		return read_vertex_element_t(ctx, mesh, node, (orvo_vertex_real *)attrib, data_name, index_name, w_name);
	case 2:
		return read_vertex_element_t(ctx, mesh, node, (orvo_vertex_vec2 *)attrib, data_name, index_name, w_name);
	case 3:
		return read_vertex_element_t(ctx, mesh, node, (orvo_vertex_vec3 *)attrib, data_name, index_name, w_name);
	case 4:
		return read_vertex_element_t(ctx, mesh, node, (orvo_vertex_vec4 *)attrib, data_name, index_name, w_name);
	default:
		orvoi_assert(0 && "Bad reals per value");
		return false;
	}
}

bool orvoi_process_indices(orvoi_context *ctx, orvo_mesh *mesh, uint32_t *indices, size_t num_indices)
{
	// Corner numbers are stored in 32 bits, and this limit also keeps the largest of them below
	// no_index.
	if (num_indices > UINT32_MAX) {
		return orvoi_fail_mesh(ctx, mesh, "$Bad polygon indices", "%zu corners, more than 2^32 - 1", num_indices);
	}
	bool done = false;
	if (!orvoi_process_indices_in_ranges(ctx, mesh, indices, num_indices, &done)) return false;
	// The work was done in ranges. Everything below is skipped then, so that path has to fill the
	// same fields of the mesh.
	if (done) return true;
	size_t num_faces = 0;
	for (size_t i = 0; i < num_indices; i++) {
		// A polygon has one marked corner, its last, so the markers count the faces. The face list
		// can then be allocated once at its exact size.
		if ((int32_t)indices[i] < 0) num_faces++;
	}
	orvo_face *faces = orvoi_push<orvo_face>(&ctx->result, num_faces);
	if (!faces) return orvoi_fail(ctx, nullptr);

	const size_t num_vertices = mesh->num_vertices;
	size_t face = 0, first = 0;
	// Decodes the list in place and cuts it into faces in one pass. For 0, 1, 2, -4, 2, 1, -1 the
	// faces are {0, 4} and {4, 3}, the markers become 3 and 0, and there are 3 triangles with at
	// most 2 in a face.
	for (size_t p = 0; p < num_indices; p++) {
		uint32_t index = indices[p];
		bool last = (int32_t)index < 0;
		if (last) {
			// The bitwise complement recovers the vertex number, and unlike a plain minus it can
			// mark vertex 0: -1 gives 0 and -4 gives 3.
			index = ~index;
			indices[p] = index;
		}
		// Positions are not covered by the index error option: a corner without a vertex fails the
		// load.
		if (index >= num_vertices) {
			return orvoi_fail_mesh(ctx, mesh, "$Bad polygon indices",
			                       "PolygonVertexIndex: entry %zu names vertex %u of %zu", p, index, num_vertices);
		}
		if (!last) continue;

		uint32_t corners = (uint32_t)(p - first + 1);
		faces[face].first_index = (uint32_t)first;
		faces[face].num_indices = corners;
		face++;
		first = p + 1;
		// A polygon of n corners splits into n - 2 triangles. Shorter ones are counted apart,
		// which also keeps the subtraction from wrapping around.
		if (corners >= 3) {
			mesh->num_triangles += corners - 2;
			// The largest count in a single face, from which a buffer for triangulating one face
			// can be sized.
			if (corners - 2 > mesh->max_face_triangles) mesh->max_face_triangles = corners - 2;
		} else if (corners == 2) {
			mesh->num_line_faces++;
		} else {
			mesh->num_point_faces++;
		}
	}
	mesh->faces.data = faces;
	mesh->faces.count = num_faces;
	mesh->num_faces = num_faces;

	uint32_t *first_index = alloc_indices(ctx, num_vertices);
	if (!first_index) return false;
	// Vertices that no corner uses keep no_index.
	for (size_t v = 0; v < num_vertices; v++) first_index[v] = no_index;
	for (size_t p = 0; p < num_indices; p++) {
		uint32_t &entry = first_index[indices[p]];
		// Corners are visited in ascending order and a slot is written once, so it holds the first
		// corner at that vertex. In the list 0, 1, 2, 3, 2, 1, 0, vertex 2 gets corner 2, not 4.
		if (entry == no_index) entry = (uint32_t)p;
	}
	mesh->vertex_first_index.data = first_index;
	mesh->vertex_first_index.count = num_vertices;

	// Running maxima over all meshes for the shared zero and 0, 1, 2, ... lists, which per-face
	// data may use at this length.
	if (num_faces > ctx->build.max_zero_indices) ctx->build.max_zero_indices = num_faces;
	if (num_faces > ctx->build.max_consecutive_indices) ctx->build.max_consecutive_indices = num_faces;
	return true;
}

bool orvoi_read_mesh_polygons(orvoi_context *ctx, orvo_mesh *mesh, orvoi_value_array *vertices,
                              orvoi_value_array *index_array, orvoi_value_array *edges)
{
	// Shared by the readers of both file generations. It sets the counts and lists of the mesh,
	// then reads edges and then faces, in that order. `index_array` and `edges` may be null.
	if (vertices->count % 3 != 0) {
		return orvoi_fail_mesh(ctx, mesh, "$Bad mesh positions", "Vertices: %zu reals, not a multiple of 3",
		                       vertices->count);
	}

	const size_t num_vertices = vertices->count / 3;
	const size_t num_indices = index_array ? index_array->count : 0;
	uint32_t *indices = index_array ? (uint32_t *)index_array->data : nullptr;
	if (ctx->opts.keep_document_tree && num_indices > 0) {
		// The retained tree keeps the file's list; the mesh gets a copy that
		// the steps below may rewrite.
		uint32_t *copy = alloc_indices(ctx, num_indices);
		if (!copy) return false;
		memcpy(copy, indices, num_indices * sizeof(uint32_t));
		indices = copy;
	}
	// Gives an empty mesh a valid pointer in place of null.
	if (num_indices == 0) indices = (uint32_t *)(void *)orvoi_zero_size_buffer;

	mesh->num_vertices = num_vertices;
	mesh->num_indices = num_indices;
	mesh->vertices.data = (orvo_vec3 *)vertices->data;
	mesh->vertices.count = num_vertices;
	mesh->vertex_indices.data = indices;
	mesh->vertex_indices.count = num_indices;
	mesh->vertex_position.present = true;
	mesh->vertex_position.values = mesh->vertices;
	// Shares the memory of vertex_indices. Both are set while the end markers are still in the
	// list, and orvoi_process_indices then decodes it in place for both.
	mesh->vertex_position.indices = mesh->vertex_indices;
	mesh->vertex_position.one_per_vertex = true;

	// An unclosed last polygon is closed by marking its last corner.
	if (num_indices > 0 && (int32_t)indices[num_indices - 1] >= 0) {
		if (ctx->opts.strict_parsing) {
			return orvoi_fail_mesh(ctx, mesh, "$Bad polygon indices", "PolygonVertexIndex: last polygon not closed");
		}
		// Complementing turns a last corner of 2 into -3, which decodes to 2 again. It is done
		// before the edges are read: an edge at an unmarked last corner would name a corner past
		// the end.
		indices[num_indices - 1] = ~indices[num_indices - 1];
	}

	if (edges && !read_edges(ctx, mesh, edges, indices)) return false;
	return orvoi_process_indices(ctx, mesh, indices, num_indices);
}

bool orvoi_read_mesh(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info)
{
	orvo_mesh *mesh = orvoi_push_element<orvo_mesh>(ctx, info, ORVO_ELEMENT_MESH);
	if (!mesh) return false;
	orvoi_patch_mesh_reals(mesh);

	orvoi_node *vertices_node = orvoi_find_child(node->num_children, node->children, orvoi_Vertices);
	orvoi_node *index_node = orvoi_find_child(node->num_children, node->children, orvoi_PolygonVertexIndex);
	// The element exists already, so connections to the mesh still resolve when its geometry is
	// absent or skipped.
	if (!vertices_node || ctx->opts.skip_geometry) return true;

	orvoi_value_array *vertices = orvoi_get_array(vertices_node, 'r');
	if (!vertices) return orvoi_fail_mesh(ctx, mesh, "$Bad mesh positions", "Vertices: not an array of reals");
	// Without an index node the mesh has positions but no corners and no faces; a node that holds
	// no integers is an error.
	orvoi_value_array *index_array = nullptr;
	if (index_node) {
		index_array = orvoi_get_array(index_node, 'i');
		if (!index_array) {
			return orvoi_fail_mesh(ctx, mesh, "$Bad polygon indices", "PolygonVertexIndex: not an array of integers");
		}
	}
	orvoi_value_array *edges = orvoi_find_array(node->num_children, node->children, orvoi_Edges, 'i');
	if (!orvoi_read_mesh_polygons(ctx, mesh, vertices, index_array, edges)) return false;

	size_t num_uv = 0, num_color = 0, num_bitangents = 0, num_tangents = 0;
	// Counts first, since the set lists are allocated once. With vertex attributes skipped all
	// counts stay 0, which matches read_layer passing those layers over.
	for (uint32_t i = 0; i < node->num_children && !ctx->opts.skip_vertex_attributes; i++) {
		const char *name = node->children[i].name;
		if (name == orvoi_LayerElementUV) num_uv++;
		else if (name == orvoi_LayerElementColor) num_color++;
		else if (name == orvoi_LayerElementBinormal) num_bitangents++;
		else if (name == orvoi_LayerElementTangent) num_tangents++;
	}
	// Zeroed memory makes every attribute start as absent, and the strict check below relies on
	// that.
	mesh->uv_sets.data = orvoi_push_zero<orvo_uv_set>(&ctx->result, num_uv);
	mesh->color_sets.data = orvoi_push_zero<orvo_color_set>(&ctx->result, num_color);
	orvoi_buf *tmp = &ctx->fbx.content.tmp_layers;
	tmp->ator = &ctx->ator_tmp;
	size_t num_layers = num_bitangents + num_tangents;
	// One block for both kinds, bitangents first, so that it can be given back with a single pop.
	tangent_layer *layers = orvoi_push_zero<tangent_layer>(tmp, num_layers);
	if (!mesh->uv_sets.data || !mesh->color_sets.data || !layers) return orvoi_fail(ctx, nullptr);
	mesh->uv_sets.count = num_uv;
	mesh->color_sets.count = num_color;
	tangent_layer *bitangents = layers, *tangents = layers + num_bitangents;

	size_t read_uv = 0, read_color = 0, read_bitangents = 0, read_tangents = 0;
	for (uint32_t i = 0; i < node->num_children; i++) {
		if (!read_layer(ctx, mesh, &node->children[i], &read_uv, &read_color, bitangents, &read_bitangents, tangents,
		                &read_tangents))
			return false;
	}

	// No usable material layer: all faces get material 0, so later code finds an entry for every
	// face.
	if (mesh->face_material.count == 0) mesh->face_material = orvoi_zero_index_list(ctx, mesh->num_faces);

	if (ctx->opts.strict_parsing) {
		for (const orvo_uv_set &set : mesh->uv_sets) {
			if (!set.vertex_uv.present) return fail_empty_layer(ctx, mesh, orvoi_LayerElementUV, set.index);
		}
		for (const orvo_color_set &set : mesh->color_sets) {
			if (!set.vertex_color.present) return fail_empty_layer(ctx, mesh, orvoi_LayerElementColor, set.index);
		}
		// The block holds bitangents before tangents, so the position alone tells which kind to
		// name in the error.
		for (size_t i = 0; i < num_layers; i++) {
			if (!layers[i].attrib.present) {
				const char *kind = i < num_bitangents ? orvoi_LayerElementBinormal : orvoi_LayerElementTangent;
				return fail_empty_layer(ctx, mesh, kind, layers[i].typed_index);
			}
		}
	}

	// Needs all UV sets and tangent layers read, since a "Layer" record may come before the
	// elements it names. It also has to run before the pop, which gives up the records it copies
	// from.
	combine_layers(mesh, node, bitangents, num_bitangents, tangents, num_tangents);
	orvoi_pop<tangent_layer>(tmp, num_layers, nullptr);

	// Until something deforms the mesh, the deformed attributes are the plain ones and share their
	// arrays.
	mesh->deformed_is_local = true;
	mesh->deformed_position = mesh->vertex_position;
	mesh->deformed_normal = mesh->vertex_normal;
	orvoi_patch_mesh_reals(mesh);
	// Groups are assigned only when each face has a number; an empty or mismatched list is left
	// alone.
	if (mesh->face_group.count > 0 && mesh->face_group.count == mesh->num_faces) {
		orvoi_prepare_build_state(ctx);
		if (!orvoi_assign_face_groups(&ctx->result, ctx, mesh, &ctx->build.max_consecutive_indices,
		                              !ctx->opts.omit_material_parts))
			return false;
	}
	// Sorted last: up to here the sets are in file order, the order in which read_layer filled
	// them.
	sort_sets_by_index(mesh->uv_sets);
	sort_sets_by_index(mesh->color_sets);

	const orvoi_node *child;
	const orvoi_value *value;
	if ((child = orvoi_find_child(node->num_children, node->children, orvoi_PreviewDivisionLevels)) &&
	    (value = orvoi_value_number(child, 0)))
		mesh->preview_division_levels = (uint32_t)value->integer;
	if ((child = orvoi_find_child(node->num_children, node->children, orvoi_RenderDivisionLevels)) &&
	    (value = orvoi_value_number(child, 0)))
		mesh->render_division_levels = (uint32_t)value->integer;
	if ((child = orvoi_find_child(node->num_children, node->children, orvoi_Smoothness)) &&
	    (value = orvoi_value_number(child, 0)) && value->integer >= 0 && value->integer <= 3)
		mesh->smoothness = (uint32_t)value->integer;
	if ((child = orvoi_find_child(node->num_children, node->children, orvoi_BoundaryRule)) &&
	    (value = orvoi_value_number(child, 0)) && (value->integer == 0 || value->integer == 1))
		mesh->boundary_rule = (uint32_t)value->integer + 1;
	return true;
}

bool orvoi_init_node_prop_names(orvoi_context *ctx)
{
	orvoi_map *map = &ctx->fbx.content.node_prop_names;
	// Filled once per context; later calls find it ready.
	if (map->size > 0) return true;
	orvoi_map_init(map, &ctx->ator_tmp, &orvoi_map_cmp_uintptr, nullptr);
	if (!orvoi_map_grow_size(map, sizeof(node_prop_entry), 72)) return orvoi_fail(ctx, nullptr);
	for (const char *text : node_prop_names) {
		size_t length = strlen(text);
		// Interning yields the address that a property of the same name carries, which is what
		// makes the lookup by pointer work.
		const char *name = orvoi_push_string(&ctx->string_pool, text, &length, false, true);
		if (!name) return orvoi_fail(ctx, nullptr);
		uintptr_t key = (uintptr_t)name;
		if (orvoi_map_find<node_prop_entry>(map, orvoi_hash_ptr(name), &key)) continue;
		node_prop_entry *entry = orvoi_map_insert<node_prop_entry>(map, orvoi_hash_ptr(name), &key);
		if (!entry) return orvoi_fail(ctx, nullptr);
		entry->name = key;
	}
	return true;
}

bool orvoi_is_node_prop_name(orvoi_context *ctx, const char *name)
{
	orvoi_map *map = &ctx->fbx.content.node_prop_names;
	// Before the table is filled no name is known. Splitting a model then would move all its
	// properties except the user-defined ones, so orvoi_init_node_prop_names has to come first.
	if (map->size == 0) return false;
	uintptr_t key = (uintptr_t)name;
	return orvoi_map_find<node_prop_entry>(map, orvoi_hash_ptr(name), &key) != nullptr;
}

bool orvoi_read_synthetic_attribute(orvoi_context *ctx, orvoi_node *node, orvoi_object_info *info,
                                    orvo_string type_part, orvo_string sub_type)
{
	// Splits one model record into node and attribute: picks the kind, gives the attribute an id
	// and name, divides the properties, reads the data and connects the result to the model.
	// `info` belongs to the model, and its property list shrinks on the way.
	const char *kind = sub_type.data;
	if (sub_type.length == 0) {
		bool has_geometry = orvoi_find_child(node->num_children, node->children, orvoi_Vertices) &&
		                    orvoi_find_child(node->num_children, node->children, orvoi_PolygonVertexIndex);
		// A model without a sub-type is still a mesh if it carries both vertices and polygons.
		if (has_geometry) kind = orvoi_Mesh;
	}
	bool plain_model = (sub_type.length == 0 && kind != orvoi_Mesh) || kind == orvoi_Model;
	// A bare model is a node and nothing more. Leaving before the split keeps all its properties
	// on the node.
	if (plain_model && type_part.data == orvoi_Model) return true;

	// Starts as a copy, so the attribute carries the model's name unless the file gives it
	// another.
	orvoi_object_info attrib = *info;
	orvoi_content_state *content = &ctx->content;
	// Made-up ids count up from a high base, the first being 0xC000000000000001. The test lifts
	// the counter on first use and leaves it alone afterwards.
	if (content->synthetic_id_counter < 0xC000000000000000ull) content->synthetic_id_counter = 0xC000000000000000ull;
	attrib.fbx_id = ++content->synthetic_id_counter;

	// Files may name the attribute; connections then use that name.
	if (const orvoi_node *named = orvoi_find_child(node->num_children, node->children, orvoi_NodeAttributeName)) {
		orvo_string bytes, attrib_type, attrib_name;
		if (orvoi_value_bytes(named, 0, &bytes)) {
			if (!orvoi_split_type_and_name(ctx, bytes, &attrib_type, &attrib_name)) return false;
			if (attrib_name.length > 0) {
				attrib.name = attrib_name;
				uint64_t id = orvoi_fbx_id_from_address(ctx, bytes.data);
				if (id == 0) return false;
				// The id made from the name is taken only if it is free. When the attribute
				// repeats the model's name or another object has that id, the made-up id stays and
				// just the name is used.
				if (id != info->fbx_id && !orvoi_find_fbx_id(ctx, id)) attrib.fbx_id = id;
			}
		}
	}

	// Comes after the name lookup, because the pairing of model and attribute must hold the final
	// id.
	if (!orvoi_insert_attribute_id(ctx, info->fbx_id, attrib.fbx_id)) return false;
	// Has to precede the readers below, which build the attribute from `attrib` and its
	// properties.
	if (!split_model_props(ctx, &info->props, &attrib.props)) return false;

	bool made = false;
	if (kind == orvoi_Mesh) {
		if (!orvoi_read_mesh(ctx, node, &attrib)) return false;
		made = true;
	} else {
		const synthetic_attribute_kind *match = nullptr;
		for (const synthetic_attribute_kind &entry : synthetic_attribute_kinds) {
			if (entry.sub_type == kind) {
				match = &entry;
				break;
			}
		}
		if (match) {
			for (const char *required : match->required) {
				// Without the data its kind needs, the attribute is not made. The load goes on
				// with a model that has none.
				if (required && !orvoi_find_child(node->num_children, node->children, required)) return true;
			}
			if (match->type == ORVO_ELEMENT_BONE) {
				// Three sub-types end up as bones, so the reader is told which one it was. Markers
				// likewise get 1 for the FK and 2 for the IK effector.
				if (!orvoi_read_bone(ctx, node, &attrib, kind)) return false;
			} else if (match->type == ORVO_ELEMENT_MARKER) {
				if (!orvoi_read_marker(ctx, node, &attrib, kind == orvoi_FKEffector ? 1 : 2)) return false;
			} else if (!orvoi_read_element(ctx, &attrib, match->size, match->type)) {
				return false;
			}
		} else if (!orvoi_read_unknown(ctx, node, &attrib, type_part, orvoi_Model, sub_type)) {
			return false;
		}
		made = true;
	}
	return !made || orvoi_connect_oo(ctx, attrib.fbx_id, info->fbx_id);
}
