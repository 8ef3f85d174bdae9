// glTF 2.0 models: the document checks, the node tree of the default scene
// and the load itself. Every glTF node reached from the scene becomes one
// scene node under the root (a node reached twice is placed twice), with
// its translation, rotation and scale as transform properties; a node with
// a mesh carries the mesh and the mesh's materials, and a node instanced
// with EXT_mesh_gpu_instancing gets one child node per instance instead.

#include "orvo/gltf/gltf_internal.h"
#include "orvo/gltf/gltf_format.h"

#include <math.h>
#include <stdarg.h>

#include "orvo/load/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/node_trs.h"
#include "orvo/scene/props.h"

namespace {

// Extensions a file may require that this reader handles (or that change
// nothing a load produces: materials, textures, lights).
constexpr const char *known_extensions[] = {
    "KHR_mesh_quantization",
    "KHR_draco_mesh_compression",
    "EXT_meshopt_compression",
    "KHR_meshopt_compression",
    "EXT_mesh_gpu_instancing",
    "KHR_texture_transform",
    "KHR_texture_basisu",
    "EXT_texture_webp",
    "EXT_texture_avif",
    "KHR_lights_punctual",
    "KHR_materials_unlit",
    "KHR_materials_emissive_strength",
    "KHR_materials_clearcoat",
    "KHR_materials_ior",
    "KHR_materials_iridescence",
    "KHR_materials_sheen",
    "KHR_materials_specular",
    "KHR_materials_transmission",
    "KHR_materials_volume",
    "KHR_materials_anisotropy",
    "KHR_materials_dispersion",
    "KHR_materials_variants",
    "KHR_materials_pbrSpecularGlossiness",
};

// Placements (scene nodes made for glTF nodes and instances) one load may
// make: a small file whose nodes share children can otherwise ask for
// exponentially many.
constexpr uint64_t MAX_PLACEMENTS = (uint64_t)1 << 24;

// The rotation matrix (row-major) of a quaternion, normalized first.
void quat_to_rows(const double q[4], double r[3][3])
{
	// Components come in glTF order x, y, z, w. Scaling to unit length first matters because the
	// formulas below give a pure rotation only for a unit quaternion.
	double len = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
	double x = 0, y = 0, z = 0, w = 1;
	// A zero quaternion keeps the preset 0, 0, 0, 1, which is the identity, and so avoids a
	// division by zero.
	if (len > 0) x = q[0] / len, y = q[1] / len, z = q[2] / len, w = q[3] / len;
	// The rows are for column vectors. A quarter turn about Z has z = w = 0.7071, so r[0][1] = -1
	// and r[1][0] = 1, which takes +X to +Y.
	r[0][0] = 1 - 2 * (y * y + z * z), r[0][1] = 2 * (x * y - z * w), r[0][2] = 2 * (x * z + y * w);
	r[1][0] = 2 * (x * y + z * w), r[1][1] = 1 - 2 * (x * x + z * z), r[1][2] = 2 * (y * z - x * w);
	r[2][0] = 2 * (x * z - y * w), r[2][1] = 2 * (y * z + x * w), r[2][2] = 1 - 2 * (x * x + y * y);
}

} // namespace

// Takes a fixed message plus a printf-like detail that says where in the document the problem is.
// The result is passed on as the caller's own false, so a check can fail and return in one
// statement.
bool orvoi_gltf_fail(orvoi_context *ctx, const char *message, const char *fmt, ...)
{
	// The detail is filled only while no message is stored. A later failure on the way out
	// therefore can't replace the detail that belongs to the first one.
	if (!ctx->error.message.data) {
		va_list args;
		va_start(args, fmt);
		size_t length = orvoi_vformat(ctx->error.detail, sizeof(ctx->error.detail), fmt, args);
		va_end(args);
		// The detail can contain strings from the document and is cut to a fixed buffer, so it may
		// hold broken UTF-8 or end in the middle of a character.
		orvoi_utf8_repair_in_place(ctx->error.detail, length);
		ctx->error.detail_length = length;
	}
	return orvoi_fail(ctx, message);
}

// Null covers three cases alike: the key is missing, its value is no array, or the index is past
// the end. A returned item can still be of any JSON type, so callers check that themselves.
const orvoi_json_value *orvoi_gltf_item(orvoi_context *ctx, const char *key, uint64_t index)
{
	const orvoi_json_value *array = orvoi_json_find(ctx->gltf.root, key);
	if (!array || array->type != ORVOI_JSON_ARRAY || index >= array->length) return nullptr;
	return &array->items[index];
}

// A value that is no array counts as empty, in step with orvoi_gltf_item, so an index below this
// count always has an item.
size_t orvoi_gltf_count(orvoi_context *ctx, const char *key)
{
	const orvoi_json_value *array = orvoi_json_find(ctx->gltf.root, key);
	return array && array->type == ORVOI_JSON_ARRAY ? array->length : 0;
}

// `found` decides whether the property is optional. With it, a missing key succeeds and leaves
// `*out` alone, so callers preset their default; without it, a missing key is an error.
bool orvoi_gltf_get_uint(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                         uint64_t *out, bool *found)
{
	const orvoi_json_value *value = orvoi_json_find(object, key);
	if (found) *found = value != nullptr;
	if (!value) {
		if (found) return true;
		return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.%s", path, key);
	}
	// Integers up to 2^53 are exact as doubles; larger ones are no valid
	// index, offset or count.
	if (value->type != ORVOI_JSON_NUMBER || !(value->number >= 0 && value->number <= 9007199254740992.0) ||
	    value->number != floor(value->number)) {
		// The range test is written as a negation so that NaN fails it too. 3.0 passes, while 1.5
		// fails because its floor is 1.
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s: not a non-negative integer", path, key);
	}
	*out = (uint64_t)value->number;
	return true;
}

// Reads an index like orvoi_gltf_get_uint and also checks it against the length of the top-level
// array it points into. With 3 items, 0 to 2 pass; with the array missing, every index fails.
bool orvoi_gltf_get_ref(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                        const char *array, uint64_t *out, bool *found)
{
	if (!orvoi_gltf_get_uint(ctx, object, key, path, out, found)) return false;
	// An absent optional reference leaves `*out` at the caller's value, which must not be range
	// checked: place_scene passes 0 even when there are no scenes.
	if (found && !*found) return true;
	size_t count = orvoi_gltf_count(ctx, array);
	if (*out >= count) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s: %zu, but %s has %zu items", path, key, *out, array,
		                       (uint64_t)count);
	}
	return true;
}

// The default is stored before anything is checked, so `*out` is set on every path, including the
// failing one.
bool orvoi_gltf_get_number(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                           double def, double *out)
{
	const orvoi_json_value *value = orvoi_json_find(object, key);
	*out = def;
	if (!value) return true;
	if (value->type != ORVOI_JSON_NUMBER) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s", path, key);
	*out = value->number;
	return true;
}

// Reads an array of exactly `count` numbers. When the key is missing `out` stays untouched, which
// lets place_node fill in identity values first and ignore `found`.
bool orvoi_gltf_get_numbers(orvoi_context *ctx, const orvoi_json_value *object, const char *key, const char *path,
                            size_t count, double *out, bool *found)
{
	const orvoi_json_value *value = orvoi_json_find(object, key);
	*found = value != nullptr;
	if (!value) return true;
	if (value->type != ORVOI_JSON_ARRAY || value->length != count) {
		return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s: not %zu numbers", path, key, (uint64_t)count);
	}
	// Numbers are stored as they are checked, so after a failure `out` may be partly overwritten
	// and must not be used.
	for (size_t i = 0; i < count; i++) {
		if (value->items[i].type != ORVOI_JSON_NUMBER) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s[%zu]", path, key, (uint64_t)i);
		}
		out[i] = value->items[i].number;
	}
	return true;
}

// A null result has two meanings, which `ok` tells apart: true means the key is absent, false
// means it holds something other than an object and the error has been recorded.
const orvoi_json_value *orvoi_gltf_get_object(orvoi_context *ctx, const orvoi_json_value *object, const char *key,
                                              const char *path, bool *ok)
{
	*ok = true;
	const orvoi_json_value *value = orvoi_json_find(object, key);
	if (value && value->type != ORVOI_JSON_OBJECT) {
		*ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.%s: not an object", path, key);
		return nullptr;
	}
	return value;
}

namespace {

// The name is optional and cosmetic: a missing one, or one that is no string, leaves `*out` as it
// was and doesn't fail the load. Only a failed push into the string pool does.
bool intern_name(orvoi_context *ctx, const orvoi_json_value *object, orvo_string *out)
{
	const orvoi_json_value *name = orvoi_json_find(object, "name");
	if (!name || name->type != ORVOI_JSON_STRING) return true;
	size_t length = name->length;
	const char *pooled = orvoi_push_string(&ctx->string_pool, name->string, &length, true, false);
	if (!pooled) return orvoi_fail(ctx, nullptr);
	*out = orvo_string{pooled, length};
	return true;
}

// Rotation goes from quaternion to matrix to Euler angles, since the transform properties take an
// Euler rotation. `q` is x, y, z, w and need not be unit length, as quat_to_rows normalizes it.
bool set_trs(orvoi_context *ctx, orvo_node *node, const double t[3], const double q[4], const double s[3])
{
	double rows[3][3];
	quat_to_rows(q, rows);
	return orvoi_set_trs_props(ctx, node, orvo_vec3{t[0], t[1], t[2]}, orvoi_rows_to_euler(rows),
	                           orvo_vec3{s[0], s[1], s[2]});
}

// A new scene node under `parent_fbx_id`.
orvo_node *push_node(orvoi_context *ctx, uint64_t parent_fbx_id, uint64_t *fbx_id)
{
	orvoi_gltf_state *g = &ctx->gltf;
	// Nodes and instances share this one counter for the whole load, and it is checked before
	// anything is allocated. If each node lists the next one twice, levels 0 to 24 would need 2^25
	// - 1 placements, and the walk stops here after 2^24.
	if (++g->num_placements > MAX_PLACEMENTS) {
		orvoi_gltf_fail(ctx, "$Too many glTF node placements", "more than %zu", MAX_PLACEMENTS);
		return nullptr;
	}
	orvo_node *node = orvoi_push_synthetic_element<orvo_node>(ctx, fbx_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!node) return nullptr;
	// The element id is also recorded in the list of node ids, in the order of creation.
	// place_node runs for a parent before its children, so parents come first in it.
	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	*node_id = node->element.element_id;
	// The parent has to exist already, because its id is needed here. For the top of a tree that
	// is the scene's root node.
	if (!orvoi_connect_oo(ctx, *fbx_id, parent_fbx_id)) return nullptr;
	return node;
}

// Connects the shared mesh element to the node instead of making another one, so any number of
// placements can use the same mesh. The materials follow in slot order.
bool attach_mesh(orvoi_context *ctx, const orvoi_gltf_mesh *mesh, uint64_t node_fbx_id)
{
	if (!orvoi_connect_oo(ctx, mesh->mesh_fbx_id, node_fbx_id)) return false;
	for (size_t i = 0; i < mesh->num_slots; i++) {
		if (!orvoi_connect_oo(ctx, mesh->slot_fbx_ids[i], node_fbx_id)) return false;
	}
	return true;
}

// EXT_mesh_gpu_instancing: one child node per instance, each placing the
// mesh with the instance's translation, rotation and scale.
bool place_instances(orvoi_context *ctx, const orvoi_json_value *ext, const char *path, const orvoi_gltf_mesh *mesh,
                     uint64_t node_fbx_id)
{
	bool ok = true;
	const orvoi_json_value *attributes = orvoi_gltf_get_object(ctx, ext, "attributes", path, &ok);
	if (!ok) return false;
	if (!attributes) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes", path);
	// The three tables and the arrays `acc`, `present` and `values` share one index: 0 is
	// translation, 1 rotation, 2 scale.
	const char *names[3] = {"TRANSLATION", "ROTATION", "SCALE"};
	const uint32_t components[3] = {3, 4, 3};
	orvoi_gltf_accessor acc[3];
	bool present[3] = {};
	uint64_t count = 0;
	bool have_count = false;
	for (int i = 0; i < 3; i++) {
		uint64_t index = 0;
		// Each attribute is optional by itself, so a missing one is skipped here and replaced by
		// its identity value in the instance loop.
		if (!orvoi_gltf_get_uint(ctx, attributes, names[i], path, &index, &present[i])) return false;
		if (!present[i]) continue;
		char attr_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(attr_path, sizeof(attr_path), "%s.attributes.%s", path, names[i]);
		if (!orvoi_gltf_get_accessor(ctx, index, attr_path, components[i], components[i], &acc[i])) return false;
		// All attributes present must have the same number of entries, because one loop later
		// reads them side by side up to `count`. 10 translations with 8 scales would read past the
		// end of the scales.
		if (have_count && acc[i].count != count) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s: %zu instances where the others have %zu",
			                       attr_path, acc[i].count, count);
		}
		count = acc[i].count;
		have_count = true;
	}
	// Any single attribute is enough to give the instance count, so ROTATION alone passes. The
	// error names TRANSLATION only as the usual one.
	if (!have_count) return orvoi_gltf_fail(ctx, "$Missing glTF property", "%s.attributes.TRANSLATION", path);

	// Values are read in a second pass, once all the counts are known to agree. An absent
	// attribute leaves its pointer null.
	double *values[3] = {};
	for (int i = 0; i < 3 && ok; i++) {
		if (!present[i]) continue;
		values[i] = orvoi_push<double>(&ctx->gltf.scratch, (size_t)(count * components[i]));
		if (!values[i]) return orvoi_fail(ctx, nullptr);
		ok = orvoi_gltf_read_reals(ctx, &acc[i], path, values[i], components[i], 0.0, 0.0);
	}
	if (!ok) return false;
	for (uint64_t n = 0; n < count; n++) {
		// Identity values for absent attributes: no translation, no rotation, and a scale of 1,
		// since 0 would collapse the mesh.
		const double t0[3] = {0, 0, 0}, q0[4] = {0, 0, 0, 1}, s0[3] = {1, 1, 1};
		// The arrays are tightly packed, 3 or 4 doubles per instance. For instance 5 the
		// translation starts at double 15 and the rotation at double 20.
		const double *t = values[0] ? values[0] + 3 * n : t0;
		const double *q = values[1] ? values[1] + 4 * n : q0;
		const double *s = values[2] ? values[2] + 3 * n : s0;
		uint64_t fbx_id = 0;
		// The parent is the glTF node's own scene node, so the instance transform applies within
		// that node's transform. The mesh is attached to the child only.
		orvo_node *node = push_node(ctx, node_fbx_id, &fbx_id);
		if (!node) return false;
		if (!set_trs(ctx, node, t, q, s)) return false;
		if (!attach_mesh(ctx, mesh, fbx_id)) return false;
	}
	return true;
}

// The scene node of one placement of glTF node `index`.
bool place_node(orvoi_context *ctx, uint64_t index, uint64_t parent_fbx_id, uint64_t *fbx_id)
{
	char path[ORVOI_GLTF_PATH_SIZE];
	orvoi_format(path, sizeof(path), "nodes[%zu]", index);
	const orvoi_json_value *json = orvoi_gltf_item(ctx, "nodes", index);
	if (!json || json->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", path);

	// The node is created before its properties are read because they are set on it. `*fbx_id` is
	// filled here and later serves as the parent id for instances and children.
	orvo_node *node = push_node(ctx, parent_fbx_id, fbx_id);
	if (!node) return false;
	if (!intern_name(ctx, json, &node->element.name)) return false;

	double m[16];
	bool has_matrix = false;
	if (!orvoi_gltf_get_numbers(ctx, json, "matrix", path, 16, m, &has_matrix)) return false;
	// A matrix takes precedence: when it is present, translation, rotation and scale are not even
	// read.
	if (has_matrix) {
		if (!orvoi_set_matrix_props(ctx, node, m)) return false;
	} else {
		// These presets hold for each property the node leaves out. `found` is required by the
		// call but not needed, since a missing key doesn't touch the arrays.
		double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
		bool found = false;
		if (!orvoi_gltf_get_numbers(ctx, json, "translation", path, 3, t, &found)) return false;
		if (!orvoi_gltf_get_numbers(ctx, json, "rotation", path, 4, q, &found)) return false;
		if (!orvoi_gltf_get_numbers(ctx, json, "scale", path, 3, s, &found)) return false;
		if (!set_trs(ctx, node, t, q, s)) return false;
	}

	uint64_t mesh_index = 0;
	bool has_mesh = false;
	if (!orvoi_gltf_get_uint(ctx, json, "mesh", path, &mesh_index, &has_mesh)) return false;
	orvoi_gltf_mesh *mesh = nullptr;
	if (has_mesh && !orvoi_gltf_use_mesh(ctx, mesh_index, path, &mesh)) return false;
	// Called for every node, with or without a mesh. It gets `mesh` by address and so may change
	// it, which is why it must run before the mesh is attached below.
	if (!orvoi_gltf_note_placement(ctx, index, json, path, *fbx_id, &mesh)) return false;
	// Instancing only matters for a node with a mesh; without one the extension is not looked at.
	if (!has_mesh) return true;

	bool ok = true;
	const orvoi_json_value *extensions = orvoi_gltf_get_object(ctx, json, "extensions", path, &ok);
	if (!ok) return false;
	const orvoi_json_value *instancing = orvoi_json_find(extensions, "EXT_mesh_gpu_instancing");
	if (instancing) {
		char ext_path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(ext_path, sizeof(ext_path), "%s.extensions.EXT_mesh_gpu_instancing", path);
		if (instancing->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Bad glTF property", "%s", ext_path);
		// The instances carry the mesh in place of this node. Attaching it here as well would draw
		// one extra copy at the node's own transform.
		return place_instances(ctx, instancing, ext_path, mesh, *fbx_id);
	}
	return attach_mesh(ctx, mesh, *fbx_id);
}

// One step of the walk over the node tree.
struct walk_entry {
	// Index in the document's `nodes` array.
	uint64_t node;
	// Scene node made for this placement, the parent of the children placed from this entry. It
	// differs between two placements of the same glTF node.
	uint64_t fbx_id;
	// Position in the `children` array of the next child to place.
	size_t next_child;
};

// Places the tree below glTF node `root`, depth first without recursion.
// A node met again on its own path is a cycle.
bool place_tree(orvoi_context *ctx, uint64_t root, uint8_t *on_path, orvoi_buf *stack)
{
	// `stack` holds the path from the root to the current node, `depth` is its number of entries,
	// and `on_path` is 1 for the nodes on it. A successful walk leaves the stack empty and the
	// flags zero for the next tree; a failed one doesn't, so callers stop there.
	size_t num_nodes = orvoi_gltf_count(ctx, "nodes");
	if (root >= num_nodes) return orvoi_gltf_fail(ctx, "$Bad glTF property", "nodes[%zu]: no such node", root);
	walk_entry *top = orvoi_push<walk_entry>(stack, 1);
	if (!top) return orvoi_fail(ctx, nullptr);
	*top = walk_entry{root, 0, 0};
	// place_node doesn't touch the stack, so `top` stays valid while the id is written through it.
	if (!place_node(ctx, root, ctx->content.root_id, &top->fbx_id)) return false;
	on_path[root] = 1;
	size_t depth = 1;

	while (depth > 0) {
		walk_entry entry;
		// The last argument makes this a peek: the entry is copied out but stays on the stack
		// until one of the pops below removes it.
		orvoi_pop_size(stack, sizeof(walk_entry), 1, &entry, true);
		const orvoi_json_value *json = orvoi_gltf_item(ctx, "nodes", entry.node);
		const orvoi_json_value *children = orvoi_json_find(json, "children");
		size_t num_children = children && children->type == ORVOI_JSON_ARRAY ? children->length : 0;
		if (children && children->type != ORVOI_JSON_ARRAY) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "nodes[%zu].children", entry.node);
		}
		// All children are done, or there were none. Clearing the flag lets the same node be
		// placed again on another branch, which is sharing and not a cycle.
		if (entry.next_child >= num_children) {
			orvoi_pop<walk_entry>(stack, 1, nullptr);
			on_path[entry.node] = 0;
			depth--;
			continue;
		}
		// Advance the parent's position before descending.
		orvoi_pop<walk_entry>(stack, 1, nullptr);
		// With 3 children the entry goes back with next_child 1, 2 and then 3, and on the
		// following visit it is removed.
		size_t c = entry.next_child++;
		if (!orvoi_push_copy<walk_entry>(stack, 1, &entry)) return orvoi_fail(ctx, nullptr);

		const orvoi_json_value &child_json = children->items[c];
		// The index must be checked before it is used on `on_path`. With 4 nodes, -1, 1.5 and 4
		// are all refused.
		if (child_json.type != ORVOI_JSON_NUMBER || child_json.number < 0 || child_json.number >= (double)num_nodes ||
		    child_json.number != floor(child_json.number)) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "nodes[%zu].children[%zu]", entry.node, (uint64_t)c);
		}
		uint64_t child = (uint64_t)child_json.number;
		// The flags cover all ancestors and the current node itself, so a node that lists itself
		// is caught too. Without this test a cycle would go on until the placement limit.
		if (on_path[child]) {
			return orvoi_gltf_fail(ctx, "$glTF node cycle", "nodes[%zu] is its own ancestor (a child of nodes[%zu])",
			                       child, entry.node);
		}
		walk_entry next = {child, 0, 0};
		// The child is placed before it is pushed, so its entry already has the id that its own
		// children need as parent.
		if (!place_node(ctx, child, entry.fbx_id, &next.fbx_id)) return false;
		if (!orvoi_push_copy<walk_entry>(stack, 1, &next)) return orvoi_fail(ctx, nullptr);
		on_path[child] = 1;
		depth++;
	}
	return true;
}

// The scene's root nodes: those of `scene`, else of the first scene, else
// every node that is no other node's child.
bool place_scene(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	size_t num_nodes = orvoi_gltf_count(ctx, "nodes");
	// One flag per glTF node, shared by all the trees of the scene. It comes from the load's
	// scratch buffer, so it isn't freed here.
	uint8_t *on_path = orvoi_push_zero<uint8_t>(&g->scratch, num_nodes);
	if (!on_path) return orvoi_fail(ctx, nullptr);
	// The stack has its own buffer, which is freed at the end. From here on errors therefore set
	// `ok` instead of returning early.
	orvoi_buf stack = {};
	stack.ator = &ctx->ator_tmp;
	bool ok = true;

	// Stays 0 when the document names no scene, which is what selects the first one.
	uint64_t scene = 0;
	bool has_scene = false;
	if (!orvoi_gltf_get_ref(ctx, g->root, "scene", "", "scenes", &scene, &has_scene)) ok = false;
	if (ok && (has_scene || orvoi_gltf_count(ctx, "scenes") > 0)) {
		char path[ORVOI_GLTF_PATH_SIZE];
		orvoi_format(path, sizeof(path), "scenes[%zu]", scene);
		const orvoi_json_value *json = orvoi_gltf_item(ctx, "scenes", scene);
		const orvoi_json_value *nodes = orvoi_json_find(json, "nodes");
		if (nodes && nodes->type != ORVOI_JSON_ARRAY) ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.nodes", path);
		// A scene without `nodes` is valid and places nothing.
		size_t count = ok && nodes ? nodes->length : 0;
		for (size_t i = 0; i < count && ok; i++) {
			const orvoi_json_value &item = nodes->items[i];
			if (item.type != ORVOI_JSON_NUMBER || item.number < 0 || item.number >= (double)num_nodes ||
			    item.number != floor(item.number)) {
				ok = orvoi_gltf_fail(ctx, "$Bad glTF property", "%s.nodes[%zu]", path, (uint64_t)i);
				break;
			}
			// A node listed twice in the scene is placed twice, as its flag is clear again after
			// the first tree.
			ok = place_tree(ctx, (uint64_t)item.number, on_path, &stack);
		}
	} else if (ok) {
		// No scene: every node without a parent is a root.
		uint8_t *is_child = orvoi_push_zero<uint8_t>(&g->scratch, num_nodes);
		if (!is_child) ok = orvoi_fail(ctx, nullptr);
		for (size_t n = 0; n < num_nodes && ok; n++) {
			const orvoi_json_value *children = orvoi_json_find(orvoi_gltf_item(ctx, "nodes", n), "children");
			// Malformed children are only skipped in this pass; place_tree reports them when it
			// reaches the node.
			if (!children || children->type != ORVOI_JSON_ARRAY) continue;
			for (size_t c = 0; c < children->length; c++) {
				double v = children->items[c].number;
				// The range test keeps the write inside `is_child`. A fraction such as 1.5 marks
				// node 1 here, and the strict check is left to place_tree.
				if (children->items[c].type == ORVOI_JSON_NUMBER && v >= 0 && v < (double)num_nodes) is_child[(size_t)v] = 1;
			}
		}
		bool any_root = false;
		for (size_t n = 0; n < num_nodes && ok; n++) {
			if (is_child[n]) continue;
			any_root = true;
			ok = place_tree(ctx, n, on_path, &stack);
		}
		// Every node a child: the nodes form cycles only.
		if (ok && !any_root && num_nodes > 0) ok = place_tree(ctx, 0, on_path, &stack);
	}
	orvoi_buf_free(&stack);
	return ok;
}

// Runs before anything is placed, so an unsupported document is refused early. It looks only at
// the asset version and the required extensions.
bool check_document(orvoi_context *ctx)
{
	const orvoi_json_value *root = ctx->gltf.root;
	const orvoi_json_value *asset = orvoi_json_find(root, "asset");
	if (!asset || asset->type != ORVOI_JSON_OBJECT) return orvoi_gltf_fail(ctx, "$Missing glTF property", "asset");
	const orvoi_json_value *version = orvoi_json_find(asset, "version");
	if (!version || version->type != ORVOI_JSON_STRING) {
		return orvoi_gltf_fail(ctx, "$Missing glTF property", "asset.version");
	}
	// The minor version is free: 2.0 and 2.1 pass, while 1.0, 20 and a bare 2 do not.
	if (version->length < 2 || version->string[0] != '2' || version->string[1] != '.') {
		return orvoi_gltf_fail(ctx, "$Unsupported glTF version", "asset.version: %s", version->string);
	}

	const orvoi_json_value *required = orvoi_json_find(root, "extensionsRequired");
	// The list is optional, and a document without it requires nothing.
	if (!required) return true;
	if (required->type != ORVOI_JSON_ARRAY) return orvoi_gltf_fail(ctx, "$Bad glTF property", "extensionsRequired");
	for (size_t i = 0; i < required->length; i++) {
		const orvoi_json_value &name = required->items[i];
		if (name.type != ORVOI_JSON_STRING) {
			return orvoi_gltf_fail(ctx, "$Bad glTF property", "extensionsRequired[%zu]", (uint64_t)i);
		}
		bool known = false;
		// Names are compared exactly, including case. One unknown name fails the whole load, since
		// the document says it can't be read properly without that extension.
		for (const char *ext : known_extensions) known |= strcmp(ext, name.string) == 0;
		if (!known) {
			return orvoi_gltf_fail(ctx, "$Unsupported glTF extension", "extensionsRequired[%zu]: %s", (uint64_t)i,
			                       name.string);
		}
	}
	return true;
}

} // namespace

// Runs the load in stages that build on each other: root node, file names, container, document
// checks, scene, skins, animations. The first failure ends it, and what was allocated by then is
// left to orvoi_release_gltf.
bool orvoi_load_gltf(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	// Set before the first step that can fail, so that orvoi_release_gltf also cleans up after a
	// load that stopped halfway.
	g->initialized = true;
	// The scratch buffer needs its allocator before anything is pushed to it.
	g->scratch.ator = &ctx->ator_tmp;
	ctx->fbx.from_ascii = false;

	// The root node is the first node, as finalization expects.
	if (!orvoi_push_root_node(ctx)) return false;
	// Buffer files are found next to the model: its folder first.
	if (!orvoi_set_file_names(ctx)) return false;
	if (!orvoi_gltf_read_container(ctx)) return false;
	// Needs the parsed document, so it can only follow the container read.
	if (!check_document(ctx)) return false;

	// Both tables are indexed like the document's arrays and start zeroed. They must exist before
	// place_scene, which asks for meshes by index as it meets nodes that use them.
	g->num_meshes = orvoi_gltf_count(ctx, "meshes");
	g->num_materials = orvoi_gltf_count(ctx, "materials");
	g->meshes = orvoi_push_zero<orvoi_gltf_mesh>(&g->scratch, g->num_meshes);
	g->material_fbx_ids = orvoi_push_zero<uint64_t>(&g->scratch, g->num_materials);
	if (!g->meshes || !g->material_fbx_ids) return orvoi_fail(ctx, nullptr);

	// Skins and animations come after the scene because by then every node has been placed and
	// passed to orvoi_gltf_note_placement.
	return place_scene(ctx) && orvoi_gltf_make_skins(ctx) && orvoi_gltf_read_animations(ctx);
}

void orvoi_release_gltf(orvoi_context *ctx)
{
	orvoi_gltf_state *g = &ctx->gltf;
	// Nothing to do if no glTF load was started. The memset below clears the flag again, so a
	// second call returns here.
	if (!g->initialized) return;
	orvoi_json_free(&g->json);
	orvoi_buf_free(&g->scratch);
	// The allocator is given the capacity, the full size of the block, along with the pointer.
	orvoi_free(&ctx->ator_tmp, g->file_copy, g->file_copy_capacity);
	// Clears the pointers into the freed JSON and scratch memory as well as the flag.
	memset(g, 0, sizeof(*g));
}

void orvoi_update_scene_settings_gltf(orvoi_context *ctx)
{
	// glTF is always in metres, right-handed with +Y up and +Z the front.
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	// These values are constants and nothing is read from the document, so the original unit and
	// up axis are the same as the ones in use.
	settings->meters_per_unit = 1.0;
	settings->original_meters_per_unit = 1.0;
	settings->file_axes = orvo_axis_set{ORVO_AXIS_POSITIVE_X, ORVO_AXIS_POSITIVE_Y, ORVO_AXIS_POSITIVE_Z};
	settings->original_up_axis = ORVO_AXIS_POSITIVE_Y;
}
