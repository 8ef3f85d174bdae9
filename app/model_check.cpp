// The check of what will print: corners welded by position, edges counted
// at their lower vertex, shells joined by union-find, and each shell's
// volume summed from its triangles.
#include "app/model_check.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "app/face_triangles.h"
#include "app/tmf_plan.h"
#include "app/triangle_walk.h"

namespace {

constexpr uint32_t k_none = 0xFFFFFFFFu;
// Vertex numbers are packed with an edge's direction into 32 bits.
constexpr uint64_t k_max_vertices = (uint64_t)1 << 31;

// A block of `count` values of `memory`, released with the scope.
template <typename T> struct block {
	const output_memory *memory;
	T *data = nullptr;
	explicit block(const output_memory *m) : memory(m) {}
	~block() { output_release(memory, data); }
	block(const block &) = delete;
	block &operator=(const block &) = delete;
	bool allocate(uint64_t count)
	{
		if (count == 0) count = 1;
		if (count > SIZE_MAX / sizeof(T)) return false;
		data = (T *)output_allocate(memory, (size_t)count * sizeof(T));
		return data != nullptr;
	}
	T &operator[](uint64_t i) { return data[i]; }
};

struct weld_slot {
	uint32_t bits[3];
	uint32_t id; // k_none: empty
};

uint32_t float_bits(float f)
{
	if (f == 0.0f) f = 0.0f; // -0 and 0 are one position
	uint32_t b;
	memcpy(&b, &f, sizeof(b));
	return b;
}

uint64_t hash_bits(const uint32_t b[3])
{
	uint64_t h = b[0] * 0x9E3779B97F4A7C15ull;
	h ^= (b[1] + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
	h ^= (b[2] + 0x165667B19E3779F9ull) * 0xFF51AFD7ED558CCDull;
	return h ^ (h >> 29);
}

// The placed corners of a scene welded into numbered vertices.
struct welder {
	weld_slot *slots;
	uint64_t mask;
	float (*positions)[3];
	uint32_t count = 0;

	uint32_t weld(const float p[3])
	{
		uint32_t b[3] = {float_bits(p[0]), float_bits(p[1]), float_bits(p[2])};
		for (uint64_t i = hash_bits(b) & mask;; i = (i + 1) & mask) {
			weld_slot &s = slots[i];
			if (s.id == k_none) {
				memcpy(s.bits, b, sizeof(b));
				s.id = count;
				memcpy(positions[count], p, 3 * sizeof(float));
				return count++;
			}
			if (s.bits[0] == b[0] && s.bits[1] == b[1] && s.bits[2] == b[2]) return s.id;
		}
	}
};

uint32_t find_root(uint32_t *parent, uint32_t v)
{
	while (parent[v] != v) {
		parent[v] = parent[parent[v]];
		v = parent[v];
	}
	return v;
}

void join(uint32_t *parent, uint32_t a, uint32_t b)
{
	a = find_root(parent, a);
	b = find_root(parent, b);
	if (a == b) return;
	if (a < b) std::swap(a, b);
	parent[a] = b;
}

bool mirrors(const orvo_node *node, double scale)
{
	bool mirrored = orvo_matrix_determinant(&node->mesh_to_world) < 0.0;
	return scale < 0.0 ? !mirrored : mirrored;
}

} // namespace

bool check_model(const orvo_scene *scene, double scale, const output_memory *memory, model_check *check)
{
	*check = model_check{};
	uint64_t values = 0, triangle_bound = 0, most_values = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_mesh *mesh = node->mesh;
		uint64_t v = tmf_positions(mesh).values.count + 1; // and the zero value in front
		values += v;
		most_values = std::max(most_values, v);
		for (size_t f = 0; f < mesh->faces.count; f++) {
			if (mesh->faces.data[f].num_indices >= 3) triangle_bound += mesh->faces.data[f].num_indices - 2;
		}
	}
	if (values >= k_max_vertices) return false;
	uint64_t table_size = 16;
	while (table_size < 2 * values) table_size *= 2;

	block<weld_slot> slots(memory);
	block<float[3]> positions(memory);
	block<uint32_t> ids(memory), triangles(memory);
	if (!slots.allocate(table_size) || !positions.allocate(values) || !ids.allocate(most_values) ||
	    !triangles.allocate(3 * triangle_bound)) {
		return false;
	}
	for (uint64_t i = 0; i < table_size; i++) slots[i].id = k_none;
	welder weld = {slots.data, table_size - 1, positions.data};
	face_scratch scratch = make_face_scratch(memory);
	uint64_t count = 0;

	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_mesh *mesh = node->mesh;
		const orvo_vertex_vec3 &p = tmf_positions(mesh);
		orvo_matrix placement = tmf_placement(node);
		// ids[k + 1] is the vertex of position key k (key -1: the zero value).
		for (uint64_t k = 0; k <= p.values.count; k++) {
			orvo_vec3 c = orvo_transform_position(&placement, p.values.data[(int64_t)k - 1]);
			if (scale != 1.0) {
				c.x *= scale;
				c.y *= scale;
				c.z *= scale;
			}
			float f[3] = {file_float(c.x), file_float(c.y), file_float(c.z)};
			ids[k] = isfinite(f[0]) && isfinite(f[1]) && isfinite(f[2]) ? weld.weld(f) : k_none;
		}
		bool turned = mirrors(node, scale);
		for (size_t f = 0; f < mesh->faces.count; f++) {
			orvo_face face = mesh->faces.data[f];
			if (face.num_indices < 3) continue;
			bool ok = for_each_face_triangle(&scratch, mesh, p, face, [&](uint32_t a, uint32_t b, uint32_t c) {
				if (turned) std::swap(b, c);
				uint32_t v[3];
				uint32_t corners[3] = {a, b, c};
				for (int i = 0; i < 3; i++) {
					uint32_t key = p.indices.data[corners[i]];
					face_position(p, key); // a key beyond the values stops the program, as in the walk
					v[i] = ids[(uint64_t)(int64_t)(int32_t)key + 1];
				}
				if (v[0] == k_none || v[1] == k_none || v[2] == k_none) return;
				if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) return;
				memcpy(&triangles[3 * count], v, sizeof(v));
				count++;
			});
			if (!ok) {
				free_face_scratch(&scratch);
				return false;
			}
		}
	}
	free_face_scratch(&scratch);
	check->triangles = count;
	uint32_t vertices = weld.count;

	// Edges at their lower vertex: the other vertex, and whether the
	// triangle runs from the lower one to it.
	block<uint32_t> first(memory), edges(memory), parent(memory), shell_of(memory);
	if (!first.allocate((uint64_t)vertices + 1) || !edges.allocate(3 * count) || !parent.allocate(vertices) ||
	    !shell_of.allocate(vertices)) {
		return false;
	}
	memset(first.data, 0, ((size_t)vertices + 1) * sizeof(uint32_t));
	for (uint64_t t = 0; t < count; t++) {
		const uint32_t *v = &triangles[3 * t];
		for (int e = 0; e < 3; e++) first[std::min(v[e], v[(e + 1) % 3]) + 1]++;
	}
	for (uint32_t i = 0; i < vertices; i++) first[i + 1] += first[i];
	for (uint64_t t = 0; t < count; t++) {
		const uint32_t *v = &triangles[3 * t];
		for (int e = 0; e < 3; e++) {
			uint32_t from = v[e], to = v[(e + 1) % 3];
			uint32_t lo = std::min(from, to), hi = std::max(from, to);
			edges[first[lo]++] = hi << 1 | (from == lo ? 1u : 0u);
		}
	}
	// `first[i]` is now where the edges of vertex i end.
	for (uint32_t i = 0; i < vertices; i++) parent[i] = i;
	for (uint64_t t = 0; t < count; t++) {
		const uint32_t *v = &triangles[3 * t];
		join(parent.data, v[0], v[1]);
		join(parent.data, v[0], v[2]);
	}
	uint64_t shells = 0;
	for (uint32_t i = 0; i < vertices; i++) shell_of[i] = k_none;
	for (uint64_t t = 0; t < count; t++) {
		uint32_t root = find_root(parent.data, triangles[3 * t]);
		if (shell_of[root] == k_none) shell_of[root] = (uint32_t)shells++;
	}
	block<double> volume(memory);
	block<uint8_t> open(memory);
	if (!volume.allocate(shells) || !open.allocate(shells)) return false;
	for (uint64_t s = 0; s < shells; s++) {
		volume[s] = 0.0;
		open[s] = 0;
	}
	for (uint64_t t = 0; t < count; t++) {
		const uint32_t *v = &triangles[3 * t];
		const float *a = positions[v[0]], *b = positions[v[1]], *c = positions[v[2]];
		// The signed volume of the tetrahedron the triangle spans with the
		// origin, taken about the first corner's frame so that big
		// coordinates lose less.
		double bx = (double)b[0] - a[0], by = (double)b[1] - a[1], bz = (double)b[2] - a[2];
		double cx = (double)c[0] - a[0], cy = (double)c[1] - a[1], cz = (double)c[2] - a[2];
		double nx = by * cz - bz * cy, ny = bz * cx - bx * cz, nz = bx * cy - by * cx;
		volume[shell_of[find_root(parent.data, v[0])]] += (a[0] * nx + a[1] * ny + a[2] * nz) / 6.0;
	}
	uint32_t begin = 0;
	for (uint32_t lo = 0; lo < vertices; lo++) {
		uint32_t end = first[lo];
		uint32_t *list = edges.data + begin;
		std::sort(list, list + (end - begin));
		for (uint32_t i = begin; i < end;) {
			uint32_t j = i + 1;
			while (j < end && (edges[j] >> 1) == (edges[i] >> 1)) j++;
			if (j - i == 1) {
				check->open_edges++;
				open[shell_of[find_root(parent.data, lo)]] = 1;
			} else if (j - i > 2) {
				check->overshared_edges++;
			}
			i = j;
		}
		begin = end;
	}
	check->shells = shells;
	for (uint64_t s = 0; s < shells; s++) {
		if (open[s]) check->open_shells++;
		// An open shell encloses nothing: its "volume" depends on where
		// the origin lies, and says nothing about its facing.
		if (!open[s] && volume[s] < 0.0) check->inside_out_shells++;
	}
	return true;
}

void format_check(char *text, size_t size, const model_check *c)
{
	auto plural = [](uint64_t n) { return n == 1 ? "" : "s"; };
	int n;
	if (c->open_edges == 0) {
		n = snprintf(text, size, "closed, %llu shell%s", (unsigned long long)c->shells, plural(c->shells));
	} else {
		n = snprintf(text, size, "%llu open edge%s in %llu of %llu shell%s", (unsigned long long)c->open_edges,
		             plural(c->open_edges), (unsigned long long)c->open_shells, (unsigned long long)c->shells,
		             plural(c->shells));
	}
	if (n < 0 || (size_t)n >= size) return;
	if (c->overshared_edges > 0) {
		n += snprintf(text + n, size - (size_t)n, ", %llu edge%s shared by more than two triangles",
		              (unsigned long long)c->overshared_edges, plural(c->overshared_edges));
	}
	if (n < 0 || (size_t)n >= size) return;
	if (c->inside_out_shells > 0) {
		snprintf(text + n, size - (size_t)n, ", %llu shell%s inside out", (unsigned long long)c->inside_out_shells,
		         plural(c->inside_out_shells));
	}
}
