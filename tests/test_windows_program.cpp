// tessaro.exe run as a Windows user runs it: double-clicked in a folder
// (no arguments, that folder current) or with model files dropped onto it
// (their full paths as arguments), on models whose names are outside the
// ANSI code page. The program is started with CreateProcessW, so its
// command line and its folder listing go through the real system calls.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fbx_writer.h"
#include "orvo/orvo.h"
#include "windows_run.h"

using namespace tessaro_test;

namespace {

using lines = std::vector<std::string>;

// A closed unit cube, each face wound counter-clockwise seen from outside.
const std::string k_cube_obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                               "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                               "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";

// The same cube as a binary FBX file.
const std::string k_cube_fbx = fbxw::cube_fbx();

struct model_file {
	std::string name;
	const std::string *content;
};

// Models named in Latin, Cyrillic, CJK and Greek letters, one with a blank
// (the command line must quote it), in both formats and extension cases.
const std::vector<model_file> k_models = {
	{"plain.obj", &k_cube_obj},
	{"модель.obj", &k_cube_obj},
	{"模型.fbx", &k_cube_fbx},
	{"Μοντέλο.FBX", &k_cube_fbx},
	{"my model.obj", &k_cube_obj},
};

const lines k_banner = {
	"tessaro 1.0  -  tessaro.example",
	"Converts FBX / OBJ / glTF / STL / PLY / OFF / 3MF to binary STL. No file-size limit.",
};

// Models go into folders named in Cyrillic, so that the full paths of
// dropped files are not ASCII either.
const char *const k_folder_prefix = "модели ";

void add_models(const wide_folder &dir)
{
	for (const model_file &m : k_models) write_wide_file(dir.file(m.name), *m.content);
}

std::string stl_name_of(const std::string &name) { return name.substr(0, name.rfind('.')) + ".stl"; }

std::string reading_line(size_t bytes)
{
	char size[32];
	snprintf(size, sizeof(size), "%.1f %s", bytes < 1024 ? (double)bytes : bytes / 1024.0, bytes < 1024 ? "B" : "KB");
	return std::string("  reading ") + size + " ...";
}

struct tried_file {
	std::string name;
	std::string size_line; // shows that the program itself could open the file
};

// The files the program worked on, in its order, from line `first` on: each
// is an empty line, the input name, and the indented lines of its
// conversion; the summary line ends the list.
std::vector<tried_file> files_tried(const lines &out, size_t first)
{
	std::vector<tried_file> files;
	size_t i = first;
	while (i + 2 < out.size() && out[i].empty() && out[i + 1].rfind("  ", 0) != 0 &&
	       out[i + 1].find(" converted, ") == std::string::npos) {
		files.push_back({out[i + 1], out[i + 2]});
		i += 2;
		while (i < out.size() && out[i].rfind("  ", 0) == 0) i++;
	}
	return files;
}

const model_file *model_named(const std::string &name)
{
	for (const model_file &m : k_models) {
		if (m.name == name) return &m;
	}
	return nullptr;
}

void expect_opened_everything(const program_result &r)
{
	EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("File not found"), std::string::npos) << r.err;
}

bool loads(const std::string &content, const char *extension)
{
	wide_folder dir(k_folder_prefix);
	const std::string path = dir.file_utf8(std::string("probe") + extension);
	write_wide_file(dir.file(std::string("probe") + extension), content);
	orvo_load_options options = {};
	orvo_error error = {};
	orvo_scene *scene = orvo_load_file(path.c_str(), &options, &error);
	if (!scene) return false;
	// A load that succeeds before the format's mesh reader exists gives a
	// scene without the cube.
	bool has_cube = scene->meshes.count == 1 && scene->meshes.data[0]->num_faces == 6;
	orvo_free_scene(scene);
	return has_cube;
}

// Whole conversions start by loading the cube through the library, so that
// a loader that fails is named as the cause rather than the program.
#define ASSERT_LOADS_CUBE(content, extension)                                                                      \
	ASSERT_TRUE(loads(content, extension)) << "the library does not load the " extension " cube"

uint32_t le_u32(const std::string &bytes, size_t at)
{
	const unsigned char *p = (const unsigned char *)bytes.data() + at;
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

double le_f32(const std::string &bytes, size_t at)
{
	uint32_t bits = le_u32(bytes, at);
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

// The unit cube in binary STL: 12 triangles enclosing volume 1, whatever
// rotation the axis conversion applied.
void expect_cube_stl(const std::wstring &path)
{
	std::string bytes;
	ASSERT_TRUE(read_wide_file(path, &bytes)) << utf8(path) << " was not written";
	ASSERT_EQ(bytes.size(), 84u + 12u * 50u) << utf8(path);
	EXPECT_EQ(le_u32(bytes, 80), 12u);
	double volume = 0.0;
	for (size_t at = 84; at < bytes.size(); at += 50) {
		double c[3][3];
		for (int k = 0; k < 3; k++)
			for (int j = 0; j < 3; j++) c[k][j] = le_f32(bytes, at + 12 + 12 * k + 4 * j);
		volume += (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
		           c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) /
		          6.0;
	}
	EXPECT_NEAR(volume, 1.0, 1e-6) << utf8(path);
}

lines sorted(lines v)
{
	std::sort(v.begin(), v.end());
	return v;
}

lines model_names()
{
	lines names;
	for (const model_file &m : k_models) names.push_back(m.name);
	return names;
}

} // namespace

TEST(WindowsProgram, DoubleClickFindsEveryModelWhateverScriptItsNameIsIn)
{
	wide_folder dir(k_folder_prefix);
	add_models(dir);
	write_wide_file(dir.file("заметки.txt"), "not a model");
	ASSERT_TRUE(CreateDirectoryW(dir.file("папка.obj").c_str(), nullptr));

	program_result r = run_program(dir.path, {});
	ASSERT_TRUE(r.finished);
	lines out = console_lines(r.out);
	const size_t n = k_models.size();
	ASSERT_GE(out.size(), 4u) << r.out;
	EXPECT_EQ(lines(out.begin(), out.begin() + 4),
	          (lines{k_banner[0], k_banner[1], "", "Found " + std::to_string(n) + " model files in this folder."}));
	lines tried;
	for (const tried_file &f : files_tried(out, 4)) {
		tried.push_back(f.name);
		const model_file *m = model_named(f.name);
		ASSERT_NE(m, nullptr) << f.name;
		EXPECT_EQ(f.size_line, reading_line(m->content->size())) << f.name;
	}
	EXPECT_EQ(sorted(tried), sorted(model_names())) << r.out;
	expect_opened_everything(r);
}

TEST(WindowsProgram, DroppedFilesArriveByFullPathWhateverScriptTheirNameIsIn)
{
	wide_folder dir(k_folder_prefix);
	add_models(dir);
	std::vector<std::string> args;
	for (const model_file &m : k_models) args.push_back(dir.file_utf8(m.name));

	// Started from elsewhere, as Explorer starts a program a file is dropped on.
	wide_folder elsewhere(k_folder_prefix);
	program_result r = run_program(elsewhere.path, args);
	ASSERT_TRUE(r.finished);
	std::vector<tried_file> tried = files_tried(console_lines(r.out), 2);
	ASSERT_EQ(tried.size(), k_models.size()) << r.out;
	for (size_t i = 0; i < tried.size(); i++) {
		EXPECT_EQ(tried[i].name, args[i]);
		EXPECT_EQ(tried[i].size_line, reading_line(k_models[i].content->size())) << args[i];
	}
	expect_opened_everything(r);
}

TEST(WindowsProgram, ConvertsEveryModelBesideItselfByFolderScanAndByName)
{
	ASSERT_LOADS_CUBE(k_cube_obj, ".obj");
	ASSERT_LOADS_CUBE(k_cube_fbx, ".fbx");
	struct start_case {
		const char *name;
		bool by_name;
	};
	for (const start_case &tc : {start_case{"double-click", false}, start_case{"dropped", true}}) {
		SCOPED_TRACE(tc.name);
		wide_folder dir(k_folder_prefix);
		add_models(dir);
		std::vector<std::string> args;
		if (tc.by_name) {
			for (const model_file &m : k_models) args.push_back(dir.file_utf8(m.name));
		}
		program_result r = run_program(dir.path, args);
		ASSERT_TRUE(r.finished);
		EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
		EXPECT_EQ(r.err, "");
		lines out = console_lines(r.out);
		const std::string summary = std::to_string(k_models.size()) + " files converted, 0 failed.";
		EXPECT_NE(std::find(out.begin(), out.end(), summary), out.end()) << r.out;
		for (const model_file &m : k_models) expect_cube_stl(dir.file(stl_name_of(m.name)));
	}
}

TEST(WindowsProgram, PairModeWritesTheNamedOutputWhateverItsScript)
{
	ASSERT_LOADS_CUBE(k_cube_obj, ".obj");
	wide_folder dir(k_folder_prefix);
	add_models(dir);
	program_result r = run_program(dir.path, {"модель.obj", "выход 出力.STL"});
	ASSERT_TRUE(r.finished);
	EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
	expect_cube_stl(dir.file("выход 出力.STL"));
	EXPECT_FALSE(wide_file_exists(dir.file("модель.stl")));
}

TEST(WindowsProgram, ReportsTheSizeOfAFiveGigabyteInput)
{
	wide_folder dir(k_folder_prefix);
	// All zero bytes, and not named as a model: the load gives up after
	// looking at its start, so only the size is at stake here.
	ASSERT_TRUE(make_large_file(dir.file("большой.bin"), (uint64_t)5 << 30));
	program_result r = run_program(dir.path, {"большой.bin"});
	ASSERT_TRUE(r.finished);
	lines out = console_lines(r.out);
	ASSERT_GE(out.size(), 5u) << r.out;
	EXPECT_EQ(out[3], "большой.bin");
	EXPECT_EQ(out[4], "  reading 5.0 GB ...");
	EXPECT_EQ(r.exit_code, 1u);
	EXPECT_NE(r.err.find("  ! failed to parse:"), std::string::npos) << r.err;
	expect_opened_everything(r);
}

TEST(WindowsProgram, WaitsForEnterBeforeItsWindowCloses)
{
	wide_folder empty(k_folder_prefix);
	running_program program(empty.path, {}, true);
	ASSERT_TRUE(program.started());
	// Wait for the prompt, then give the program time it would need to end
	// on its own: it must still be waiting.
	for (int i = 0; i < 600 && program.output_so_far().find("Press Enter to close.") == std::string::npos; i++) {
		Sleep(50);
	}
	ASSERT_NE(program.output_so_far().find("Press Enter to close."), std::string::npos);
	EXPECT_TRUE(program.still_running_after(500));
	program.type("\r\n");
	program_result r = program.finish(30000);
	ASSERT_TRUE(r.finished);
	EXPECT_EQ(r.exit_code, 1u);
	EXPECT_EQ(console_lines(r.out), (lines{k_banner[0], k_banner[1], "", "No .fbx, .obj, .gltf, .glb, .ply, .off or .3mf files found in this folder.", "",
	                                       "Put this program in the same folder as your model and double-click it,",
	                                       "or drag model files onto it.", "", "Press Enter to close."}));
}

TEST(WindowsProgram, EndsAtOnceInAConsoleItShares)
{
	// Started from cmd, PowerShell or a script the console stays open
	// without the program: it must not hold up whoever started it. Its
	// input stays open, so a wait for Enter would never end.
	wide_folder empty(k_folder_prefix);
	running_program program(empty.path, {}, true, true);
	ASSERT_TRUE(program.started());
	// Ending the input would end a wait too: the program must end first.
	EXPECT_FALSE(program.still_running_after(30000)) << "the program waits for Enter";
	program_result r = program.finish(30000);
	ASSERT_TRUE(r.finished);
	EXPECT_EQ(r.exit_code, 1u);
	EXPECT_EQ(console_lines(r.out), (lines{k_banner[0], k_banner[1], "", "No .fbx, .obj, .gltf, .glb, .ply, .off or .3mf files found in this folder.", "",
	                                       "Put this program in the same folder as your model and double-click it,",
	                                       "or drag model files onto it."}));
}

#endif
