// `orvo_evaluate_scene`: a loaded scene posed afterwards must match, to the
// last bit, the same pose taken during the load (`compute_skinning`,
// `evaluate_animation`) on every posed model of the corpus, whatever pose
// the scene was loaded in; the new scene is a scene of its own (its nodes
// link to each other, it outlives the scene it came from) and leaves that
// scene as it was; failures name their cause and leave nothing behind.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "corpus_manifest.h"
#include "orvo/orvo.h"
#include "skinned_grid.h"

namespace {

struct Scene {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	Scene() = default;
	Scene(const Scene &) = delete;
	~Scene() { orvo_free_scene(scene); }
	std::string message() const
	{
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return text;
	}
};

// A moment of the first animation, or the static pose (`time` < 0).
orvo_load_options load_options(double time, bool skin)
{
	orvo_load_options o;
	memset(&o, 0, sizeof(o));
	o.compute_skinning = skin;
	o.read_deformers = true;
	if (time >= 0.0) {
		o.evaluate_animation = true;
		o.animation_time = time;
		o.animation_linear_keys = true;
	}
	return o;
}

orvo_evaluate_options evaluate_options(double time)
{
	orvo_evaluate_options o;
	memset(&o, 0, sizeof(o));
	if (time >= 0.0) {
		o.evaluate_animation = true;
		o.animation_time = time;
		o.animation_linear_keys = true;
	}
	return o;
}

// The first difference between two posed scenes, or "".
std::string pose_difference(const orvo_scene *a, const orvo_scene *b)
{
	if (a->nodes.count != b->nodes.count) return "node count";
	for (size_t i = 0; i < a->nodes.count; i++) {
		if (memcmp(&a->nodes.data[i]->world_matrix, &b->nodes.data[i]->world_matrix, sizeof(orvo_matrix)) != 0)
			return "world matrix of node " + std::to_string(i);
		if (memcmp(&a->nodes.data[i]->mesh_to_world, &b->nodes.data[i]->mesh_to_world, sizeof(orvo_matrix)) != 0)
			return "mesh placement of node " + std::to_string(i);
	}
	if (a->meshes.count != b->meshes.count) return "mesh count";
	for (size_t i = 0; i < a->meshes.count; i++) {
		const orvo_mesh *ma = a->meshes.data[i], *mb = b->meshes.data[i];
		if (ma->is_deformed != mb->is_deformed || ma->deformed_is_local != mb->deformed_is_local)
			return "deformation of mesh " + std::to_string(i);
		if (!ma->is_deformed) continue;
		const orvo_vec3_list &pa = ma->deformed_position.values, &pb = mb->deformed_position.values;
		if (pa.count != pb.count) return "vertex count of mesh " + std::to_string(i);
		for (size_t v = 0; v < pa.count; v++) {
			if (memcmp(&pa.data[v], &pb.data[v], sizeof(orvo_vec3)) != 0)
				return "vertex " + std::to_string(v) + " of mesh " + std::to_string(i);
		}
	}
	return "";
}

double pose_time(const std::string &pose) { return pose == "static" ? -1.0 : strtod(pose.c_str() + 2, nullptr); }

TEST(PoseEvaluate, EveryCorpusPoseMatchesTheLoadTimePose)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	std::vector<corpus::Row> rows = corpus::read_table(dir + "/POSE_EXPECTED.tsv");
	ASSERT_FALSE(rows.empty());
	std::set<std::string> files;
	for (const corpus::Row &row : rows) files.insert(row.at("relative_path"));
	size_t compared = 0;
	for (const std::string &file : files) {
		std::string path = dir + "/" + file;
		std::vector<double> times;
		for (const corpus::Row &row : rows) {
			if (row.at("relative_path") == file) times.push_back(pose_time(row.at("case")));
		}
		// Sources in the static pose and at the last moment of the table:
		// the evaluation starts from the nodes' properties either way.
		for (double source_time : {-1.0, times.back()}) {
			Scene source;
			orvo_load_options source_options = load_options(source_time, false);
			source.scene = orvo_load_file(path.c_str(), &source_options, &source.error);
			ASSERT_TRUE(source.scene) << file << ": " << source.message();
			for (double time : times) {
				SCOPED_TRACE(file + " at " + std::to_string(time) + ", loaded at " + std::to_string(source_time));
				Scene at_load, evaluated;
				orvo_load_options options = load_options(time, true);
				at_load.scene = orvo_load_file(path.c_str(), &options, &at_load.error);
				ASSERT_TRUE(at_load.scene) << at_load.message();
				orvo_evaluate_options eval = evaluate_options(time);
				evaluated.scene = orvo_evaluate_scene(source.scene, &eval, &evaluated.error);
				ASSERT_TRUE(evaluated.scene) << evaluated.message();
				EXPECT_EQ(pose_difference(at_load.scene, evaluated.scene), "");
				compared++;
			}
		}
	}
	EXPECT_GE(compared, files.size() * 2);
}

TEST(PoseEvaluate, NewSceneIsItsOwnAndOutlivesTheSource)
{
	skinned::skinned_grid grid = skinned::make_grid(12, 6);
	fbxw::Bytes fbx = skinned::write_fbx(grid);
	orvo_load_options options = load_options(-1.0, false);
	orvo_scene *source = orvo_load_memory(fbx.data(), fbx.size(), &options, nullptr);
	ASSERT_TRUE(source);
	// The source as stored: no mesh is posed, and its nodes' matrices.
	ASSERT_EQ(source->meshes.count, 1u);
	EXPECT_FALSE(source->meshes.data[0]->is_deformed);
	std::vector<orvo_matrix> source_matrices;
	for (const orvo_node *node : source->nodes) source_matrices.push_back(node->world_matrix);

	orvo_evaluate_options eval = evaluate_options(-1.0);
	orvo_error error;
	orvo_scene *posed = orvo_evaluate_scene(source, &eval, &error);
	ASSERT_TRUE(posed);
	EXPECT_EQ(error.code, ORVO_ERROR_NONE);
	EXPECT_FALSE(source->meshes.data[0]->is_deformed) << "the source stays as it was";
	for (size_t i = 0; i < source->nodes.count; i++) {
		EXPECT_EQ(memcmp(&source->nodes.data[i]->world_matrix, &source_matrices[i], sizeof(orvo_matrix)), 0);
	}
	orvo_free_scene(source);

	// Every link between nodes and meshes stays inside the new scene.
	ASSERT_EQ(posed->nodes.count, source_matrices.size());
	EXPECT_EQ(posed->root_node, posed->nodes.data[0]);
	for (const orvo_node *node : posed->nodes) {
		EXPECT_EQ(node->element.scene, posed);
		EXPECT_EQ(posed->elements.data[node->element.element_id], &node->element);
		if (node->parent) {
			EXPECT_EQ(posed->nodes.data[node->parent->element.typed_id], node->parent);
		}
		for (const orvo_node *child : node->children) EXPECT_EQ(child->parent, node);
		if (node->mesh) {
			EXPECT_EQ(node->mesh, posed->meshes.data[node->mesh->element.typed_id]);
		}
	}
	const orvo_mesh *mesh = posed->meshes.data[0];
	EXPECT_EQ(mesh->element.scene, posed);
	ASSERT_EQ(mesh->element.instance_nodes.count, 1u);
	EXPECT_EQ(mesh->element.instance_nodes.data[0]->mesh, mesh);
	ASSERT_TRUE(mesh->is_deformed);
	// The far end of the grid is bent away from where it is stored.
	size_t far = grid.side - 1;
	EXPECT_GT(fabs(mesh->deformed_position.values.data[far].y - grid.positions[far * 3 + 1]), 0.1);
	// A pose of the pose is the same pose, and the data it shares stays
	// alive as long as it does.
	orvo_scene *again = orvo_evaluate_scene(posed, &eval, nullptr);
	ASSERT_TRUE(again);
	EXPECT_EQ(pose_difference(posed, again), "");
	orvo_vec3 far_vertex = mesh->deformed_position.values.data[far];
	orvo_free_scene(posed);
	const orvo_mesh *again_mesh = again->meshes.data[0];
	EXPECT_EQ(again_mesh->vertex_position.values.count, grid.side * grid.side);
	EXPECT_EQ(memcmp(&again_mesh->deformed_position.values.data[far], &far_vertex, sizeof(orvo_vec3)), 0);
	orvo_free_scene(again);
}

TEST(PoseEvaluate, FailuresNameTheirCauseAndLeaveNothingBehind)
{
	orvo_evaluate_options eval = evaluate_options(-1.0);
	orvo_error error;
	EXPECT_EQ(orvo_evaluate_scene(nullptr, &eval, &error), nullptr);
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Bad argument");

	skinned::skinned_grid grid = skinned::make_grid(8, 4);
	fbxw::Bytes fbx = skinned::write_fbx(grid);
	orvo_load_options options = load_options(-1.0, false);
	Scene source;
	source.scene = orvo_load_memory(fbx.data(), fbx.size(), &options, &source.error);
	ASSERT_TRUE(source.scene) << source.message();

	eval = evaluate_options(0.5);
	eval.animation_name = orvo_string{"walk", 4};
	EXPECT_EQ(orvo_evaluate_scene(source.scene, &eval, &error), nullptr);
	EXPECT_EQ(std::string(error.message.data, error.message.length), "Unknown animation");
	EXPECT_STREQ(error.detail, "\"walk\": the file has no animation");

	// Every allocation call of either memory failing in turn fails the call
	// with the allocator's message, until the limit lets it finish.
	for (int which = 0; which < 2; which++) {
		bool finished = false;
		for (size_t limit = 1; limit < 200 && !finished; limit++) {
			orvo_evaluate_options limited = evaluate_options(-1.0);
			(which == 0 ? limited.temp_memory : limited.result_memory).call_limit = limit;
			orvo_scene *posed = orvo_evaluate_scene(source.scene, &limited, &error);
			if (posed) {
				finished = true;
				EXPECT_TRUE(posed->meshes.data[0]->is_deformed);
				orvo_free_scene(posed);
				break;
			}
			ASSERT_EQ(error.code, ORVO_ERROR_ALLOCATION_LIMIT) << (which ? "result" : "temp") << " limit " << limit;
		}
		EXPECT_TRUE(finished) << (which ? "result" : "temp");
	}
}

} // namespace
