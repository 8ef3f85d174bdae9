// The print aids: "--check" on fixtures of known open edges, shells and
// inside-out parts, "--fit" boxes in every unit, and "--split" parts that
// together are the single STL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model_check.h"
#include "app/model_fit.h"
#include "app/tessaro.h"
#include "app/worker_pool.h"
#include "fbx_writer.h"
#include "test_converter_util.h"
#include "tmf_reader.h"

using namespace tessaro_test;

namespace {

std::vector<orvo_vec3> box(orvo_vec3 lo, orvo_vec3 hi)
{
	return {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
	        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
}

// Outward quads; `inside_out` turns every face.
std::vector<std::vector<int32_t>> box_faces(bool inside_out = false)
{
	std::vector<std::vector<int32_t>> faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
	                                           {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
	if (inside_out) {
		for (std::vector<int32_t> &f : faces) std::reverse(f.begin(), f.end());
	}
	return faces;
}

std::string check_text(const orvo_scene *scene, double scale = 1.0, const model_check_threads *threads = nullptr)
{
	model_check check;
	if (!check_model(scene, scale, &k_heap_memory, &check, threads)) return "(out of memory)";
	char text[256];
	format_check(text, sizeof(text), &check);
	return text;
}

struct scoped_print_settings {
	double scale = g_scale, unit = g_output_unit;
	int keep_axes = g_keep_axes, split = g_split, check = g_check;
	fit_size fit = g_fit;
	scoped_print_settings(double new_scale, fit_size new_fit, int new_split = 0, int new_check = 0)
	{
		g_scale = new_scale;
		g_output_unit = 0.0;
		g_keep_axes = 0;
		g_fit = new_fit;
		g_split = new_split;
		g_check = new_check;
	}
	~scoped_print_settings()
	{
		g_scale = scale;
		g_output_unit = unit;
		g_keep_axes = keep_axes;
		g_fit = fit;
		g_split = split;
		g_check = check;
	}
};

} // namespace

TEST(ModelCheck, ClosedOpenOversharedAndInsideOutShellsAreCounted)
{
	auto closed = make_mesh(box({0, 0, 0}, {1, 1, 1}), box_faces());
	std::vector<std::vector<int32_t>> five = box_faces();
	five.pop_back();
	auto open = make_mesh(box({3, 0, 0}, {4, 1, 1}), five);
	auto turned = make_mesh(box({6, 0, 0}, {7, 1, 1}), box_faces(true));
	// A closed box with a fin on one of its edges: that edge has three
	// triangles, and the fin's two other edges are open.
	std::vector<orvo_vec3> fin_positions = box({9, 0, 0}, {10, 1, 1});
	fin_positions.push_back({9.5, 2, 0});
	std::vector<std::vector<int32_t>> fin_faces = box_faces();
	fin_faces.push_back({2, 3, 8});
	auto fin = make_mesh(fin_positions, fin_faces);
	// A box cut into two meshes of three faces each: their corners weld.
	std::vector<std::vector<int32_t>> faces = box_faces();
	std::vector<std::vector<int32_t>> first_half(faces.begin(), faces.begin() + 3);
	std::vector<std::vector<int32_t>> second_half(faces.begin() + 3, faces.end());
	auto half_a = make_mesh(box({0, 5, 0}, {1, 6, 1}), first_half);
	auto half_b = make_mesh(box({0, 5, 0}, {1, 6, 1}), second_half);

	struct check_case {
		const char *name;
		std::vector<std::pair<orvo_mesh *, orvo_matrix>> placed;
		double scale;
		std::string line;
	};
	const std::vector<check_case> cases = {
		{"closed box", {{&closed->mesh, identity_matrix()}}, 1.0, "closed, 1 shell"},
		{"closed box, mirrored by its node", {{&closed->mesh, scale_matrix(-1, 1, 1)}}, 1.0, "closed, 1 shell"},
		{"closed box, mirrored by the scale", {{&closed->mesh, identity_matrix()}}, -2.0, "closed, 1 shell"},
		{"a face missing", {{&open->mesh, identity_matrix()}}, 1.0, "4 open edges in 1 of 1 shell"},
		{"inside out", {{&turned->mesh, identity_matrix()}}, 1.0, "closed, 1 shell, 1 shell inside out"},
		{"a fin", {{&fin->mesh, identity_matrix()}}, 1.0,
		 "2 open edges in 1 of 1 shell, 1 edge shared by more than two triangles"},
		{"two halves weld into one box", {{&half_a->mesh, identity_matrix()}, {&half_b->mesh, identity_matrix()}}, 1.0,
		 "closed, 1 shell"},
		{"all of them",
		 {{&closed->mesh, identity_matrix()},
		  {&open->mesh, identity_matrix()},
		  {&turned->mesh, identity_matrix()},
		  {&fin->mesh, identity_matrix()},
		  {&closed->mesh, translation_matrix(0, 0, 5)}},
		 1.0, "6 open edges in 2 of 5 shells, 1 edge shared by more than two triangles, 1 shell inside out"},
	};
	// The same figures on one thread and on several, in tasks of a few
	// corners or faces each (so that one position, one shell and one edge
	// are met by several tasks at once), and in one task for all.
	worker_pool pool(3);
	const model_check_threads thread_cases[] = {{nullptr, 0, 0}, {&pool, 3, 1}, {&pool, 2, 3}, {&pool, 3, 0}};
	for (const check_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		test_scene scene;
		for (const auto &p : tc.placed) scene.add_node(p.first, p.second);
		for (const model_check_threads &threads : thread_cases) {
			SCOPED_TRACE(testing::Message() << threads.helpers << " helpers, tasks of " << threads.chunk);
			EXPECT_EQ(check_text(scene.get(), tc.scale, &threads), tc.line);
		}
	}

	// Every failed allocation fails the check, and nothing is left held.
	test_scene scene;
	scene.add_node(&fin->mesh, identity_matrix());
	scene.add_node(&open->mesh, identity_matrix());
	for (int n = 1;; n++) {
		struct counting {
			int calls = 0, fail_at = 0, held = 0;
			static void *allocate(void *user, size_t size)
			{
				counting *m = (counting *)user;
				if (++m->calls == m->fail_at) return nullptr;
				m->held++;
				return malloc(size);
			}
			static void release(void *user, void *block)
			{
				((counting *)user)->held--;
				free(block);
			}
		} memory;
		memory.fail_at = n;
		output_memory record = {counting::allocate, counting::release, &memory};
		model_check check;
		bool ok = check_model(scene.get(), 1.0, &record, &check);
		EXPECT_EQ(memory.held, 0);
		if (memory.calls < n) {
			EXPECT_TRUE(ok);
			EXPECT_EQ(check.open_edges, 6u);
			break;
		}
		EXPECT_FALSE(ok) << "allocation " << n;
	}
}

TEST(ModelCheck, FacingIsToldForShellsFarFromTheOriginAndFarSmallerThanTheModel)
{
	// Boxes whose volume is tiny beside their distance from the origin,
	// or beside the size of the model: the sign of each one's volume is
	// still its facing.
	struct facing_case {
		const char *name;
		orvo_vec3 lo, hi;
		bool inside_out;
	};
	const std::vector<facing_case> boxes = {
		{"a unit cube 100 km out", {1e5, 1e5, 1e5}, {1e5 + 1, 1e5 + 1, 1e5 + 1}, false},
		{"the same, turned", {1e5 + 2, 1e5, 1e5}, {1e5 + 3, 1e5 + 1, 1e5 + 1}, true},
		{"a cube of 0.125 beside them", {1e5 + 5, 1e5 + 5, 1e5 + 5}, {1e5 + 5.125, 1e5 + 5.125, 1e5 + 5.125}, true},
		{"a cube of 1e-3 at the origin", {0, 0, 0}, {1e-3, 1e-3, 1e-3}, true},
		{"a cube of 1e-3 beside it", {0.5, 0, 0}, {0.501, 1e-3, 1e-3}, false},
	};
	std::vector<std::unique_ptr<test_mesh>> meshes;
	test_scene scene;
	uint64_t inside_out = 0;
	for (const facing_case &b : boxes) {
		meshes.push_back(make_mesh(box(b.lo, b.hi), box_faces(b.inside_out)));
		scene.add_node(&meshes.back()->mesh, identity_matrix());
		inside_out += b.inside_out;
	}
	worker_pool pool(2);
	model_check_threads threads = {&pool, 2, 2};
	model_check check;
	ASSERT_TRUE(check_model(scene.get(), 1.0, &k_heap_memory, &check, &threads));
	EXPECT_EQ(check.shells, boxes.size());
	EXPECT_EQ(check.open_edges, 0u);
	EXPECT_EQ(check.inside_out_shells, inside_out);
	// Each box alone, too.
	for (size_t i = 0; i < boxes.size(); i++) {
		SCOPED_TRACE(boxes[i].name);
		test_scene one;
		one.add_node(&meshes[i]->mesh, identity_matrix());
		EXPECT_EQ(check_text(one.get()), boxes[i].inside_out ? "closed, 1 shell, 1 shell inside out" : "closed, 1 shell");
	}
}

TEST(ModelFit, SizesAreReadWithTheirUnits)
{
	struct fit_case {
		const char *text;
		double value, meters;
		bool refused;
	};
	const std::vector<fit_case> cases = {
		{"120mm", 120, 0.001, false}, {"4in", 4, 0.0254, false}, {"12.5cm", 12.5, 0.01, false},
		{"0.2m", 0.2, 1.0, false},    {"50", 50, 0.0, false},    {"0", 0, 0, true},
		{"-3mm", 0, 0, true},         {"12ft", 0, 0, true},      {"mm", 0, 0, true},
		{" 12", 0, 0, true},          {"inf", 0, 0, true},       {"12 mm", 0, 0, true},
	};
	for (const fit_case &tc : cases) {
		fit_size fit = {-1, -1};
		const char *reason = parse_fit(tc.text, &fit);
		EXPECT_EQ(reason != nullptr, tc.refused) << tc.text;
		if (!tc.refused) {
			EXPECT_EQ(fit.value, tc.value) << tc.text;
			EXPECT_EQ(fit.meters, tc.meters) << tc.text;
		}
	}
}

TEST(ModelFit, LargestSideBecomesTheSizeInEveryUnit)
{
	const std::string cube_obj = "v 0 0 0\nv 10 0 0\nv 10 5 0\nv 0 5 0\nv 0 0 2\nv 10 0 2\nv 10 5 2\nv 0 5 2\n"
	                             "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";
	struct fit_case {
		const char *name;
		std::string file_name, bytes, output;
		fit_size fit;
		double scale;
		std::string size_line;
	};
	// The FBX cube: 10 units a side, Y up, in the stated unit.
	const std::vector<fit_case> cases = {
		{"cm file to STL, millimetres asked", "cube.fbx", fbxw::cube_fbx(10.0, 1.0), "cube.stl", {120, 0.001}, 1.0,
		 "      size 12.0 x 12.0 x 12.0 (cm), fitted to 12 cm, x1.2"},
		{"cm file to 3MF, inches asked", "cube.fbx", fbxw::cube_fbx(10.0, 1.0), "cube.3mf", {4, 0.0254}, 1.0,
		 "      size 101.6 x 101.6 x 101.6 (mm), fitted to 101.6 mm, x1.02"},
		{"m file to 3MF, a bare number, then scaled", "cube.fbx", fbxw::cube_fbx(10.0, 100.0), "cube.3mf", {50, 0.0}, 2.0,
		 "      size 100.0 x 100.0 x 100.0 (mm), fitted to 50 mm, x0.005"},
		{"inch file to STL, metres asked", "cube.fbx", fbxw::cube_fbx(10.0, 2.54), "cube.stl", {0.0254, 1.0}, 1.0,
		 "      size 1.0 x 1.0 x 1.0 (inch), fitted to 1 inch, x0.1"},
		{"OBJ without unit to STL, a bare number", "box.obj", cube_obj, "box.stl", {5, 0.0}, 1.0,
		 "      size 5.0 x 2.5 x 1.0, fitted to 5, x0.5"},
		{"OBJ without unit to STL, millimetres asked", "box.obj", cube_obj, "box.stl", {20, 0.001}, 1.0,
		 "      size 20.0 x 10.0 x 4.0 (mm), fitted to 20 mm, x2"},
		{"OBJ to 3MF", "box.obj", cube_obj, "box.3mf", {1, 0.0254}, 1.0,
		 "      size 25.4 x 12.7 x 5.08 (mm), fitted to 25.4 mm, x2.54"},
	};
	for (const fit_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file(tc.file_name), tc.bytes);
		scoped_print_settings settings(tc.scale, tc.fit);
		captured c = capture([&] { return convert(console_stdio(), dir.file(tc.file_name).c_str(), dir.file(tc.output).c_str()); });
		ASSERT_EQ(c.result, 1) << c.err;
		size_t at = c.out.find("      size ");
		ASSERT_NE(at, std::string::npos) << c.out;
		EXPECT_EQ(c.out.substr(at, c.out.find('\n', at) - at), tc.size_line);
	}
}

TEST(SplitOutput, PartsTogetherAreTheSingleStlAndHaveSafeUniqueNames)
{
	auto a = make_mesh(box({0, 0, 0}, {1, 1, 1}), box_faces());
	auto b = make_mesh(box({0, 0, 0}, {2, 1, 1}), box_faces());
	test_scene scene;
	orvo_node *n1 = scene.add_node(&a->mesh, translation_matrix(5, 0, 0));
	n1->element.name = orvo_string{"wheel", 5};
	orvo_node *n2 = scene.add_node(&a->mesh, scale_matrix(-1, 1, 1));
	n2->element.name = orvo_string{"Wheel", 5}; // one name up to case
	orvo_node *n3 = scene.add_node(&b->mesh, identity_matrix());
	n3->element.name = orvo_string{"../body: main", 13};
	scene.add_node(&b->mesh, translation_matrix(0, 9, 0)); // no name
	const orvo_scene *s = scene.get();

	scratch_folder dir;
	stl_counts counts;
	ASSERT_TRUE(write_stl(console_stdio(), s, dir.file("car.stl").c_str(), &counts));
	std::vector<stl_record> whole = read_stl(dir.file("car.stl")).records;

	scratch_folder parts;
	scoped_print_settings settings(1.0, fit_size{0, 0}, 1, 1);
	// Converting goes through a file: write the scene's parts directly.
	captured c = capture([&] { return convert_scene_parts(console_stdio(), s, parts.file("car.stl").c_str()); });
	ASSERT_EQ(c.result, 1) << c.err;
	std::vector<std::string> names = {"car-_body_main.stl", "car-part.stl", "car-wheel.stl", "car-Wheel-2.stl"};
	std::vector<std::string> sorted_names = names;
	std::sort(sorted_names.begin(), sorted_names.end());
	EXPECT_EQ(folder_entries(parts), sorted_names);
	std::vector<stl_record> joined;
	for (const char *name : {"car-wheel.stl", "car-Wheel-2.stl", "car-_body_main.stl", "car-part.stl"}) {
		std::vector<stl_record> r = read_stl(parts.file(name)).records;
		joined.insert(joined.end(), r.begin(), r.end());
	}
	ASSERT_EQ(joined.size(), whole.size());
	EXPECT_EQ(memcmp(joined.data(), whole.data(), whole.size() * sizeof(stl_record)), 0);
	// One check line per part.
	size_t lines = 0;
	for (size_t at = c.out.find("check: closed, 1 shell"); at != std::string::npos; at = c.out.find("check: closed", at + 1)) lines++;
	EXPECT_EQ(lines, 4u) << c.out;

	struct name_case {
		const char *name, *safe;
	};
	const std::vector<name_case> safe_cases = {
		{"wheel front/left", "wheel_front_left"}, {"CON", "CON_"},   {"lpt1.x", "lpt1_.x"}, {"...", "part"},
		{"", "part"},                             {"a\tb", "a_b"},    {"räder", "räder"},   {"com0", "com0"},
		{".hidden.", "hidden"},
	};
	for (const name_case &tc : safe_cases) {
		char out[72];
		safe_part_name(out, tc.name, strlen(tc.name));
		EXPECT_STREQ(out, tc.safe) << tc.name;
	}
	char out[72];
	std::string long_name(100, 'x');
	safe_part_name(out, long_name.c_str(), long_name.size());
	EXPECT_EQ(strlen(out), 64u);
}
