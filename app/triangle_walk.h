// The world-space triangle walk: every face of every mesh instance of a
// scene split into triangles, each corner placed by its node's
// `mesh_to_world` and multiplied by the output scale, corners ordered so
// that a mirroring placement keeps the facets of a closed part facing
// outward.
//
// The STL writer, the fuzz harness and the tests all walk scenes through
// this one header, so that what the fuzzer checks and what the tests decode
// is exactly what the converter writes. It needs nothing but the library,
// which is why it lives in a header: the fuzz targets link no converter
// code.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "orvo/orvo.h"

// A scene that breaks what the library promises about its lists (a corner
// outside its face, an index outside the positions) cannot be written
// safely: reading on would read outside the mesh. The walk stops the
// program instead, in release builds too, so that a fuzzer keeps the input.
[[noreturn]] inline void triangle_walk_fault(const char *what, size_t a, size_t b)
{
	fprintf(stderr, "tessaro: internal error: %s (%zu, %zu)\n", what, a, b);
	abort();
}

enum class walk_result {
	done,
	out_of_memory, // the index scratch or the position cache could not be allocated
	stopped,       // the visitor asked to stop
};

// One walk's working storage: the triangle index scratch, reused for every
// face and only grown, and a small table of recently placed positions.
//
// A visitor passed to `run` provides:
//   void mesh(const orvo_node *node)           once per mesh instance, before its faces
//   void degenerate_face()                      a face of fewer than 3 corners (nothing else happens)
//   bool triangle(const orvo_vec3 corners[3])   one placed triangle; false stops the walk
//   bool face_done(size_t face)                 after each face of 3 or more corners, with
//                                               its place in the mesh; false stops the walk
class triangle_walk {
public:
	// `scale` multiplies every coordinate after the node's placement.
	explicit triangle_walk(double scale) : scale_(scale) {}
	~triangle_walk()
	{
		free(scratch_);
		free(cache_);
	}
	triangle_walk(const triangle_walk &) = delete;
	triangle_walk &operator=(const triangle_walk &) = delete;

	template <typename Visitor> walk_result run(const orvo_scene *scene, Visitor &visitor)
	{
		if (!prepare()) return walk_result::out_of_memory;
		for (size_t n = 0; n < scene->nodes.count; n++) {
			const orvo_node *node = scene->nodes.data[n];
			if (!node->mesh || node->is_scene_root) continue;
			visitor.mesh(node);
			clear_cache();
			cache_node_ = node;
			walk_result r = run_faces_of(node, 0, node->mesh->faces.count, visitor);
			if (r != walk_result::done) return r;
		}
		return walk_result::done;
	}

	// Walks only the faces [begin, end) of the mesh instance `node`, as
	// `run` walks them; `visitor.mesh` is not called. A walk over a scene in
	// pieces gives the same triangles as one over the whole, in any order of
	// the pieces: the placed positions kept from one piece to the next are
	// those of the same instance.
	template <typename Visitor>
	walk_result run_faces(const orvo_node *node, size_t begin, size_t end, Visitor &visitor)
	{
		if (!prepare()) return walk_result::out_of_memory;
		if (node != cache_node_) {
			clear_cache();
			cache_node_ = node;
		}
		return run_faces_of(node, begin, end, visitor);
	}

private:
	static constexpr size_t k_scratch_start_triangles = 64;

	// Recently placed positions of the current mesh instance. Most position
	// values are shared by several corners (six triangle corners each in a
	// grid of quads) that come close to one another in face order, so a
	// small table saves most of the transforms without holding a copy of
	// the whole mesh. Slot i holds only keys whose low bits are i; an empty
	// slot holds a key that belongs elsewhere and so never matches.
	static constexpr uint32_t k_position_slots = 4096;
	struct position_cache {
		uint32_t key[k_position_slots];
		orvo_vec3 value[k_position_slots];
	};

	double scale_;
	uint32_t *scratch_ = nullptr;
	size_t scratch_triangles_ = 0;
	position_cache *cache_ = nullptr;
	const orvo_node *cache_node_ = nullptr; // the instance whose positions the cache holds

	bool prepare()
	{
		if (!reserve_scratch(k_scratch_start_triangles)) return false;
		if (!cache_) cache_ = (position_cache *)malloc(sizeof(position_cache));
		return cache_ != nullptr;
	}

	bool reserve_scratch(size_t triangles)
	{
		if (scratch_triangles_ >= triangles) return true;
		if (triangles > SIZE_MAX / (3 * sizeof(uint32_t))) return false;
		uint32_t *larger = (uint32_t *)realloc(scratch_, triangles * 3 * sizeof(uint32_t));
		if (!larger) return false;
		scratch_ = larger;
		scratch_triangles_ = triangles;
		return true;
	}

	void clear_cache()
	{
		for (uint32_t i = 0; i < k_position_slots; i++) cache_->key[i] = i ^ 1u;
	}

	orvo_vec3 placed_position(const orvo_vertex_vec3 &positions, const orvo_matrix &to_world, uint32_t key)
	{
		uint32_t slot = key & (k_position_slots - 1);
		if (cache_->key[slot] == key) return cache_->value[slot];
		// Read as signed: 0xFFFFFFFF selects the zero value in front of
		// `values`.
		int32_t value_index = (int32_t)key;
		if (value_index != -1 && (value_index < 0 || (size_t)value_index >= positions.values.count))
			triangle_walk_fault("position index outside the values", key, positions.values.count);
		orvo_vec3 p = orvo_transform_position(&to_world, positions.values.data[value_index]);
		if (scale_ != 1.0) {
			p.x *= scale_;
			p.y *= scale_;
			p.z *= scale_;
		}
		cache_->key[slot] = key;
		cache_->value[slot] = p;
		return p;
	}

	// Reverses the turning sense of a triangle.
	static void swap_turning(orvo_vec3 corners[3])
	{
		orvo_vec3 second = corners[1];
		corners[1] = corners[2];
		corners[2] = second;
	}

	template <typename Visitor>
	walk_result run_faces_of(const orvo_node *node, size_t begin, size_t end, Visitor &visitor)
	{
		const orvo_mesh *mesh = node->mesh;
		const orvo_matrix to_world = node->mesh_to_world;
		// A mirroring placement (negative determinant, e.g. a scale of
		// (-1, 1, 1)) reverses the turning sense of every face, and so does
		// a negative output scale. Swapping two corners restores it.
		bool mirrored = orvo_matrix_determinant(&to_world) < 0.0;
		if (scale_ < 0.0) mirrored = !mirrored;
		const orvo_vertex_vec3 &positions = mesh->vertex_position;
		if (end > mesh->faces.count) triangle_walk_fault("face range outside the mesh", end, mesh->faces.count);

		for (size_t f = begin; f < end; f++) {
			const orvo_face face = mesh->faces.data[f];
			if (face.num_indices < 3) {
				visitor.degenerate_face();
				continue;
			}
			if ((uint64_t)face.first_index + face.num_indices > positions.indices.count)
				triangle_walk_fault("face outside the index list", face.first_index, face.num_indices);

			if (face.num_indices == 3) {
				// A triangle stays as it is: its corners are read straight
				// from the index list, without the triangulator or the
				// scratch. Most meshes hold nothing else.
				const uint32_t *index = positions.indices.data + face.first_index;
				orvo_vec3 corners[3] = {placed_position(positions, to_world, index[0]),
				                        placed_position(positions, to_world, index[1]),
				                        placed_position(positions, to_world, index[2])};
				if (mirrored) swap_turning(corners);
				if (!visitor.triangle(corners)) return walk_result::stopped;
				if (!visitor.face_done(f)) return walk_result::stopped;
				continue;
			}

			if (!reserve_scratch((size_t)face.num_indices - 2)) return walk_result::out_of_memory;
			uint32_t triangles = orvo_triangulate_face(scratch_, scratch_triangles_ * 3, mesh, face);
			if (triangles != face.num_indices - 2)
				triangle_walk_fault("triangle count of a face", triangles, face.num_indices);
			for (uint32_t t = 0; t < triangles; t++) {
				orvo_vec3 corners[3];
				for (int c = 0; c < 3; c++) {
					uint32_t index = scratch_[t * 3 + c];
					if (index - face.first_index >= face.num_indices)
						triangle_walk_fault("corner outside its face", index, face.first_index);
					corners[c] = placed_position(positions, to_world, positions.indices.data[index]);
				}
				if (mirrored) swap_turning(corners);
				if (!visitor.triangle(corners)) return walk_result::stopped;
			}
			if (!visitor.face_done(f)) return walk_result::stopped;
		}
		return walk_result::done;
	}
};
