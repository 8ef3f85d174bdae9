// The check of what will print, in stages that each run as tasks over
// ranges of corners, faces or vertices, on the calling thread and whatever
// workers it was given. Corners are welded in one hash table that every
// thread fills with compare-and-swap, shells are joined by a union-find
// without locks, edges are counted at their lower vertex, and each
// shell's volume is summed in runs of its triangles that are added up in
// the order of the faces, so that no figure depends on the order in which
// the threads did their parts.
#include "app/model_check.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "app/face_triangles.h"
#include "app/tmf_plan.h"
#include "app/triangle_walk.h"
#include "app/worker_pool.h"

namespace {

constexpr uint32_t k_none = 0xFFFFFFFFu;
// Corner numbers, and the weld table's slot numbers (below twice as many),
// stay below k_none.
constexpr uint64_t k_max_corners = (uint64_t)1 << 30;
// Corners placed and hashed before they are welded: enough slots fetched
// at once to cover the time a fetch takes.
constexpr uint32_t k_weld_batch = 32;
// A weld slot: the hash's upper half above the corner number.
constexpr uint64_t k_empty_slot = ~(uint64_t)0;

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

template <typename T> std::atomic_ref<T> shared(T &value) { return std::atomic_ref<T>(value); }

// Runs `task(i)` for every i below `count`: on the calling thread, and on
// up to `helpers` workers of `pool` besides. Returns when all have run.
template <typename Task> void run_tasks(worker_pool *pool, unsigned helpers, uint32_t count, Task &task)
{
	if (!pool || helpers == 0 || count < 2 || pool->num_threads() == 0) {
		for (uint32_t i = 0; i < count; i++) task(i);
		return;
	}
	worker_job job;
	pool->open(&job, [](void *user, uint32_t i) { (*(Task *)user)(i); }, &task, std::min(helpers, count - 1));
	pool->publish(&job, count);
	pool->close(&job);
}

bool mirrors(const orvo_node *node, double scale)
{
	bool mirrored = orvo_matrix_determinant(&node->mesh_to_world) < 0.0;
	return scale < 0.0 ? !mirrored : mirrored;
}

// One placed mesh: its corners are numbered from `first_corner` on, key -1
// (the zero value in front of the values) first.
struct placed_mesh {
	const orvo_mesh *mesh;
	const orvo_vertex_vec3 *positions;
	orvo_matrix placement;
	bool turned;
	uint64_t first_corner;
	uint64_t corners; // values + 1
};

// A task's share of a placed mesh: corners or faces `begin` to `end`.
struct mesh_range {
	uint32_t mesh;
	uint64_t begin, end;
	uint64_t first_triangle; // face ranges: where their triangles go
	uint64_t kept;           // face ranges: their triangles that are checked
	uint64_t runs;           // face ranges: their volume runs
	float box[2][3];         // corner ranges: the box of their corners
};

// What one task of the last stages counted.
struct range_counts {
	uint64_t open_edges, overshared_edges, shells, open_shells, inside_out_shells;
};

// A hash of a position's bits, mixed through (as MurmurHash3's finaliser
// mixes) so that the low bits that pick a slot differ even for positions
// of a regular grid, whose bits differ in a few places only.
uint64_t hash_bits(const uint32_t b[3])
{
	uint64_t h = ((uint64_t)b[0] << 32 | b[1]) ^ (b[2] * 0x9E3779B97F4A7C15ull);
	h ^= h >> 33;
	h *= 0xFF51AFD7ED558CCDull;
	h ^= h >> 33;
	h *= 0xC4CEB9FE1A85EC53ull;
	h ^= h >> 33;
	return h;
}

// Lowest corner of a set; halves the path on the way. Every parent is an
// ancestor, and lower than its child, whatever other threads do at the
// same time: a link only ever changes a root, and a shortened path still
// ends at the same root.
uint32_t find_root(uint32_t *parent, uint32_t v)
{
	for (;;) {
		uint32_t p = shared(parent[v]).load(std::memory_order_relaxed);
		if (p == v) return v;
		uint32_t grand = shared(parent[p]).load(std::memory_order_relaxed);
		if (grand != p) shared(parent[v]).store(grand, std::memory_order_relaxed);
		v = grand;
	}
}

// Joins the sets of a and b: the higher root goes under the lower, so that
// a set's root is its lowest corner.
void join(uint32_t *parent, uint32_t a, uint32_t b)
{
	for (;;) {
		a = find_root(parent, a);
		b = find_root(parent, b);
		if (a == b) return;
		if (a < b) std::swap(a, b);
		uint32_t expected = a;
		if (shared(parent[a]).compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
	}
}

// Six times the signed volume of the tetrahedron that a triangle spans
// with the point r: the centre of the model's box rather than the origin,
// so that a model far from the origin loses little to cancellation.
double volume_term(const float *r, const float *a, const float *b, const float *c)
{
	double bx = (double)b[0] - a[0], by = (double)b[1] - a[1], bz = (double)b[2] - a[2];
	double cx = (double)c[0] - a[0], cy = (double)c[1] - a[1], cz = (double)c[2] - a[2];
	double nx = by * cz - bz * cy, ny = bz * cx - bx * cz, nz = bx * cy - by * cx;
	return ((double)a[0] - r[0]) * nx + ((double)a[1] - r[1]) * ny + ((double)a[2] - r[2]) * nz;
}

// A run of triangles of one shell, summed: the shells' volumes are the
// runs added up in the order of the faces, the same for every thread
// count.
struct volume_run {
	uint32_t root;
	double sum;
};

// A vertex has a handful of edges at most times: sorted in place without
// the set-up of a general sort.
void sort_short(uint32_t *begin, uint32_t *end)
{
	if (end - begin > 16) {
		std::sort(begin, end);
		return;
	}
	for (uint32_t *i = begin + 1; i < end; i++) {
		uint32_t v = *i;
		uint32_t *j = i;
		for (; j > begin && j[-1] > v; j--) *j = j[-1];
		*j = v;
	}
}

// The whole check's state; each stage is a method run as tasks.
struct checker {
	const placed_mesh *meshes;
	double scale;
	const output_memory *memory;
	uint64_t corners;

	float (*position)[3];  // each corner, placed, in the file's floats (-0 as 0)
	uint32_t *vertex;      // each corner's weld slot, then its welded vertex (lowest corner of its position); k_none: not finite
	uint64_t *slots;       // the weld table
	uint64_t mask;
	uint32_t *parent;      // union-find over the welded vertices
	uint64_t *edge_end;    // corners + 1: edges counted at their lower vertex, then where each vertex's edges end
	uint32_t *triangles;   // 3 welded vertices each; k_none first: left out
	uint32_t *edges;       // each edge's higher vertex, grouped by its lower one
	volume_run *runs;      // a face range's from where its triangles begin
	double *volume;        // at each shell's root: six times its volume
	unsigned char *open;   // at each shell's root: the shell has an open edge
	float centre[3];       // of the box around the placed corners

	std::atomic<bool> out_of_memory{false};

	// Corners: placed, rounded, welded and boxed (into `box`: lowest,
	// highest). A batch of corners is placed and hashed first and the
	// slots they go to fetched ahead, so that the cache misses of the
	// table overlap instead of coming one after the other.
	void place_and_weld(const mesh_range &r, float box[2][3])
	{
		const placed_mesh &m = meshes[r.mesh];
		for (uint64_t first = r.begin; first < r.end; first += k_weld_batch) {
			uint64_t hashes[k_weld_batch];
			uint32_t count = (uint32_t)std::min<uint64_t>(k_weld_batch, r.end - first);
			for (uint32_t i = 0; i < count; i++) {
				uint64_t k = first + i, corner = m.first_corner + k;
				orvo_vec3 c = orvo_transform_position(&m.placement, m.positions->values.data[(int64_t)k - 1]);
				if (scale != 1.0) {
					c.x *= scale;
					c.y *= scale;
					c.z *= scale;
				}
				float f[3] = {file_float(c.x), file_float(c.y), file_float(c.z)};
				bool finite = isfinite(f[0]) && isfinite(f[1]) && isfinite(f[2]);
				vertex[corner] = finite ? 0 : k_none;
				for (int a = 0; a < 3; a++) {
					if (f[a] == 0.0f) f[a] = 0.0f; // -0 and 0 are one position
					if (!finite) continue;
					box[0][a] = std::min(box[0][a], f[a]);
					box[1][a] = std::max(box[1][a], f[a]);
				}
				memcpy(position[corner], f, sizeof(f));
				uint32_t b[3];
				memcpy(b, f, sizeof(b));
				hashes[i] = hash_bits(b);
				__builtin_prefetch(&slots[hashes[i] & mask]);
			}
			for (uint32_t i = 0; i < count; i++) {
				uint64_t corner = m.first_corner + first + i;
				if (vertex[corner] != k_none) vertex[corner] = weld(hashes[i], (uint32_t)corner);
			}
		}
	}

	// The slot of a corner's position, from its hash. A slot once taken
	// keeps its position; of the corners at one position it keeps the
	// lowest number, whichever thread came first. The corner's position is
	// written before its number is published (release), and read only after
	// the number is seen (acquire).
	uint32_t weld(uint64_t h, uint32_t corner)
	{
		const float *p = position[corner];
		uint64_t tag = h & ~(uint64_t)0xFFFFFFFFu;
		uint64_t mine = tag | corner;
		for (uint64_t i = h & mask;; i = (i + 1) & mask) {
			std::atomic_ref<uint64_t> slot(slots[i]);
			uint64_t s = slot.load(std::memory_order_acquire);
			for (;;) {
				if (s == k_empty_slot) {
					if (slot.compare_exchange_weak(s, mine, std::memory_order_release, std::memory_order_acquire)) {
						return (uint32_t)i;
					}
					continue;
				}
				if ((s & ~(uint64_t)0xFFFFFFFFu) != tag || memcmp(position[(uint32_t)s], p, 3 * sizeof(float)) != 0) break;
				if ((uint32_t)s <= corner) return (uint32_t)i;
				if (slot.compare_exchange_weak(s, mine, std::memory_order_release, std::memory_order_acquire)) {
					return (uint32_t)i;
				}
			}
		}
	}

	// Corners: from weld slot to welded vertex; every corner its own set.
	void settle_vertices(uint64_t begin, uint64_t end)
	{
		for (uint64_t g = begin; g < end; g++) {
			// The slot of a later corner is fetched ahead (see the weld).
			if (g + k_weld_batch < end && vertex[g + k_weld_batch] != k_none) __builtin_prefetch(&slots[vertex[g + k_weld_batch]]);
			if (vertex[g] != k_none) vertex[g] = (uint32_t)slots[vertex[g]];
			parent[g] = (uint32_t)g;
			edge_end[g + 1] = 0;
			volume[g] = 0.0;
			open[g] = 0;
		}
	}

	// Faces: their triangles in welded vertices, each edge counted at its
	// lower vertex, and the vertices of each triangle joined.
	void make_triangles(mesh_range &r)
	{
		const placed_mesh &m = meshes[r.mesh];
		const orvo_vertex_vec3 &p = *m.positions;
		face_scratch scratch = make_face_scratch(memory);
		uint32_t *out = triangles + 3 * r.first_triangle;
		for (uint64_t f = r.begin; f < r.end; f++) {
			orvo_face face = m.mesh->faces.data[f];
			if (face.num_indices < 3) continue;
			bool ok = for_each_face_triangle(&scratch, m.mesh, p, face, [&](uint32_t a, uint32_t b, uint32_t c) {
				if (m.turned) std::swap(b, c);
				uint32_t at[3] = {a, b, c};
				uint32_t v[3];
				for (int i = 0; i < 3; i++) {
					uint32_t key = p.indices.data[at[i]];
					face_position(p, key); // a key beyond the values stops the program, as in the walk
					v[i] = vertex[m.first_corner + (uint32_t)(key + 1u)];
				}
				uint32_t *t = out;
				out += 3;
				if (v[0] == k_none || v[1] == k_none || v[2] == k_none || v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
					t[0] = k_none;
					return;
				}
				memcpy(t, v, sizeof(v));
				r.kept++;
				for (int e = 0; e < 3; e++) {
					shared(edge_end[std::min(v[e], v[(e + 1) % 3]) + 1]).fetch_add(1, std::memory_order_relaxed);
				}
				join(parent, v[0], v[1]);
				join(parent, v[0], v[2]);
			});
			if (!ok) {
				out_of_memory.store(true, std::memory_order_relaxed);
				break;
			}
		}
		free_face_scratch(&scratch);
	}

	// Vertices: each points at its shell's root straight away.
	void flatten(uint64_t begin, uint64_t end)
	{
		for (uint64_t g = begin; g < end; g++) {
			if (vertex[g] == g) shared(parent[g]).store(find_root(parent, (uint32_t)g), std::memory_order_relaxed);
		}
	}

	// Triangles: their edges listed at the lower vertex, and their volume
	// terms summed in runs of one shell.
	void list_edges(mesh_range &r, uint64_t end)
	{
		volume_run *out = runs + r.first_triangle;
		uint64_t count = 0;
		for (uint64_t t = r.first_triangle; t < end; t++) {
			const uint32_t *v = triangles + 3 * t;
			if (v[0] == k_none) continue;
			for (int e = 0; e < 3; e++) {
				uint32_t lo = std::min(v[e], v[(e + 1) % 3]), hi = std::max(v[e], v[(e + 1) % 3]);
				edges[shared(edge_end[lo]).fetch_add(1, std::memory_order_relaxed)] = hi;
			}
			uint32_t root = parent[v[0]];
			if (count == 0 || out[count - 1].root != root) out[count++] = volume_run{root, 0.0};
			out[count - 1].sum += volume_term(centre, position[v[0]], position[v[1]], position[v[2]]);
		}
		r.runs = count;
	}

	// Vertices: each one's edges sorted and counted; an open edge marks its
	// shell.
	void count_edges(uint64_t begin, uint64_t end, range_counts *counts)
	{
		for (uint64_t lo = begin; lo < end; lo++) {
			uint64_t from = lo == 0 ? 0 : edge_end[lo - 1], to = edge_end[lo];
			if (from == to) continue;
			sort_short(edges + from, edges + to);
			for (uint64_t i = from; i < to;) {
				uint64_t j = i + 1;
				while (j < to && edges[j] == edges[i]) j++;
				if (j - i == 1) {
					counts->open_edges++;
					shared(open[parent[lo]]).store(1, std::memory_order_relaxed);
				} else if (j - i > 2) {
					counts->overshared_edges++;
				}
				i = j;
			}
		}
	}

	// Vertices: the shells whose root they are.
	void count_shells(uint64_t begin, uint64_t end, range_counts *counts)
	{
		for (uint64_t g = begin; g < end; g++) {
			// A root with edges is a shell's: every vertex joined to
			// another is a corner of a triangle, and the root, its shell's
			// lowest vertex, is the lower end of all its edges.
			if (vertex[g] != g || parent[g] != g || edge_end[g] == (g == 0 ? 0 : edge_end[g - 1])) continue;
			counts->shells++;
			// An open shell encloses nothing: its "volume" depends on where
			// it is measured from, and says nothing about its facing.
			if (open[g]) counts->open_shells++;
			else if (volume[g] < 0.0) counts->inside_out_shells++;
		}
	}
};

uint64_t ranges_of(uint64_t count, uint64_t chunk) { return (count + chunk - 1) / chunk; }

} // namespace

bool check_model(const orvo_scene *scene, double scale, const output_memory *memory, model_check *check,
                 const model_check_threads *threads)
{
	*check = model_check{};
	worker_pool *pool = threads ? threads->pool : nullptr;
	unsigned helpers = threads ? threads->helpers : 0;
	uint64_t chunk = threads && threads->chunk ? threads->chunk : MODEL_CHECK_CHUNK;

	// The placed meshes, their corners and their faces' triangles.
	uint64_t placed = 0, corners = 0, triangle_bound = 0, corner_ranges = 0, face_ranges = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		placed++;
		corners += tmf_positions(node->mesh).values.count + 1;
		corner_ranges += ranges_of(tmf_positions(node->mesh).values.count + 1, chunk);
		face_ranges += ranges_of(node->mesh->faces.count, chunk);
	}
	if (corners >= k_max_corners || corner_ranges >= k_none || face_ranges >= k_none) return false;
	block<placed_mesh> meshes(memory);
	block<mesh_range> corner_range(memory), face_range(memory);
	if (!meshes.allocate(placed) || !corner_range.allocate(corner_ranges) || !face_range.allocate(face_ranges)) {
		return false;
	}
	placed = corners = corner_ranges = face_ranges = 0;
	for (size_t n = 0; n < scene->nodes.count; n++) {
		const orvo_node *node = scene->nodes.data[n];
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_vertex_vec3 &p = tmf_positions(node->mesh);
		uint64_t count = p.values.count + 1;
		meshes[placed] = placed_mesh{node->mesh, &p, tmf_placement(node), mirrors(node, scale), corners, count};
		for (uint64_t k = 0; k < count; k += chunk) {
			corner_range[corner_ranges++] = mesh_range{(uint32_t)placed, k, std::min(count, k + chunk), 0, 0, 0, {}};
		}
		const orvo_face_list &faces = node->mesh->faces;
		for (uint64_t f = 0; f < faces.count; f += chunk) {
			mesh_range r = {(uint32_t)placed, f, std::min<uint64_t>(faces.count, f + chunk), triangle_bound, 0, 0, {}};
			for (uint64_t i = r.begin; i < r.end; i++) {
				if (faces.data[i].num_indices >= 3) triangle_bound += faces.data[i].num_indices - 2;
			}
			face_range[face_ranges++] = r;
		}
		corners += count;
		placed++;
	}
	uint64_t table_size = 16;
	while (table_size < corners + corners / 2) table_size *= 2;

	checker c;
	c.meshes = meshes.data;
	c.scale = scale;
	c.memory = memory;
	c.corners = corners;
	block<float[3]> position(memory);
	block<uint32_t> vertex(memory), parent(memory), triangles(memory), edges(memory);
	block<uint64_t> slots(memory), edge_end(memory);
	block<double> volume(memory);
	block<volume_run> runs(memory);
	block<unsigned char> open(memory);
	uint64_t vertex_ranges = ranges_of(corners, chunk);
	block<range_counts> counts(memory);
	if (!position.allocate(corners) || !vertex.allocate(corners) || !slots.allocate(table_size) ||
	    !parent.allocate(corners) || !edge_end.allocate(corners + 1) || !triangles.allocate(3 * triangle_bound) ||
	    !edges.allocate(3 * triangle_bound) ||
	    !volume.allocate(corners) || !runs.allocate(triangle_bound) || !open.allocate(corners) || !counts.allocate(vertex_ranges)) {
		return false;
	}
	c.position = position.data;
	c.vertex = vertex.data;
	c.slots = slots.data;
	c.mask = table_size - 1;
	c.parent = parent.data;
	c.edge_end = edge_end.data;
	c.triangles = triangles.data;
	c.edges = edges.data;
	c.volume = volume.data;
	c.runs = runs.data;
	c.open = open.data;
	c.edge_end[0] = 0;

	auto by_table_range = [&](uint32_t i) {
		uint64_t begin = i * chunk * 4, end = std::min(table_size, begin + chunk * 4);
		for (uint64_t s = begin; s < end; s++) c.slots[s] = k_empty_slot;
	};
	run_tasks(pool, helpers, (uint32_t)ranges_of(table_size, chunk * 4), by_table_range);
	auto weld = [&](uint32_t i) {
		mesh_range &r = corner_range[i];
		for (int a = 0; a < 3; a++) {
			r.box[0][a] = INFINITY;
			r.box[1][a] = -INFINITY;
		}
		c.place_and_weld(r, r.box);
	};
	run_tasks(pool, helpers, (uint32_t)corner_ranges, weld);
	float box[2][3] = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
	for (uint64_t i = 0; i < corner_ranges; i++) {
		for (int a = 0; a < 3; a++) {
			box[0][a] = std::min(box[0][a], corner_range[i].box[0][a]);
			box[1][a] = std::max(box[1][a], corner_range[i].box[1][a]);
		}
	}
	for (int a = 0; a < 3; a++) c.centre[a] = box[0][a] <= box[1][a] ? file_float(((double)box[0][a] + box[1][a]) / 2.0) : 0.0f;
	auto settle = [&](uint32_t i) { c.settle_vertices(i * chunk, std::min(corners, (i + 1) * chunk)); };
	run_tasks(pool, helpers, (uint32_t)vertex_ranges, settle);
	auto make = [&](uint32_t i) { c.make_triangles(face_range[i]); };
	run_tasks(pool, helpers, (uint32_t)face_ranges, make);
	if (c.out_of_memory.load()) return false;

	// Edge counts to where each vertex's edges begin; listing them moves
	// each to where they end.
	for (uint64_t g = 0; g < corners; g++) c.edge_end[g + 1] += c.edge_end[g];
	auto flatten = [&](uint32_t i) { c.flatten(i * chunk, std::min(corners, (i + 1) * chunk)); };
	run_tasks(pool, helpers, (uint32_t)vertex_ranges, flatten);
	auto list = [&](uint32_t i) {
		uint64_t end = i + 1 < face_ranges ? face_range[i + 1].first_triangle : triangle_bound;
		c.list_edges(face_range[i], end);
	};
	run_tasks(pool, helpers, (uint32_t)face_ranges, list);
	for (uint64_t i = 0; i < face_ranges; i++) {
		const volume_run *run = c.runs + face_range[i].first_triangle;
		for (uint64_t j = 0; j < face_range[i].runs; j++) c.volume[run[j].root] += run[j].sum;
	}
	auto edge_counts = [&](uint32_t i) {
		counts[i] = range_counts{};
		c.count_edges(i * chunk, std::min(corners, (i + 1) * chunk), &counts[i]);
	};
	run_tasks(pool, helpers, (uint32_t)vertex_ranges, edge_counts);
	auto shells = [&](uint32_t i) { c.count_shells(i * chunk, std::min(corners, (i + 1) * chunk), &counts[i]); };
	run_tasks(pool, helpers, (uint32_t)vertex_ranges, shells);

	for (uint64_t i = 0; i < vertex_ranges; i++) {
		check->open_edges += counts[i].open_edges;
		check->overshared_edges += counts[i].overshared_edges;
		check->shells += counts[i].shells;
		check->open_shells += counts[i].open_shells;
		check->inside_out_shells += counts[i].inside_out_shells;
	}
	for (uint64_t i = 0; i < face_ranges; i++) check->triangles += face_range[i].kept;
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
