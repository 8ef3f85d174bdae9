// Skins of Draco-compressed glTF primitives: their joints and weights come
// from the compressed stream, so the corpus's Draco variants of skinned
// models are posed as their uncompressed copies are: the same box at rest
// and at two moments of the first animation, within the rounding of the
// compressed positions.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "corpus_manifest.h"
#include "orvo/orvo.h"

namespace {

struct Box {
	double min[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, max[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
	double size() const { return fmax(max[0] - min[0], fmax(max[1] - min[1], max[2] - min[2])); }
};

// The box of every mesh's vertices where the pose puts them, or an error.
std::string posed_box(const std::string &path, double time, bool skin, Box *box, size_t *weights)
{
	orvo_load_options o;
	memset(&o, 0, sizeof(o));
	o.compute_skinning = skin;
	o.evaluate_animation = time >= 0.0;
	o.animation_time = time;
	orvo_error error;
	orvo_scene *scene = orvo_load_file(path.c_str(), &o, &error);
	if (!scene) {
		char text[512];
		orvo_format_error(text, sizeof(text), &error);
		return text;
	}
	*weights = 0;
	for (const orvo_skin_cluster *cluster : scene->skin_clusters) *weights += cluster->num_weights;
	for (const orvo_mesh *mesh : scene->meshes) {
		for (const orvo_node *node : mesh->element.instance_nodes) {
			bool world = mesh->is_deformed && !mesh->deformed_is_local;
			const orvo_vertex_vec3 &positions = mesh->is_deformed ? mesh->deformed_position : mesh->vertex_position;
			for (const orvo_vec3 &v : positions.values) {
				orvo_vec3 p = world ? v : orvo_transform_position(&node->mesh_to_world, v);
				const double c[3] = {p.x, p.y, p.z};
				for (int a = 0; a < 3; a++) {
					box->min[a] = fmin(box->min[a], c[a]);
					box->max[a] = fmax(box->max[a], c[a]);
				}
			}
		}
	}
	orvo_free_scene(scene);
	return "";
}

TEST(PoseDraco, CompressedSkinsArePosedAsTheirUncompressedCopies)
{
	ORVO_CORPUS_DIR_OR_SKIP(dir);
	const char *models[][2] = {
	    {"glTF-Sample/CesiumMan/glTF-Draco/CesiumMan.gltf", "glTF-Sample/CesiumMan/glTF/CesiumMan.gltf"},
	    {"glTF-Sample/RiggedSimple/glTF-Draco/RiggedSimple.gltf", "glTF-Sample/RiggedSimple/glTF/RiggedSimple.gltf"},
	    {"glTF-Sample/RiggedFigure/glTF-Draco/RiggedFigure.gltf", "glTF-Sample/RiggedFigure/glTF-Binary/RiggedFigure.glb"},
	};
	for (const auto &model : models) {
		size_t moved = 0;
		for (double time : {-1.0, 0.5, 1.0}) {
			SCOPED_TRACE(std::string(model[0]) + " at " + std::to_string(time));
			Box draco, plain, stored;
			size_t draco_weights = 0, plain_weights = 0, stored_weights = 0;
			ASSERT_EQ(posed_box(dir + "/" + model[0], time, true, &draco, &draco_weights), "");
			ASSERT_EQ(posed_box(dir + "/" + model[1], time, true, &plain, &plain_weights), "");
			ASSERT_EQ(posed_box(dir + "/" + model[0], time, false, &stored, &stored_weights), "");
			// The compressed stream has vertices of its own (split and
			// joined otherwise), so only the presence of weights compares.
			EXPECT_GT(draco_weights, 0u);
			EXPECT_GT(plain_weights, 0u);
			double tolerance = 2e-3 * plain.size();
			for (int a = 0; a < 3; a++) {
				EXPECT_NEAR(draco.min[a], plain.min[a], tolerance) << "axis " << a;
				EXPECT_NEAR(draco.max[a], plain.max[a], tolerance) << "axis " << a;
			}
			// The pose is not the mesh as stored.
			for (int a = 0; a < 3; a++) {
				moved += fabs(stored.min[a] - plain.min[a]) > 10 * tolerance ||
				         fabs(stored.max[a] - plain.max[a]) > 10 * tolerance;
			}
		}
		EXPECT_GT(moved, 0u) << model[0] << ": no moment moves the mesh away from where it is stored";
	}
}

} // namespace
