// What counts as a zero vector. Loads scale normals to unit length in two
// places with different rules, and each rule is kept on purpose: the
// optional renormalisation drops vectors of length 2^-511 or less (and NaN)
// to zero, while generated normals and normals carried through a
// geometric transform scale every non-zero vector, however short.
#include <gtest/gtest.h>

#include "orvo/core/vector_math.h"
#include "orvo/orvo.h"

#include <math.h>

#include <string>

namespace {

struct normalize_case {
	const char *name;
	orvo_vec3 in;
	bool drop_short; // ORVOI_TINY and zero, else 0 and the vector itself
	orvo_vec3 out;
	double tolerance = 0.0;
};

// Below 2^-511 the squared length is subnormal and has lost digits, so a
// short vector scales to unit length only roughly.
constexpr double rough = 1e-4;

void expect_same(orvo_vec3 actual, orvo_vec3 expected, double tolerance = 0.0)
{
	const double a[3] = {actual.x, actual.y, actual.z}, e[3] = {expected.x, expected.y, expected.z};
	for (int i = 0; i < 3; i++) {
		if (isnan(e[i])) {
			EXPECT_TRUE(isnan(a[i])) << "component " << i;
		} else if (tolerance > 0.0) {
			EXPECT_NEAR(a[i], e[i], tolerance) << "component " << i;
		} else {
			EXPECT_DOUBLE_EQ(a[i], e[i]) << "component " << i;
		}
	}
}

orvo_mesh *only_mesh(orvo_scene *scene)
{
	if (!scene || scene->meshes.count != 1) return nullptr;
	return scene->meshes.data[0];
}

orvo_scene *load_obj(const std::string &text, bool compute_normals, bool renormalize)
{
	orvo_load_options opts = {};
	opts.format_hint = ORVO_FILE_FORMAT_OBJ;
	opts.compute_missing_normals = compute_normals;
	opts.renormalize_normals = renormalize;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_memory(text.data(), text.size(), &opts, &error);
	EXPECT_NE(scene, nullptr) << (error.message.data ? error.message.data : "");
	return scene;
}

} // namespace

TEST(VectorMath, NormalizeFollowsTheCallersRuleForShortVectors)
{
	const double nan = NAN;
	const normalize_case cases[] = {
	    {"ordinary, dropping", {3, 4, 0}, true, {0.6, 0.8, 0}},
	    {"ordinary, keeping", {0, -3, 4}, false, {0, -0.6, 0.8}},
	    {"just above 2^-511", {0, 0, 1.5e-154}, true, {0, 0, 1}},
	    {"2^-511 exactly is dropped", {1.4916681462400413e-154, 0, 0}, true, {0, 0, 0}},
	    {"short but non-zero is scaled", {1e-160, 0, 0}, false, {1, 0, 0}, rough},
	    {"short is dropped", {1e-160, 0, 0}, true, {0, 0, 0}},
	    {"zero stays zero", {0, 0, 0}, false, {0, 0, 0}},
	    {"NaN is dropped", {nan, 0, 0}, true, {0, 0, 0}},
	    {"NaN is kept", {nan, 1, 0}, false, {nan, 1, 0}},
	};
	for (const normalize_case &c : cases) {
		SCOPED_TRACE(c.name);
		orvo_vec3 out = c.drop_short ? orvoi_normalize_vec3(c.in, ORVOI_TINY, orvo_vec3{0, 0, 0})
		                             : orvoi_normalize_vec3(c.in, 0.0, c.in);
		expect_same(out, c.out, c.tolerance);
	}
}

// A triangle of sides 1e-80 has a weighted normal of length about 1e-160:
// its generated normal is still the unit face normal.
TEST(VectorMath, GeneratedNormalsOfATinyFaceAreUnitVectors)
{
	orvo_scene *scene = load_obj("v 0 0 0\nv 1e-80 0 0\nv 0 1e-80 0\nf 1 2 3\n", true, false);
	orvo_mesh *mesh = only_mesh(scene);
	ASSERT_NE(mesh, nullptr);
	ASSERT_TRUE(mesh->vertex_normal.present);
	ASSERT_GE(mesh->vertex_normal.values.count, 1u);
	for (const orvo_vec3 &n : mesh->vertex_normal.values) expect_same(n, orvo_vec3{0, 0, 1}, rough);
	orvo_free_scene(scene);
}

// Renormalisation scales a file's normals and drops those too short to
// have a direction; without it they stay as written.
TEST(VectorMath, RenormalizedFileNormalsDropShortOnes)
{
	const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 2\nvn 1e-160 0 0\nf 1//1 2//2 3//1\n";
	for (bool renormalize : {false, true}) {
		SCOPED_TRACE(renormalize ? "renormalized" : "as written");
		orvo_scene *scene = load_obj(text, false, renormalize);
		orvo_mesh *mesh = only_mesh(scene);
		ASSERT_NE(mesh, nullptr);
		ASSERT_EQ(mesh->vertex_normal.values.count, 2u);
		expect_same(mesh->vertex_normal.values.data[0], renormalize ? orvo_vec3{0, 0, 1} : orvo_vec3{0, 0, 2});
		expect_same(mesh->vertex_normal.values.data[1], renormalize ? orvo_vec3{0, 0, 0} : orvo_vec3{1e-160, 0, 0});
		orvo_free_scene(scene);
	}
}
