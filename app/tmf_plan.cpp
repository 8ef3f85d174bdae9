// The plan of a 3MF model: objects from mesh instances, build items,
// materials, unique names and the pieces the text is cut into.
#include "app/tmf_plan.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "app/tmf_model_xml.h"

namespace {

// One placement of a mesh by a node, in node order.
struct placement {
	const orvo_node *node;
	size_t node_index;
	bool mirrored;
	size_t first;      // the group's first placement
	size_t group_size; // placements of the group
	uint32_t object;
};

bool placement_mirrors(const orvo_node *node, double scale)
{
	// As the STL walk decides: a negative scale mirrors once more.
	bool mirrored = orvo_matrix_determinant(&node->mesh_to_world) < 0.0;
	return scale < 0.0 ? !mirrored : mirrored;
}

// True when a mesh has a face of three or more corners.
bool has_triangles(const orvo_mesh *mesh)
{
	for (size_t f = 0; f < mesh->faces.count; f++) {
		if (mesh->faces.data[f].num_indices >= 3) return true;
	}
	return false;
}

template <typename T> T *allocate_array(const output_memory *memory, size_t count)
{
	if (count == 0) count = 1;
	if (count > SIZE_MAX / sizeof(T)) return nullptr;
	return (T *)output_allocate(memory, count * sizeof(T));
}

// The position values that the faces of three or more corners use, as a
// list of ascending value indices; `*all` when they are every value (no
// list is made then).
bool find_used_values(const orvo_mesh *mesh, const output_memory *memory, uint32_t **used, size_t *count, bool *all,
                      uint64_t *triangles)
{
	const orvo_vertex_vec3 &positions = tmf_positions(mesh);
	size_t values = positions.values.count;
	*used = nullptr;
	*count = 0;
	*all = false;
	size_t words = values / 64 + 1;
	uint64_t *seen = allocate_array<uint64_t>(memory, words);
	if (!seen) return false;
	memset(seen, 0, words * sizeof(uint64_t));
	size_t marked = 0;
	*triangles = 0;
	for (size_t f = 0; f < mesh->faces.count; f++) {
		orvo_face face = mesh->faces.data[f];
		if (face.num_indices < 3) continue;
		*triangles += face.num_indices - 2;
		if ((uint64_t)face.first_index + face.num_indices > positions.indices.count) continue;
		for (uint32_t c = 0; c < face.num_indices; c++) {
			uint32_t key = positions.indices.data[face.first_index + c];
			if (key >= values) continue; // the missing value (-1) is never written
			uint64_t bit = (uint64_t)1 << (key % 64);
			if (!(seen[key / 64] & bit)) {
				seen[key / 64] |= bit;
				marked++;
			}
		}
	}
	if (marked == values) {
		output_release(memory, seen);
		*all = true;
		*count = values;
		return true;
	}
	uint32_t *list = allocate_array<uint32_t>(memory, marked);
	if (!list) {
		output_release(memory, seen);
		return false;
	}
	size_t n = 0;
	for (size_t w = 0; w < words; w++) {
		uint64_t bits = seen[w];
		while (bits) {
			int low = __builtin_ctzll(bits);
			list[n++] = (uint32_t)(w * 64 + (size_t)low);
			bits &= bits - 1;
		}
	}
	output_release(memory, seen);
	*used = list;
	*count = marked;
	return true;
}

// True when every vertex of the object is surely finite once written: its
// values are finite and small enough that no placement and scale can
// carry them beyond the float range.
bool surely_finite(const tmf_object &object, double scale)
{
	const orvo_vertex_vec3 &positions = tmf_positions(object.mesh);
	double largest = 0.0;
	for (size_t i = 0; i < object.vertex_count; i++) {
		const orvo_vec3 &v = positions.values.data[object.used ? object.used[i] : i];
		double a = fabs(v.x) > fabs(v.y) ? fabs(v.x) : fabs(v.y);
		a = a > fabs(v.z) ? a : fabs(v.z);
		if (!(a <= 1e300)) return false; // also NaN
		largest = a > largest ? a : largest;
	}
	double reach = largest;
	if (object.baked) {
		const orvo_matrix &m = object.placement;
		double linear = 0.0, offset = 0.0;
		for (int i = 0; i < 9; i++) linear += fabs(m.v[i]);
		for (int i = 9; i < 12; i++) offset += fabs(m.v[i]);
		reach = (largest * linear + offset) * fabs(scale);
		if (!(reach == reach)) return false;
	}
	return reach < 1e37;
}

const char *node_name(const orvo_node *node, size_t *length)
{
	if (node->element.name.length == 0) {
		*length = 4;
		return "mesh";
	}
	*length = node->element.name.length;
	return node->element.name.data;
}

struct name_text {
	const char *data;
	size_t length;
	tmf_object *object;
};

bool name_less(const name_text &a, const name_text &b)
{
	int c = memcmp(a.data, b.data, a.length < b.length ? a.length : b.length);
	if (c != 0) return c < 0;
	return a.length < b.length;
}

bool same_name(const name_text &a, const name_text &b)
{
	return a.length == b.length && memcmp(a.data, b.data, a.length) == 0;
}

// Gives every object a name no other object has: later ones of a name
// get " (2)", " (3)" and so on, skipping names that some object has
// already.
bool make_names_unique(tmf_plan *plan, const output_memory *memory)
{
	size_t n = plan->object_count;
	size_t total = 0;
	for (size_t i = 0; i < n; i++) {
		size_t length = 0;
		node_name(plan->objects[i].node, &length);
		total += length + 24;
	}
	plan->name_block = allocate_array<char>(memory, total);
	name_text *sorted = allocate_array<name_text>(memory, n);
	if (!plan->name_block || !sorted) {
		output_release(memory, sorted);
		return false;
	}
	for (size_t i = 0; i < n; i++) {
		tmf_object &o = plan->objects[i];
		o.name = node_name(o.node, &o.name_length);
		sorted[i] = name_text{o.name, o.name_length, &o};
	}
	// Stable: the objects of one name stay in node order, and the first
	// of them keeps it.
	std::stable_sort(sorted, sorted + n, name_less);
	char *next = plan->name_block;
	for (size_t i = 0; i < n;) {
		size_t j = i + 1;
		while (j < n && same_name(sorted[j], sorted[i])) j++;
		unsigned suffix = 2;
		for (size_t k = i + 1; k < j; k++) {
			size_t length = 0;
			for (;;) {
				length = (size_t)snprintf(next, sorted[i].length + 24, "%.*s (%u)", (int)sorted[i].length,
				                          sorted[i].data, suffix++);
				if (!std::binary_search(sorted, sorted + n, name_text{next, length, nullptr}, name_less)) break;
			}
			sorted[k].object->name = next;
			sorted[k].object->name_length = length;
			next += length + 1;
		}
		i = j;
	}
	output_release(memory, sorted);
	return true;
}

// The index of a material in the scene's list, or -1 when it is not
// there.
int64_t scene_material_index(const orvo_scene *scene, const orvo_material *material)
{
	if (!material) return -1;
	uint32_t i = material->element.typed_id;
	if (i < scene->materials.count && scene->materials.data[i] == material) return i;
	return -1;
}

void set_materials(tmf_object *object, const orvo_scene *scene)
{
	const orvo_material_list &materials = object->mesh->materials;
	object->material_index = materials.count > 0 ? scene_material_index(scene, materials.data[0]) : -1;
	object->material_per_triangle = materials.count > 1 && object->mesh->face_material.count == object->mesh->faces.count;
}

bool plan_pieces(tmf_plan *plan, uint64_t piece_items, const output_memory *memory)
{
	size_t sections = plan->object_count + 2;
	uint64_t total = 0;
	for (size_t s = 0; s < sections; s++) total += tmf_section_items(plan, s);
	size_t most = (size_t)(total / piece_items) + sections + 2;
	plan->pieces = allocate_array<tmf_position>(memory, most);
	if (!plan->pieces) return false;
	size_t count = 0;
	plan->pieces[count++] = tmf_position{0, 0};
	uint64_t room = piece_items;
	for (size_t s = 0; s < sections; s++) {
		uint64_t items = tmf_section_items(plan, s);
		uint64_t at = 0;
		while (items - at > room) {
			at += room;
			plan->pieces[count++] = tmf_position{s, at};
			room = piece_items;
		}
		room -= items - at;
	}
	plan->pieces[count] = tmf_position{sections, 0};
	plan->piece_count = count;
	return true;
}

} // namespace

orvo_matrix tmf_placement(const orvo_node *node)
{
	const orvo_mesh *mesh = node->mesh;
	if (!mesh->is_deformed || mesh->deformed_is_local) return node->mesh_to_world;
	orvo_matrix identity = {};
	identity.m00 = identity.m11 = identity.m22 = 1.0;
	return identity;
}

uint64_t tmf_section_items(const tmf_plan *plan, size_t section)
{
	if (section == 0) return 1;
	if (section <= plan->object_count) {
		const tmf_object &o = plan->objects[section - 1];
		return o.color_count + 1 + o.vertex_count + o.mesh->faces.count;
	}
	return plan->item_count + 1;
}

bool tmf_make_plan(tmf_plan *plan, const orvo_scene *scene, const tmf_plan_settings *settings,
                   const output_memory *memory)
{
	*plan = tmf_plan{};
	plan->scene = scene;
	plan->scale = settings->scale;
	plan->metadata = settings->metadata;
	uint64_t piece_items = settings->piece_items ? settings->piece_items : TMF_PIECE_ITEMS;

	size_t count = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		plan->meshes++;
		if (has_triangles(node->mesh)) count++;
	}
	placement *placements = allocate_array<placement>(memory, count);
	placement **order = allocate_array<placement *>(memory, count);
	plan->objects = allocate_array<tmf_object>(memory, count);
	plan->items = allocate_array<tmf_item>(memory, count);
	bool ok = placements && order && plan->objects && plan->items;
	if (ok) {
		size_t k = 0;
		for (size_t n = 0; n < scene->nodes.count; n++) {
			const orvo_node *node = scene->nodes.data[n];
			if (!node->mesh || node->is_scene_root || !has_triangles(node->mesh)) continue;
			placements[k] = placement{node, n, placement_mirrors(node, settings->scale), k, 1, 0};
			order[k] = &placements[k];
			k++;
		}
		// Placements of one mesh with one sense of turning become one
		// object, in the order of their first node.
		std::stable_sort(order, order + count, [](const placement *a, const placement *b) {
			if (a->node->mesh != b->node->mesh) return a->node->mesh < b->node->mesh;
			return (int)a->mirrored < (int)b->mirrored;
		});
		// The first placement of a group (the lowest node, the sort being
		// stable) starts its object; the others join it.
		for (size_t i = 0; i < count;) {
			size_t j = i + 1;
			while (j < count && order[j]->node->mesh == order[i]->node->mesh && order[j]->mirrored == order[i]->mirrored) j++;
			for (size_t g = i; g < j; g++) {
				order[g]->first = (size_t)(order[i] - placements);
				order[g]->group_size = j - i;
			}
			i = j;
		}
		for (size_t i = 0; i < count; i++) {
			placement &p = placements[i];
			if (p.first == i) {
				tmf_object &o = plan->objects[plan->object_count];
				o = tmf_object{};
				o.node = p.node;
				o.mesh = p.node->mesh;
				o.turned = p.mirrored;
				o.baked = p.group_size == 1;
				o.placement = tmf_placement(p.node);
				p.object = (uint32_t)plan->object_count++;
			} else {
				p.object = placements[p.first].object; // set before: the first comes earlier
			}
			plan->objects[p.object].placements++;
			tmf_item &item = plan->items[plan->item_count++];
			item.object = p.object;
			item.has_transform = !plan->objects[p.object].baked;
			item.transform = tmf_placement(p.node);
			if (settings->scale != 1.0) {
				for (double &v : item.transform.v) v *= settings->scale;
			}
		}
	}
	output_release(memory, order);
	output_release(memory, placements);
	if (!ok) {
		tmf_free_plan(plan, memory);
		return false;
	}

	uint32_t next_id = 1;
	if (scene->materials.count > 0) plan->basematerials_id = next_id++;
	for (size_t i = 0; i < plan->object_count; i++) {
		tmf_object &o = plan->objects[i];
		uint32_t *used = nullptr;
		bool all = false;
		if (!find_used_values(o.mesh, memory, &used, &o.vertex_count, &all, &o.triangle_bound)) {
			tmf_free_plan(plan, memory);
			return false;
		}
		o.used = used;
		o.check_finite = !surely_finite(o, settings->scale);
		set_materials(&o, scene);
		const orvo_vertex_vec4 &colors = o.mesh->vertex_color;
		if (settings->vertex_colors && colors.present && colors.values.count > 0 &&
		    colors.indices.count == tmf_positions(o.mesh).indices.count) {
			o.colorgroup_id = next_id++;
			o.color_count = colors.values.count;
			plan->has_colorgroups = true;
		}
		o.id = next_id++;
	}
	if (!make_names_unique(plan, memory) || !plan_pieces(plan, piece_items, memory)) {
		tmf_free_plan(plan, memory);
		return false;
	}
	plan->text_bound = tmf_text_bound(plan);
	return true;
}

void tmf_free_plan(tmf_plan *plan, const output_memory *memory)
{
	if (plan->objects) {
		for (size_t i = 0; i < plan->object_count; i++) output_release(memory, (void *)plan->objects[i].used);
	}
	output_release(memory, plan->objects);
	output_release(memory, plan->items);
	output_release(memory, plan->pieces);
	output_release(memory, plan->name_block);
	*plan = tmf_plan{};
}
