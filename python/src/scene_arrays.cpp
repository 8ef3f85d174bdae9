#include "python/src/scene_arrays.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "app/tmf_model_xml.h"
#include "app/triangle_walk.h"

namespace py = pybind11;

namespace {

std::string string_of(orvo_string s) { return s.data ? std::string(s.data, s.length) : std::string(); }

// A read-only array over memory the scene owns. An empty list may have no
// storage at all, so it gets a fresh empty array of the same shape.
template <typename T>
py::array view(py::object owner, const void *data, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides)
{
	bool empty = data == nullptr;
	for (py::ssize_t extent : shape) empty = empty || extent == 0;
	py::array a = empty ? py::array(py::dtype::of<T>(), shape)
	                    : py::array(py::dtype::of<T>(), shape, strides, data, owner);
	a.attr("setflags")(py::arg("write") = false);
	return a;
}

py::object vec3_values(py::object owner, const orvo_vec3_list &values)
{
	return view<double>(owner, values.data, {(py::ssize_t)values.count, 3}, {sizeof(orvo_vec3), sizeof(double)});
}

py::object index_view(py::object owner, const orvo_uint32_list &list)
{
	return view<uint32_t>(owner, list.data, {(py::ssize_t)list.count}, {sizeof(uint32_t)});
}

// A 4x4 matrix (row-major, last row 0 0 0 1) of an affine orvo matrix,
// scaled after the placement as the converter scales its output.
py::array_t<double> matrix4(const orvo_matrix &m, double scale)
{
	py::array_t<double> a({4, 4});
	auto r = a.mutable_unchecked<2>();
	for (int row = 0; row < 3; row++) {
		for (int col = 0; col < 4; col++) r(row, col) = m.v[col * 3 + row] * scale;
	}
	r(3, 0) = r(3, 1) = r(3, 2) = 0.0;
	r(3, 3) = 1.0;
	return a;
}

py::object attribute(py::object owner, const orvo_vertex_vec3 &a)
{
	if (!a.present) return py::none();
	return py::make_tuple(vec3_values(owner, a.values), index_view(owner, a.indices));
}

py::object attribute(py::object owner, const orvo_vertex_vec2 &a)
{
	if (!a.present) return py::none();
	py::object values =
	    view<double>(owner, a.values.data, {(py::ssize_t)a.values.count, 2}, {sizeof(orvo_vec2), sizeof(double)});
	return py::make_tuple(values, index_view(owner, a.indices));
}

py::object attribute(py::object owner, const orvo_vertex_vec4 &a)
{
	if (!a.present) return py::none();
	py::object values =
	    view<double>(owner, a.values.data, {(py::ssize_t)a.values.count, 4}, {sizeof(orvo_vec4), sizeof(double)});
	return py::make_tuple(values, index_view(owner, a.indices));
}

// True when the faces follow one another in the corner list without gaps,
// as every reader stores them: the corner list is then the polygon list.
bool faces_in_corner_order(const orvo_mesh *mesh)
{
	uint64_t next = 0;
	for (const orvo_face &f : mesh->faces) {
		if (f.first_index != next) return false;
		next += f.num_indices;
	}
	return next <= mesh->vertex_indices.count;
}

// Writes the placed triangles of a walk into room reserved for all of
// them, as the STL writer encodes them: a triangle with a corner at NaN or
// infinity is left out.
struct triangle_collector {
	float *out;
	size_t capacity; // triangles
	size_t written = 0;
	void mesh(const orvo_node *) {}
	void degenerate_face() {}
	bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		if (!(a.finite & b.finite & c.finite)) return true;
		if (written == capacity) return false; // more than the meshes' own counts: never
		float *t = out + 9 * written++;
		memcpy(t, a.file, sizeof(a.file));
		memcpy(t + 3, b.file, sizeof(b.file));
		memcpy(t + 6, c.file, sizeof(c.file));
		return true;
	}
	bool face_done(size_t) { return true; }
};

} // namespace

// A node's record holds copies only, so it needs no owner; the parameter
// keeps the records' functions alike.
py::dict node_record(py::object, const orvo_node *node, double scale)
{
	py::dict d;
	d["name"] = string_of(node->element.name);
	d["parent"] = node->parent ? py::cast(node->parent->element.typed_id) : py::none();
	py::list children;
	for (const orvo_node *child : node->children) children.append(child->element.typed_id);
	d["children"] = children;
	d["mesh"] = node->mesh ? py::cast(node->mesh->element.typed_id) : py::none();
	d["world"] = matrix4(node->world_matrix, scale);
	d["mesh_to_world"] = matrix4(node->mesh_to_world, scale);
	d["visible"] = node->visibility;
	return d;
}

py::dict mesh_record(py::object owner, const orvo_mesh *mesh)
{
	py::dict d;
	d["name"] = string_of(mesh->element.name);
	d["vertices"] = vec3_values(owner, mesh->vertices);
	// The evaluated pose of a skinned or shape-keyed mesh, in world space
	// unless `deformed_is_local`.
	d["deformed_vertices"] = mesh->is_deformed ? vec3_values(owner, mesh->deformed_position.values) : py::none();
	d["deformed_is_local"] = mesh->deformed_is_local;

	d["face_materials"] = mesh->face_material.count ? index_view(owner, mesh->face_material) : py::none();
	py::list materials;
	for (const orvo_material *m : mesh->materials) materials.append(m->element.typed_id);
	d["materials"] = materials;
	d["normals"] = attribute(owner, mesh->vertex_normal);
	d["uvs"] = attribute(owner, mesh->vertex_uv);
	d["colors"] = attribute(owner, mesh->vertex_color);
	return d;
}

py::tuple mesh_polygons(py::object owner, const orvo_mesh *mesh)
{
	size_t num_faces = mesh->faces.count;
	py::array_t<int64_t> offsets((py::ssize_t)num_faces + 1);
	auto o = offsets.mutable_unchecked<1>();
	o(0) = 0;
	py::object indices;
	if (faces_in_corner_order(mesh)) {
		for (size_t i = 0; i < num_faces; i++) o((py::ssize_t)i + 1) = o((py::ssize_t)i) + mesh->faces.data[i].num_indices;
		orvo_uint32_list used = {mesh->vertex_indices.data, (size_t)o((py::ssize_t)num_faces)};
		indices = index_view(owner, used);
	} else {
		// Faces out of order: the polygon list is gathered once, a copy.
		std::vector<uint32_t> gathered;
		for (size_t i = 0; i < num_faces; i++) {
			orvo_face f = mesh->faces.data[i];
			gathered.insert(gathered.end(), mesh->vertex_indices.data + f.first_index,
			                mesh->vertex_indices.data + f.first_index + f.num_indices);
			o((py::ssize_t)i + 1) = (int64_t)gathered.size();
		}
		py::array_t<uint32_t> copy((py::ssize_t)gathered.size());
		if (!gathered.empty()) memcpy(copy.mutable_data(), gathered.data(), gathered.size() * sizeof(uint32_t));
		copy.attr("setflags")(py::arg("write") = false);
		indices = copy;
	}
	offsets.attr("setflags")(py::arg("write") = false);
	return py::make_tuple(offsets, indices);
}

py::array_t<uint32_t> mesh_triangles(const orvo_mesh *mesh)
{
	py::array_t<uint32_t> result({(py::ssize_t)mesh->num_triangles, (py::ssize_t)3});
	uint32_t *out = result.mutable_data();
	std::vector<uint32_t> scratch(3 * (mesh->max_face_triangles ? mesh->max_face_triangles : 1));
	size_t written = 0;
	for (const orvo_face &f : mesh->faces) {
		if (f.num_indices < 3) continue;
		uint32_t n = orvo_triangulate_face(scratch.data(), scratch.size(), mesh, f);
		if (written + n > mesh->num_triangles) break; // the library's count is the bound
		for (uint32_t k = 0; k < 3 * n; k++) out[3 * written + k] = mesh->vertex_indices.data[scratch[k]];
		written += n;
	}
	result.resize({(py::ssize_t)written, (py::ssize_t)3});
	return result;
}

py::dict material_record(const orvo_material *material)
{
	py::dict d;
	d["name"] = string_of(material->element.name);
	bool stated;
	orvo_vec3 c = tmf_base_color(material, &stated);
	d["base_color"] = stated ? py::object(py::make_tuple(c.x, c.y, c.z)) : py::object(py::none());
	return d;
}

py::dict settings_record(const orvo_scene *scene)
{
	static constexpr const char *k_axis_names[] = {"+x", "-x", "+y", "-y", "+z", "-z", "unknown"};
	auto axis = [](orvo_axis_code code) { return k_axis_names[(unsigned)code <= 6 ? (unsigned)code : 6]; };
	py::dict d;
	double unit = scene->file_settings.meters_per_unit;
	d["unit"] = unit > 0.0 ? py::cast(unit) : py::none();
	const orvo_axis_set &axes = scene->file_settings.file_axes;
	d["axes"] = py::make_tuple(axis(axes.coord_axis), axis(axes.up_axis), axis(axes.front_axis));
	const orvo_application &app = scene->metadata.original_application;
	d["application"] = py::make_tuple(string_of(app.vendor), string_of(app.name), string_of(app.version));
	d["creator"] = string_of(scene->metadata.creator);
	d["file_format"] = (int)scene->metadata.file_format;
	d["frame_rate"] = scene->file_settings.frame_rate;
	return d;
}

py::list warning_texts(const orvo_scene *scene)
{
	py::list list;
	for (const orvo_warning &w : scene->metadata.warning_list) list.append(string_of(w.text));
	return list;
}

namespace {

// A run of faces of one mesh instance, and where its triangles go: room
// for every triangle its faces can give, starting at `first`.
struct walk_chunk {
	const orvo_node *node;
	size_t begin, end; // faces
	size_t first;      // triangle slot of the chunk's first triangle
	size_t capacity;   // triangles its faces can give
	size_t written;    // triangles it gave (a corner at NaN or infinity drops one)
	bool out_of_memory;
};

// Chunks of about this many triangles: big enough that a thread claims
// few of them, small enough that the threads end together.
constexpr size_t k_chunk_triangles = 1u << 16;

std::vector<walk_chunk> plan_chunks(const orvo_scene *scene)
{
	std::vector<walk_chunk> chunks;
	size_t slot = 0;
	for (const orvo_node *node : scene->nodes) {
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_face_list &faces = node->mesh->faces;
		size_t begin = 0, triangles = 0;
		for (size_t f = 0; f < faces.count; f++) {
			uint32_t n = faces.data[f].num_indices;
			triangles += n >= 3 ? n - 2 : 0;
			if (triangles >= k_chunk_triangles || f + 1 == faces.count) {
				chunks.push_back(walk_chunk{node, begin, f + 1, slot, triangles, 0, false});
				slot += triangles;
				begin = f + 1;
				triangles = 0;
			}
		}
	}
	return chunks;
}

void walk_chunks(std::vector<walk_chunk> &chunks, std::atomic<size_t> &next, float *out, double scale)
{
	triangle_walk walk(scale);
	for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
		walk_chunk &c = chunks[i];
		triangle_collector collect{out + 9 * c.first, c.capacity};
		walk_result r = walk.run_faces(c.node, c.begin, c.end, collect);
		c.written = collect.written;
		c.out_of_memory = r == walk_result::out_of_memory;
	}
}

} // namespace

bool world_triangles(const orvo_scene *scene, double scale, unsigned threads, py::array_t<float> *result)
{
	std::vector<walk_chunk> chunks = plan_chunks(scene);
	size_t capacity = chunks.empty() ? 0 : chunks.back().first + chunks.back().capacity;
	*result = py::array_t<float>({(py::ssize_t)capacity, (py::ssize_t)3, (py::ssize_t)3});
	float *out = result->mutable_data();
	size_t written = 0;
	bool out_of_memory = false;
	{
		py::gil_scoped_release unlocked;
		// The chunks are walked on several threads, each into its own
		// slots; a walk in pieces gives the triangles of a whole walk, so
		// closing the gaps left by dropped triangles gives the converter's
		// sequence whatever the thread count.
		std::atomic<size_t> next{0};
		size_t helpers = threads > 1 && chunks.size() > 1 ? std::min<size_t>(threads, chunks.size()) - 1 : 0;
		std::vector<std::thread> pool;
		try {
			for (size_t t = 0; t < helpers; t++) pool.emplace_back(walk_chunks, std::ref(chunks), std::ref(next), out, scale);
		} catch (const std::system_error &) {
			// Fewer threads than asked: the calling thread walks the rest.
		}
		walk_chunks(chunks, next, out, scale);
		for (std::thread &t : pool) t.join();
		for (const walk_chunk &c : chunks) {
			out_of_memory = out_of_memory || c.out_of_memory;
			if (c.first != written && c.written) memmove(out + 9 * written, out + 9 * c.first, c.written * 9 * sizeof(float));
			written += c.written;
		}
	}
	if (out_of_memory) return false;
	if (written < capacity) result->resize({(py::ssize_t)written, (py::ssize_t)3, (py::ssize_t)3}, false);
	return true;
}
