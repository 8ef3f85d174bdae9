// The posing pass over ranges of vertices on the load's worker pool: a
// skinned grid of several ranges posed by pools of every size gives the
// same positions, to the last bit, as a load without a pool; clusters that
// list their vertices out of order (posed from the per-vertex table) give
// the same as clusters in order (posed from the clusters' lists); and the
// positions are those of the skinning formula worked out here from the
// grid's own bones and weights.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "app/worker_pool.h"
#include "orvo/orvo.h"
#include "skinned_grid.h"

namespace {

// 40401 vertices: more than two of the pass's ranges, and many of its
// blocks, with ends that fall inside rows of the grid.
constexpr long cells_for_ranges = 200;
constexpr int bones = 12;

struct Loaded {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	~Loaded() { orvo_free_scene(scene); }
	std::string message() const
	{
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return text;
	}
};

// A pool of `workers` threads lent to one load (0: none).
struct Pool {
	std::unique_ptr<worker_pool> threads;
	worker_lending lending;
	void lend(size_t workers, orvo_load_options *options)
	{
		if (workers == 0) return;
		threads = std::make_unique<worker_pool>(workers);
		worker_pool_lend(threads.get(), workers, &lending, &options->worker_pool);
	}
};

void load(Loaded *out, const void *data, size_t size, size_t workers, bool omit_tables)
{
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	options.compute_skinning = true;
	options.omit_skin_vertex_weights = omit_tables;
	Pool pool;
	pool.lend(workers, &options);
	out->scene = orvo_load_memory(data, size, &options, &out->error);
}

const orvo_mesh *posed_mesh(const Loaded &loaded)
{
	if (!loaded.scene || loaded.scene->meshes.count == 0) return nullptr;
	return loaded.scene->meshes.data[0];
}

// The index of the first vertex whose position differs in any bit, or -1.
long first_difference(const orvo_mesh *a, const orvo_mesh *b)
{
	if (a->deformed_position.values.count != b->deformed_position.values.count) return 0;
	for (size_t v = 0; v < a->deformed_position.values.count; v++) {
		if (memcmp(&a->deformed_position.values.data[v], &b->deformed_position.values.data[v], sizeof(orvo_vec3)) != 0)
			return (long)v;
	}
	return -1;
}

struct Model {
	const char *name;
	std::string bytes;
};

std::vector<Model> models(const skinned::skinned_grid &grid)
{
	fbxw::Bytes fbx = skinned::write_fbx(grid), reversed = skinned::write_fbx(grid, true);
	return {{"fbx", std::string(fbx.begin(), fbx.end())},
	        {"fbx, clusters in descending order", std::string(reversed.begin(), reversed.end())},
	        {"glb", skinned::write_glb(grid)}};
}

TEST(PoseParallel, EveryPoolSizePosesTheGridAlike)
{
	skinned::skinned_grid grid = skinned::make_grid(cells_for_ranges, bones);
	for (const Model &model : models(grid)) {
		Loaded reference;
		load(&reference, model.bytes.data(), model.bytes.size(), 0, false);
		const orvo_mesh *expected = posed_mesh(reference);
		ASSERT_TRUE(expected && expected->is_deformed) << model.name << ": " << reference.message();
		ASSERT_EQ(expected->deformed_position.values.count, grid.side * grid.side) << model.name;
		for (size_t workers : {1, 2, 3, 7, 16, 64}) {
			for (bool omit_tables : {false, true}) {
				Loaded loaded;
				load(&loaded, model.bytes.data(), model.bytes.size(), workers, omit_tables);
				const orvo_mesh *mesh = posed_mesh(loaded);
				ASSERT_TRUE(mesh) << model.name << ", " << workers << " workers: " << loaded.message();
				EXPECT_EQ(first_difference(mesh, expected), -1)
				    << model.name << ", " << workers << " workers, tables " << (omit_tables ? "omitted" : "kept");
			}
		}
	}
}

TEST(PoseParallel, ClustersOutOfOrderGiveTheSameTablesAndPose)
{
	skinned::skinned_grid grid = skinned::make_grid(cells_for_ranges, bones);
	std::vector<Model> files = models(grid);
	Loaded in_order, reversed;
	load(&in_order, files[0].bytes.data(), files[0].bytes.size(), 3, false);
	load(&reversed, files[1].bytes.data(), files[1].bytes.size(), 3, false);
	ASSERT_TRUE(posed_mesh(in_order) && posed_mesh(reversed)) << in_order.message() << reversed.message();
	EXPECT_EQ(first_difference(posed_mesh(in_order), posed_mesh(reversed)), -1);

	ASSERT_EQ(in_order.scene->skin_deformers.count, 1u);
	ASSERT_EQ(reversed.scene->skin_deformers.count, 1u);
	const orvo_skin_deformer *a = in_order.scene->skin_deformers.data[0], *b = reversed.scene->skin_deformers.data[0];
	ASSERT_EQ(a->vertices.count, grid.side * grid.side);
	ASSERT_EQ(b->vertices.count, a->vertices.count);
	ASSERT_EQ(a->weights.count, b->weights.count);
	EXPECT_EQ(a->max_weights_per_vertex, (size_t)skinned::k_influences);
	EXPECT_EQ(b->max_weights_per_vertex, (size_t)skinned::k_influences);
	for (size_t v = 0; v < a->vertices.count; v++) {
		const orvo_skin_vertex &va = a->vertices.data[v], &vb = b->vertices.data[v];
		ASSERT_EQ(va.weight_begin, vb.weight_begin) << "vertex " << v;
		ASSERT_EQ(va.num_weights, (uint32_t)skinned::k_influences) << "vertex " << v;
		ASSERT_EQ(vb.num_weights, va.num_weights) << "vertex " << v;
		for (uint32_t i = 0; i < va.num_weights; i++) {
			const orvo_skin_weight &wa = a->weights.data[va.weight_begin + i], &wb = b->weights.data[vb.weight_begin + i];
			ASSERT_EQ(wa.cluster_index, wb.cluster_index) << "vertex " << v;
			ASSERT_EQ(wa.weight, wb.weight) << "vertex " << v;
			// In cluster order.
			if (i > 0) {
				ASSERT_GT(wa.cluster_index, a->weights.data[va.weight_begin + i - 1].cluster_index);
			}
		}
	}
}

// The placement of bone `i` of the chain: each bone moves along X by the
// gap to the one before and turns by the bend about Z, after its parent.
struct Affine {
	double m[3][4];
};

Affine multiply(const Affine &a, const Affine &b)
{
	Affine r = {};
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 4; j++) {
			r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + (j == 3 ? a.m[i][3] : 0);
		}
	}
	return r;
}

std::vector<Affine> bone_placements(int count)
{
	double angle = skinned::k_bend_degrees * M_PI / 180.0, c = cos(angle), s = sin(angle);
	std::vector<Affine> out;
	Affine parent = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
	for (int i = 0; i < count; i++) {
		double gap = i == 0 ? 0.0 : skinned::bone_x(i, count) - skinned::bone_x(i - 1, count);
		Affine local = {{{c, -s, 0, gap}, {s, c, 0, 0}, {0, 0, 1, 0}}};
		parent = multiply(parent, local);
		out.push_back(parent);
	}
	return out;
}

TEST(PoseParallel, GridIsPosedByTheSkinningFormula)
{
	skinned::skinned_grid grid = skinned::make_grid(cells_for_ranges, bones);
	std::vector<Affine> placements = bone_placements(bones);
	std::vector<Model> files = models(grid);
	for (const Model &model : files) {
		Loaded loaded;
		load(&loaded, model.bytes.data(), model.bytes.size(), 3, true);
		const orvo_mesh *mesh = posed_mesh(loaded);
		ASSERT_TRUE(mesh) << model.name << ": " << loaded.message();
		ASSERT_FALSE(mesh->deformed_is_local) << model.name;
		// The .glb writes its bones' numbers with six decimals; the bend
		// moves the far end of the grid by several units.
		double tolerance = strcmp(model.name, "glb") == 0 ? 1e-2 : 1e-9;
		for (size_t v = 0; v < grid.side * grid.side; v += 97) {
			double p[3] = {grid.positions[v * 3], grid.positions[v * 3 + 1], grid.positions[v * 3 + 2]};
			double sum[3] = {0, 0, 0}, total = 0;
			for (int k = 0; k < skinned::k_influences; k++) {
				int bone = grid.joints[v * 4 + k];
				double w = grid.weights[v * 4 + k];
				// To the bone's own space at binding: X less the bone's place.
				double q[3] = {p[0] - skinned::bone_x(bone, bones), p[1], p[2]};
				const Affine &m = placements[(size_t)bone];
				for (int r = 0; r < 3; r++) sum[r] += w * (m.m[r][0] * q[0] + m.m[r][1] * q[1] + m.m[r][2] * q[2] + m.m[r][3]);
				total += w;
			}
			orvo_vec3 got = mesh->deformed_position.values.data[v];
			EXPECT_NEAR(got.x, sum[0] / total, tolerance) << model.name << ", vertex " << v;
			EXPECT_NEAR(got.y, sum[1] / total, tolerance) << model.name << ", vertex " << v;
			EXPECT_NEAR(got.z, sum[2] / total, tolerance) << model.name << ", vertex " << v;
		}
	}
}

TEST(PoseParallel, GltfClustersListTheirVerticesInOrder)
{
	skinned::skinned_grid grid = skinned::make_grid(cells_for_ranges, bones);
	std::string glb = skinned::write_glb(grid);
	Loaded loaded;
	load(&loaded, glb.data(), glb.size(), 7, true);
	ASSERT_TRUE(loaded.scene) << loaded.message();
	ASSERT_EQ(loaded.scene->skin_deformers.count, 1u);
	const orvo_skin_deformer *skin = loaded.scene->skin_deformers.data[0];
	ASSERT_EQ(skin->clusters.count, (size_t)bones);
	// Each joint's vertices and weights as the grid gives them.
	std::vector<std::vector<uint32_t>> vertices((size_t)bones);
	std::vector<std::vector<double>> weights((size_t)bones);
	for (size_t v = 0; v < grid.side * grid.side; v++) {
		for (int k = 0; k < skinned::k_influences; k++) {
			vertices[grid.joints[v * 4 + k]].push_back((uint32_t)v);
			weights[grid.joints[v * 4 + k]].push_back(grid.weights[v * 4 + k]);
		}
	}
	for (size_t j = 0; j < (size_t)bones; j++) {
		const orvo_skin_cluster *cluster = skin->clusters.data[j];
		ASSERT_EQ(cluster->num_weights, vertices[j].size()) << "joint " << j;
		for (size_t i = 0; i < cluster->num_weights; i++) {
			ASSERT_EQ(cluster->vertices.data[i], vertices[j][i]) << "joint " << j << ", entry " << i;
			ASSERT_EQ(cluster->weights.data[i], weights[j][i]) << "joint " << j << ", entry " << i;
		}
	}
	// Omitted tables stay omitted.
	EXPECT_EQ(skin->vertices.count, 0u);
	EXPECT_EQ(skin->weights.count, 0u);
}

} // namespace
