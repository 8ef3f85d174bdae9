// MTL material libraries: statements as material properties, texture maps
// with options, and how the library of an OBJ file is found.

#include "test_converter_util.h"
#include "test_obj_util.h"

using namespace obj_test;

namespace {

// The mtllib line must stay first and spelled exactly like this: one test skips it by its length
// to put another path in its place. The single face uses the material "red", which the library
// below defines.
const char *const red_triangle = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
// Finding "Kd" on the material red therefore shows that this library was read, because the OBJ
// text by itself names the material but gives it no properties.
const char *const red_library = "newmtl red\nKd 1 0 0\n";

// Returns the first material with exactly this name, or null. Some tests dereference the result
// without checking it, so they depend on the OBJ text's usemtl line having created the material.
const orvo_material *material_named(const orvo_scene *scene, const char *name)
{
	for (const orvo_material *m : scene->materials) {
		if (to_std(m->element.name) == name) return m;
	}
	return nullptr;
}

// Loads an MTL text on its own.
scene_ptr load_library(const std::string &text, orvo_error *error = nullptr)
{
	// The format hint settles the format up front, so these tests can start with comments,
	// properties or maps without depending on detection by contents. The scene comes back empty if
	// the load fails.
	orvo_load_options opts = {};
	opts.format_hint = ORVO_FILE_FORMAT_MTL;
	return load_text(text, opts, error, "lib.mtl");
}

// Finds a map through the material's incoming connections, by the property it feeds. The name is
// the one without "map_": the texture of "map_Kd" is found as "Kd", while "bump" and "norm" keep
// their full statement name. Returns null when nothing feeds that property.
const orvo_texture *texture_of(const orvo_material *material, const char *prop)
{
	for (const orvo_connection &c : material->element.dst_connections) {
		if (to_std(c.dst_prop) == prop) return orvo_as_texture(c.src);
	}
	return nullptr;
}

} // namespace

TEST(MtlStatements, StatementsBecomePropertiesWithNumbersAndText)
{
	scene_ptr scene = load_library(
	    "# library\n"
	    "newmtl shiny\n"
	    "Kd 0.8 0.2 0.1\n"
	    "illum 2\n"
	    "Ns 1e40 5 6 7 8\n"
	    "d -3.9\n"
	    "flag on\n"
	    "name two words\n"
	    "Ka\n"
	    "Ks 0.5 half\n");
	ASSERT_TRUE(scene);
	const orvo_material *m = material_named(scene.get(), "shiny");
	ASSERT_TRUE(m);
	EXPECT_EQ(m->shader_type, ORVO_SHADER_WAVEFRONT_MTL);
	const orvo_props *props = &m->element.props;

	const orvo_prop *kd = orvo_find_prop(props, "Kd");
	ASSERT_TRUE(kd);
	// The comparison is exact, so the number reader has to give the same double as the compiler
	// does for the literal 0.8.
	EXPECT_EQ(kd->value_vec3.x, 0.8);
	EXPECT_EQ(kd->value_vec3.y, 0.2);
	EXPECT_EQ(kd->value_vec3.z, 0.1);
	// The integer view comes from the first number with its fraction cut off, so 0.8 gives 0.
	EXPECT_EQ(kd->value_int, 0);
	EXPECT_EQ(to_std(kd->value_str), "0.8 0.2 0.1");
	// The flags are compared as a whole: three numbers give the vec3 flag and no string flag, even
	// though the text is kept in value_str as well.
	EXPECT_EQ(kd->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_VEC3);

	const orvo_prop *illum = orvo_find_prop(props, "illum");
	ASSERT_TRUE(illum);
	EXPECT_EQ(illum->value_real, 2.0);
	EXPECT_EQ(illum->value_int, 2);
	EXPECT_EQ(illum->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_REAL);

	// At most four numbers; the integer view saturates.
	const orvo_prop *ns = orvo_find_prop(props, "Ns");
	ASSERT_TRUE(ns);
	// Of "1e40 5 6 7 8" the first four numbers become x, y, z and w, so w is 7. The 8 survives in
	// the text alone.
	EXPECT_EQ(ns->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_VEC4);
	EXPECT_EQ(ns->value_vec4.w, 7.0);
	// 1e40 is far above the largest 64-bit integer, about 9.2e18, so the integer view stops at
	// that limit.
	EXPECT_EQ(ns->value_int, INT64_MAX);
	EXPECT_EQ(to_std(ns->value_str), "1e40 5 6 7 8");

	// -3.9 is cut toward zero and gives -3, where rounding down would give -4. The default of 99
	// would show up if the property were absent.
	EXPECT_EQ(orvo_find_int(props, "d", 99), -3);

	const orvo_prop *flag = orvo_find_prop(props, "flag");
	ASSERT_TRUE(flag);
	// "on" is a word that also has a number: it keeps the string flag and gains the integer flag
	// with the value 1. Other words, such as those of "name" below, get the string flag alone.
	EXPECT_EQ(flag->flags, (uint32_t)(ORVO_PROP_FLAG_VALUE_STR | ORVO_PROP_FLAG_VALUE_INT));
	EXPECT_EQ(flag->value_int, 1);

	const orvo_prop *name = orvo_find_prop(props, "name");
	ASSERT_TRUE(name);
	EXPECT_EQ(name->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_STR);
	EXPECT_EQ(to_std(name->value_str), "two words");
	// Nine bytes are "two", one space and "words"; no terminator is counted.
	EXPECT_EQ(name->value_blob.size, 9u);

	// Reading numbers stops at the first word; the text keeps everything.
	const orvo_prop *ks = orvo_find_prop(props, "Ks");
	ASSERT_TRUE(ks);
	EXPECT_EQ(ks->flags, (uint32_t)ORVO_PROP_FLAG_VALUE_REAL);
	EXPECT_EQ(to_std(ks->value_str), "0.5 half");

	// A statement without arguments adds nothing.
	EXPECT_FALSE(orvo_find_prop(props, "Ka"));
}

TEST(MtlStatements, PropertiesBeforeTheFirstMaterialGoToItAndLastDefinitionsWin)
{
	scene_ptr scene = load_library(
	    "Ni 1.5\n"
	    "newmtl a\nKd 1 1 1\nKd 0 0 1\n"
	    "newmtl b\nd 0.5\n"
	    "newmtl a\nTr 0.25\n");
	ASSERT_TRUE(scene);
	// Three newmtl lines give two materials, because the second "newmtl a" reopens the name
	// instead of adding another material.
	ASSERT_EQ(scene->materials.count, 2u);
	const orvo_material *a = material_named(scene.get(), "a");
	const orvo_material *b = material_named(scene.get(), "b");
	ASSERT_TRUE(a && b);
	// The second definition of a replaces the first one's properties.
	EXPECT_FALSE(orvo_find_prop(&a->element.props, "Kd"));
	// "Ni" came before any newmtl and so went to the first definition of a. It disappears together
	// with that definition's "Kd" when a is defined again.
	EXPECT_FALSE(orvo_find_prop(&a->element.props, "Ni"));
	EXPECT_EQ(orvo_find_real(&a->element.props, "Tr", 0.0), 0.25);
	EXPECT_EQ(orvo_find_real(&b->element.props, "d", 0.0), 0.5);

	scene = load_library("Ni 1.5\nnewmtl a\nKd 1 1 1\nKd 0 0 1\n");
	ASSERT_TRUE(scene);
	a = material_named(scene.get(), "a");
	ASSERT_TRUE(a);
	// With a single definition of a, nothing replaces its properties, so the early "Ni" can be
	// seen to have landed on the first material.
	EXPECT_EQ(orvo_find_real(&a->element.props, "Ni", 0.0), 1.5);
	EXPECT_EQ(orvo_find_vec3(&a->element.props, "Kd", {}).z, 1.0);
	// The two entries are "Ni" and one "Kd": a repeated statement within a material does not leave
	// a second property behind.
	EXPECT_EQ(a->element.props.props.count, 2u);
}

// In a library file a newmtl without a name ends the load with an error and no scene. Inside an
// OBJ file the same line is merely skipped with a warning, as the inline tests below show.
TEST(MtlStatements, NewmtlWithoutANameFailsTheLoad)
{
	orvo_error error = {};
	EXPECT_FALSE(load_library("newmtl\nKd 1 1 1\n", &error));
	EXPECT_EQ(error.code, ORVO_ERROR_UNKNOWN);
}

TEST(MtlTextures, MapStatementsCreateTexturesWithTheirOptions)
{
	scene_ptr scene = load_library(
	    "newmtl wood\n"
	    "map_Kd -s 2 2 1 -o 0.5 0.5 0 wood texture.png\n"
	    "bump -bm 0.3 -clamp on normal map.png\n"
	    "map_Ks\n"
	    "norm n.png\n");
	ASSERT_TRUE(scene);
	const orvo_material *m = material_named(scene.get(), "wood");
	ASSERT_TRUE(m);
	// Four map statements give three textures, since "map_Ks" has no arguments and creates
	// nothing.
	EXPECT_EQ(scene->textures.count, 3u);

	const orvo_texture *kd = texture_of(m, "Kd");
	ASSERT_TRUE(kd);
	// The file name is whatever remains after the options, spaces included. "-o" takes its three
	// numbers, and the rest of the line, "wood texture.png", is the name.
	EXPECT_EQ(to_std(kd->filename), "wood texture.png");
	EXPECT_EQ(std::string((const char *)kd->raw_filename.data, kd->raw_filename.size), "wood texture.png");
	EXPECT_EQ(kd->element.name.length, 0u);
	const orvo_props *props = &kd->element.props;
	// The three properties are "obj|args" with the whole argument text, and one for each option,
	// "s" and "o", named without the dash.
	EXPECT_EQ(props->props.count, 3u);
	EXPECT_EQ(to_std(orvo_find_string(props, "obj|args", {})), "-s 2 2 1 -o 0.5 0.5 0 wood texture.png");
	orvo_vec3 s = orvo_find_vec3(props, "s", {});
	EXPECT_EQ(s.x, 2.0);
	EXPECT_EQ(s.z, 1.0);
	orvo_vec3 o = orvo_find_vec3(props, "o", {});
	EXPECT_EQ(o.x, 0.5);
	EXPECT_EQ(o.z, 0.0);

	const orvo_texture *bump = texture_of(m, "bump");
	ASSERT_TRUE(bump);
	// The word "on" belongs to "-clamp" and must not leak into the file name, which starts at
	// "normal".
	EXPECT_EQ(to_std(bump->filename), "normal map.png");
	EXPECT_EQ(orvo_find_real(&bump->element.props, "bm", 0.0), 0.3);
	const orvo_prop *clamp = orvo_find_prop(&bump->element.props, "clamp");
	ASSERT_TRUE(clamp);
	EXPECT_EQ(clamp->value_int, 1);
	EXPECT_EQ(to_std(clamp->value_str), "on");

	const orvo_texture *norm = texture_of(m, "norm");
	ASSERT_TRUE(norm);
	EXPECT_EQ(to_std(norm->filename), "n.png");
	EXPECT_FALSE(texture_of(m, "Ks"));
}

TEST(MtlTextures, MapsBeforeAnyMaterialStayUnconnected)
{
	scene_ptr scene = load_library("map_Kd a.png\nnewmtl m\nKd 1 1 1\n");
	ASSERT_TRUE(scene);
	ASSERT_EQ(scene->textures.count, 1u);
	// A property before the first newmtl waits for that material, but a map does not: its texture
	// is kept in the scene and feeds no material.
	EXPECT_EQ(scene->textures[0]->element.src_connections.count, 0u);
	const orvo_material *m = material_named(scene.get(), "m");
	ASSERT_TRUE(m);
	EXPECT_TRUE(orvo_find_prop(&m->element.props, "Kd"));
}

TEST(MtlLibrary, LoadedOnItsOwnGivesMaterialsAndARootNode)
{
	// Detected by its contents, whatever the name.
	orvo_error error = {};
	scene_ptr scene = load_text("newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n", {}, &error, "library.txt");
	ASSERT_TRUE(scene) << error.message.data;
	EXPECT_EQ(scene->metadata.file_format, ORVO_FILE_FORMAT_MTL);
	EXPECT_EQ(scene->materials.count, 2u);
	// The one node is the root; a library brings materials but nothing to place in the scene.
	EXPECT_EQ(scene->nodes.count, 1u);
	EXPECT_EQ(scene->meshes.count, 0u);
}

// -- Finding the library ----------------------------------------------------------

TEST(MtlLibrary, LibraryNamedByMtllibIsReadWithExternalFiles)
{
	file_table files;
	files.files["lib.mtl"] = red_library;
	orvo_load_options opts = {};
	files.install(&opts);
	opts.read_external_files = true;
	scene_ptr scene = load_text(red_triangle, opts);
	ASSERT_TRUE(scene);
	// The table records the names the loader asks to open, in order, so this checks both what was
	// opened and that nothing else was tried.
	ASSERT_EQ(files.requested, (std::vector<std::string>{"lib.mtl"}));
	EXPECT_EQ(files.kinds[0], ORVO_OPEN_OBJ_MTL);
	EXPECT_EQ(files.original_names[0], "lib.mtl");
	const orvo_material *red = material_named(scene.get(), "red");
	ASSERT_TRUE(red);
	EXPECT_EQ(orvo_find_vec3(&red->element.props, "Kd", {}).x, 1.0);
	// A library opened under the name given by mtllib is the ordinary case and gives no warning,
	// unlike one found through the OBJ file's own name.
	EXPECT_EQ(scene->metadata.warning_list.count, 0u);

	// Without the option nothing is opened and the material has no
	// properties.
	file_table quiet;
	quiet.files["lib.mtl"] = red_library;
	orvo_load_options plain = {};
	quiet.install(&plain);
	scene = load_text(red_triangle, plain);
	ASSERT_TRUE(scene);
	EXPECT_TRUE(quiet.requested.empty());
	red = material_named(scene.get(), "red");
	ASSERT_TRUE(red);
	EXPECT_EQ(red->element.props.props.count, 0u);
}

TEST(MtlLibrary, MtllibIsResolvedAgainstTheObjFolder)
{
	file_table files;
	files.files["models/sub/lib.mtl"] = red_library;
	orvo_load_options opts = {};
	files.install(&opts);
	opts.read_external_files = true;
	opts.path_separator_char = '/';
	opts.source_name = str("models/scene.obj");
	// Skips the "mtllib lib.mtl" line by its length and puts a line with a backslash path in front
	// of the rest.
	scene_ptr scene = load_text(std::string("mtllib sub\\lib.mtl\n") + (red_triangle + strlen("mtllib lib.mtl\n")), opts);
	ASSERT_TRUE(scene);
	// The folder of "models/scene.obj" goes in front and the backslash becomes the chosen
	// separator, giving "models/sub/lib.mtl". The original name keeps the spelling used in the OBJ
	// file.
	ASSERT_EQ(files.requested, (std::vector<std::string>{"models/sub/lib.mtl"}));
	EXPECT_EQ(files.original_names[0], "sub\\lib.mtl");
	EXPECT_TRUE(orvo_find_prop(&material_named(scene.get(), "red")->element.props, "Kd"));
}

TEST(MtlLibrary, LibraryIsFoundUnderTheObjNameKeepingTheLetterCase)
{
	file_table files;
	files.files["dir/Model.MTL"] = red_library;
	orvo_load_options opts = {};
	files.install(&opts);
	opts.read_external_files = true;
	opts.obj_find_mtl_by_name = true;
	opts.path_separator_char = '/';
	// There is no mtllib line here, so the OBJ file's own name is the one route to a library.
	const char *obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
	scene_ptr scene = load_text(obj, opts, nullptr, "dir/Model.OBJ");
	ASSERT_TRUE(scene);
	// The derived extension follows the case of the original: "Model.OBJ" leads to "Model.MTL",
	// and "Model.obj" further down to "Model.mtl". This matters on file systems that tell letter
	// case apart.
	EXPECT_EQ(files.requested, (std::vector<std::string>{"dir/Model.MTL"}));
	const orvo_warning *w = find_warning(scene.get(), ORVO_WARN_MTL_FROM_OBJ_NAME);
	ASSERT_TRUE(w);
	EXPECT_EQ(to_std(w->text), "Opened .mtl file derived from .obj filename: dir/Model.MTL");
	EXPECT_TRUE(orvo_find_prop(&material_named(scene.get(), "red")->element.props, "Kd"));

	// A missing mtllib library falls back to the derived name, with a
	// warning for the one that did not open.
	file_table fallback;
	fallback.files["Model.mtl"] = red_library;
	orvo_load_options opts2 = {};
	fallback.install(&opts2);
	opts2.read_external_files = true;
	opts2.obj_find_mtl_by_name = true;
	scene = load_text(std::string("mtllib gone.mtl\n") + obj, opts2, nullptr, "Model.obj");
	ASSERT_TRUE(scene);
	// The library named by mtllib is tried first, and the derived name after it has failed. The
	// warnings below come in the same order.
	EXPECT_EQ(fallback.requested, (std::vector<std::string>{"gone.mtl", "Model.mtl"}));
	std::vector<std::string> warnings = warning_texts(scene.get());
	ASSERT_EQ(warnings.size(), 2u);
	EXPECT_EQ(warnings[0], "Could not open .mtl file: gone.mtl");
	EXPECT_EQ(warnings[1], "Opened .mtl file derived from .obj filename: Model.mtl");
}

TEST(MtlLibrary, MissingLibrariesWarnAndFailUnlessTolerated)
{
	enum source { FROM_MTLLIB, FROM_OPTION };
	struct row {
		source from;
		bool read_external;
		bool tolerate;
		bool loads;
		std::vector<std::string> requested;
	};
	// Columns are the source, reading of external files, tolerance, whether the load succeeds, and
	// the names tried. A library named by the option is opened even when external files are off.
	// The mtllib name is tried when they are on; when they are off it is passed over without an
	// error.
	const row rows[] = {
	    {FROM_MTLLIB, true, false, false, {"lib.mtl"}},
	    {FROM_MTLLIB, true, true, true, {"lib.mtl"}},
	    {FROM_MTLLIB, false, false, true, {}},
	    {FROM_OPTION, false, false, false, {"given.mtl"}},
	    {FROM_OPTION, false, true, true, {"given.mtl"}},
	    // With external files the option's library falls back to mtllib.
	    {FROM_OPTION, true, false, false, {"given.mtl", "lib.mtl"}},
	    {FROM_OPTION, true, true, true, {"given.mtl", "lib.mtl"}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "from " << r.from << " external " << r.read_external << " tolerate "
		                                << r.tolerate);
		file_table files;
		orvo_load_options opts = {};
		files.install(&opts);
		opts.read_external_files = r.read_external;
		opts.tolerate_missing_external_files = r.tolerate;
		if (r.from == FROM_OPTION) opts.obj_mtl_file = str("given.mtl");
		orvo_error error = {};
		scene_ptr scene = load_text(red_triangle, opts, &error);
		EXPECT_EQ((bool)scene, r.loads);
		EXPECT_EQ(files.requested, r.requested);
		if (!r.loads) {
			EXPECT_EQ(error.code, ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND);
			std::string detail(error.detail, error.detail_length);
			// The error names the last library tried. With the option and external files on,
			// "given.mtl" fails first and "lib.mtl" second, so "lib.mtl" is reported.
			EXPECT_EQ(detail, r.from == FROM_OPTION && !r.read_external ? "given.mtl" : "lib.mtl");
		} else if (!r.requested.empty()) {
			std::vector<std::string> warnings = warning_texts(scene.get());
			// When misses are tolerated, each failed name leaves its own warning, in the order of
			// the attempts.
			ASSERT_EQ(warnings.size(), r.requested.size());
			for (size_t i = 0; i < warnings.size(); i++) {
				EXPECT_EQ(warnings[i], "Could not open .mtl file: " + r.requested[i]);
				EXPECT_EQ(scene->metadata.warning_list[i].kind, ORVO_WARN_EXTERNAL_FILE_MISSING);
			}
		}
	}
}

TEST(MtlLibrary, LibraryContentsGivenAsBytesAreUsedFirst)
{
	file_table files;
	orvo_load_options opts = {};
	files.install(&opts);
	opts.read_external_files = true;
	// The blob's size excludes the terminator, so the reader has to stop at the size. With the
	// bytes at hand the mtllib line opens nothing, even though external files are allowed.
	opts.obj_mtl_bytes = orvo_blob{red_library, strlen(red_library)};
	scene_ptr scene = load_text(red_triangle, opts);
	ASSERT_TRUE(scene);
	EXPECT_TRUE(files.requested.empty());
	EXPECT_TRUE(orvo_find_prop(&material_named(scene.get(), "red")->element.props, "Kd"));
}

TEST(MtlLibrary, LibraryFromAFileOnDiskIsReadAndClosed)
{
	tessaro_test::scratch_folder dir;
	std::string obj_path = dir.file("mtl_disk_test.obj");
	std::string mtl_path = dir.file("mtl_disk_test.mtl");
	FILE *f = fopen(obj_path.c_str(), "wb");
	ASSERT_TRUE(f);
	fputs("mtllib mtl_disk_test.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n", f);
	fclose(f);
	f = fopen(mtl_path.c_str(), "wb");
	ASSERT_TRUE(f);
	fputs(red_library, f);
	// The last line has no line break, so the reader must also accept a statement that ends with
	// the file.
	fputs("map_Kd -clamp on red.png", f);
	fclose(f);

	orvo_load_options opts = {};
	opts.read_external_files = true;
	// The separator of the system's own paths, which the scratch folder's names use.
#ifdef _WIN32
	opts.path_separator_char = '\\';
#else
	opts.path_separator_char = '/';
#endif
	orvo_error error = {};
	scene_ptr scene(orvo_load_file(obj_path.c_str(), &opts, &error));
	// The files are removed before the first check of the scene, because a failed ASSERT leaves
	// the test at once and would skip a removal placed later.
	remove(obj_path.c_str());
	remove(mtl_path.c_str());
	ASSERT_TRUE(scene) << error.message.data;
	const orvo_material *red = material_named(scene.get(), "red");
	ASSERT_TRUE(red);
	EXPECT_TRUE(orvo_find_prop(&red->element.props, "Kd"));
	const orvo_texture *texture = texture_of(red, "Kd");
	ASSERT_TRUE(texture);
	EXPECT_EQ(to_std(texture->filename), "red.png");
}

// -- Libraries written into the OBJ file ------------------------------------------

TEST(MtlInline, AnObjFileOpeningWithItsMaterialsLoadsThemAsItsOwn)
{
	// Detected from the contents: the first 32 bytes hold only material
	// statements, but the name and the lines after them say OBJ.
	const std::string text =
	    "newmtl Blue\nKa 0 0 0.2\nKd 0 0 0.8\nmap_Kd -s 2 2 1 blue.png\n"
	    "newmtl Red\nKd 0.9 0 0\n"
	    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
	    "usemtl Red\nf 1 2 3\nusemtl Blue\nf 2 4 3\n";
	scene_ptr scene = load_text(text, {}, nullptr, "boat.obj");
	ASSERT_TRUE(scene);
	EXPECT_EQ(scene->metadata.file_format, ORVO_FILE_FORMAT_OBJ);
	ASSERT_EQ(scene->meshes.count, 1u);
	EXPECT_EQ(scene->meshes[0]->num_triangles, 2u);
	EXPECT_TRUE(warning_texts(scene.get()).empty());

	const orvo_material *blue = material_named(scene.get(), "Blue");
	const orvo_material *red = material_named(scene.get(), "Red");
	ASSERT_TRUE(blue && red);
	const orvo_prop *kd = orvo_find_prop(&blue->element.props, "Kd");
	ASSERT_TRUE(kd);
	EXPECT_EQ(kd->value_vec3.z, 0.8);
	EXPECT_TRUE(orvo_find_prop(&blue->element.props, "Ka"));
	const orvo_texture *texture = texture_of(blue, "Kd");
	ASSERT_TRUE(texture);
	EXPECT_EQ(to_std(texture->filename), "blue.png");
	kd = orvo_find_prop(&red->element.props, "Kd");
	ASSERT_TRUE(kd);
	EXPECT_EQ(kd->value_vec3.x, 0.9);

	// The inline definitions leave the faces' own materials alone: the
	// first face uses Red, the second Blue, as the usemtl lines say.
	const orvo_mesh *mesh = scene->meshes[0];
	ASSERT_EQ(mesh->materials.count, 2u);
	// face_material indexes the mesh's own material list, not the scene's, so the name has to be
	// looked up through the mesh.
	EXPECT_EQ(to_std(mesh->materials[mesh->face_material[0]]->element.name), "Red");
	EXPECT_EQ(to_std(mesh->materials[mesh->face_material[1]]->element.name), "Blue");
}

TEST(MtlInline, MaterialStatementsOutsideAnInlineMaterialStillWarn)
{
	// Without a "newmtl" before it, "Kd" is an unknown OBJ statement; an
	// inline material does not make faces use it, and a definition in the
	// external library replaces the inline one.
	const std::string text = "Kd 1 0 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nnewmtl red\nKd 0 1 0\nf 1 2 3\nnewmtl\n";
	orvo_load_options opts = {};
	opts.obj_mtl_bytes = orvo_blob{red_library, strlen(red_library)};
	scene_ptr scene = load_text(text, opts, nullptr, "model.obj");
	ASSERT_TRUE(scene);
	std::vector<std::string> warnings = warning_texts(scene.get());
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], "Unknown .obj directive, skipped line");
	// Both skipped lines count toward one warning: the "Kd" ahead of any newmtl, and the newmtl
	// without a name at the end.
	EXPECT_EQ(find_warning(scene.get(), ORVO_WARN_OBJ_DIRECTIVE_UNKNOWN)->repeat_count, 2u);
	ASSERT_EQ(scene->meshes.count, 1u);
	// The face follows "newmtl red" directly, yet without a usemtl line the mesh gets no material.
	EXPECT_EQ(scene->meshes[0]->materials.count, 0u);
	const orvo_material *red = material_named(scene.get(), "red");
	ASSERT_TRUE(red);
	const orvo_prop *kd = orvo_find_prop(&red->element.props, "Kd");
	ASSERT_TRUE(kd);
	// The inline red had "Kd 0 1 0" and the library bytes say "1 0 0", so x = 1 and y = 0 show
	// that the library's definition won.
	EXPECT_EQ(kd->value_vec3.x, 1.0);
	EXPECT_EQ(kd->value_vec3.y, 0.0);
}

TEST(MtlInline, ALibraryFileOrANamelessLibraryIsStillAnMtlFile)
{
	const std::string text = "newmtl Blue\nKa 0 0 0.2\nKd 0 0 0.8\nKs 0.1 0.1 0.1\nv 0 0 0\nf 1 1 1\n";
	// The text also has "v" and "f" lines, as the inline OBJ above does. With an .mtl name, or no
	// name at all, they do not turn it into an OBJ file, and no mesh comes of them.
	for (const char *name : {"lib.mtl", (const char *)nullptr}) {
		SCOPED_TRACE(name ? name : "no name");
		orvo_load_options opts = {};
		opts.source_name = name ? str(name) : orvo_string{nullptr, 0};
		orvo_error error = {};
		orvo_scene *loaded = orvo_load_memory(text.data(), text.size(), &opts, &error);
		scene_ptr scene(loaded);
		ASSERT_TRUE(scene);
		EXPECT_EQ(scene->metadata.file_format, ORVO_FILE_FORMAT_MTL);
		EXPECT_EQ(scene->meshes.count, 0u);
		EXPECT_TRUE(material_named(scene.get(), "Blue"));
	}
}
