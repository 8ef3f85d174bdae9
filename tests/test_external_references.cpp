// Files that a model refers to stay inside the model's folder: the textual
// check of every reference form, glTF buffers and OBJ material libraries
// that try to leave (by "..", an absolute path, an encoded "..", a
// symbolic link), references that are no regular file, the caller's wider
// root, and control characters from the file escaped in messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gltf_writer.h"
#include "orvo/core/reference_path.h"
#include "orvo/orvo.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	Load() = default;
	Load(const Load &) = delete;
	~Load() { orvo_free_scene(scene); }
	std::string message() const { return error.message.data ? std::string(error.message.data, error.message.length) : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
	void file(const fs::path &path, const orvo_load_options *opts = nullptr)
	{
		scene = orvo_load_file(path.string().c_str(), opts, &error);
	}
};

// A fresh folder "<temp>/orvo_refs_N" holding "model/" (where the models go)
// and, beside it, "secret.bin": a buffer that a model must not reach.
struct Folders {
	fs::path top, model;
	gltfw::Doc doc = gltfw::triangle_doc();
	Folders()
	{
		std::random_device entropy;
		top = fs::temp_directory_path() / ("orvo_refs_" + std::to_string(entropy()) + std::to_string(entropy()));
		model = top / "model";
		fs::create_directories(model / "sub");
		write(top / "secret.bin", doc.bin);
		write(model / "inside.bin", doc.bin);
	}
	~Folders()
	{
		std::error_code ignored;
		fs::remove_all(top, ignored);
	}
	static void write(const fs::path &path, const std::string &bytes)
	{
		std::ofstream out(path, std::ios::binary);
		out << bytes;
	}
	// A model naming `uri` as its buffer (written into the JSON as given).
	fs::path gltf(const std::string &uri, const char *name = "m.gltf")
	{
		// The writer leaves out an empty URI: name a placeholder and empty it.
		std::string json = doc.json(uri.empty() ? "@" : uri);
		if (uri.empty()) json.replace(json.find("\"@\""), 3, "\"\"");
		write(model / name, json);
		return model / name;
	}
};

std::string json_escape(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (c == '\\' || c == '"') out += '\\';
		out += c;
	}
	return out;
}

TEST(ExternalReferences, TextualFormsAreClassified)
{
	struct Case {
		std::string name;
		orvoi_reference_form form;
	};
	const Case cases[] = {
	    {"a.bin", ORVOI_REFERENCE_INSIDE},
	    {"sub/a.bin", ORVOI_REFERENCE_INSIDE},
	    {"sub\\a.bin", ORVOI_REFERENCE_INSIDE},
	    {"./a.bin", ORVOI_REFERENCE_INSIDE},
	    {"sub/../a.bin", ORVOI_REFERENCE_INSIDE},
	    {"sub//./a.bin", ORVOI_REFERENCE_INSIDE},
	    {"..a.bin", ORVOI_REFERENCE_INSIDE}, // a name that starts with dots
	    {"...", ORVOI_REFERENCE_INSIDE},
	    {"../a.bin", ORVOI_REFERENCE_LEAVES},
	    {"..", ORVOI_REFERENCE_LEAVES},
	    {"..\\a.bin", ORVOI_REFERENCE_LEAVES},
	    {"sub/../../a.bin", ORVOI_REFERENCE_LEAVES},
	    {"./../a.bin", ORVOI_REFERENCE_LEAVES},
	    {"sub/../../sub/a.bin", ORVOI_REFERENCE_LEAVES}, // out and back in still left
	    {"/etc/passwd", ORVOI_REFERENCE_ABSOLUTE},
	    {"\\Windows\\win.ini", ORVOI_REFERENCE_ABSOLUTE},
	    {"\\\\server\\share\\a.bin", ORVOI_REFERENCE_ABSOLUTE},
	    {"//server/share/a.bin", ORVOI_REFERENCE_ABSOLUTE},
	    {"\\\\?\\C:\\a.bin", ORVOI_REFERENCE_ABSOLUTE},
	    {"C:\\Windows\\win.ini", ORVOI_REFERENCE_ABSOLUTE},
	    {"c:/a.bin", ORVOI_REFERENCE_ABSOLUTE},
	    {"C:a.bin", ORVOI_REFERENCE_ABSOLUTE}, // relative to the drive's own folder
	    {"", ORVOI_REFERENCE_EMPTY},
	    {".", ORVOI_REFERENCE_EMPTY},
	    {"sub/..", ORVOI_REFERENCE_EMPTY},
	    {std::string("a\0../b", 6), ORVOI_REFERENCE_ZERO_BYTE},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(orvoi_reference_form_of(c.name.data(), c.name.size()), c.form) << "\"" << c.name << "\"";
	}
}

TEST(ExternalReferences, GltfBuffersOutsideTheFolderAreRefused)
{
	Folders f;
	std::string absolute = json_escape((f.top / "secret.bin").string());
	struct Case {
		std::string uri;
		std::string detail;
	};
	const Case cases[] = {
	    {"../secret.bin", "buffers[0].uri leaves the model's folder: ../secret.bin"},
	    {"sub/../../secret.bin", "buffers[0].uri leaves the model's folder: sub/../../secret.bin"},
	    // Percent-encoded dots and separators are decoded before the check.
	    {"%2e%2e/secret.bin", "buffers[0].uri leaves the model's folder: ../secret.bin"},
	    {"%2E%2E%2Fsecret.bin", "buffers[0].uri leaves the model's folder: ../secret.bin"},
	    {"..%5csecret.bin", "buffers[0].uri leaves the model's folder: ..\\secret.bin"},
	    {"../../../../../../../../../../etc/passwd",
	     "buffers[0].uri leaves the model's folder: ../../../../../../../../../../etc/passwd"},
	    {absolute, "buffers[0].uri is an absolute path: " + (f.top / "secret.bin").string()},
	    {"C:\\\\Windows\\\\win.ini", "buffers[0].uri is an absolute path: C:\\Windows\\win.ini"},
	    {"\\\\\\\\server\\\\share\\\\x.bin", "buffers[0].uri is an absolute path: \\\\server\\share\\x.bin"},
	    {"", "buffers[0].uri names no file: "},
	    {"a%00.bin", "buffers[0].uri holds a zero byte: a"},
	};
	for (const Case &c : cases) {
		Load load;
		load.file(f.gltf(c.uri));
		EXPECT_EQ(load.scene, nullptr) << c.uri;
		EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED) << c.uri << ": " << load.message();
		EXPECT_EQ(load.message(), "External file refused") << c.uri;
		EXPECT_EQ(load.detail(), c.detail) << c.uri;
	}
	// Inside the folder, with a detour through a subfolder, loads.
	for (const char *uri : {"inside.bin", "sub/../inside.bin", "./inside.bin"}) {
		Load load;
		load.file(f.gltf(uri));
		EXPECT_NE(load.scene, nullptr) << uri << ": " << load.message() << " " << load.detail();
	}
}

TEST(ExternalReferences, AWiderRootLetsTrustedFilesClimbButNoFurther)
{
	Folders f;
	std::string top = f.top.string();
	orvo_load_options opts = {};
	opts.external_files_root = {top.c_str(), SIZE_MAX};
	{
		Load load;
		load.file(f.gltf("../secret.bin"), &opts);
		EXPECT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	}
	{
		// Past the wider root is still out, and so is an absolute name.
		Folders::write(f.top.parent_path() / (f.top.filename().string() + ".bin"), f.doc.bin);
		std::string beside = "../../" + f.top.filename().string() + ".bin";
		Load load;
		load.file(f.gltf(beside), &opts);
		EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED) << load.message() << " " << load.detail();
		EXPECT_EQ(load.detail(), "buffers[0].uri leads outside the folder it may be read from: " + beside);
		fs::remove(f.top.parent_path() / (f.top.filename().string() + ".bin"));
	}
	{
		Load load;
		load.file(f.gltf(json_escape((f.top / "secret.bin").string())), &opts);
		EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED);
	}
}

TEST(ExternalReferences, ABufferThatIsAFolderIsRefusedNamingIt)
{
	Folders f;
	Load load;
	load.file(f.gltf("sub"));
	EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED);
	EXPECT_EQ(load.detail(), "buffers[0].uri is a folder: sub");
}

TEST(ExternalReferences, CallersOpenerSeesTheRootAndDecides)
{
	Folders f;
	struct Seen {
		std::string root;
		std::string path;
	} seen;
	orvo_load_options opts = {};
	opts.on_open_file.user = &seen;
	opts.on_open_file.fn = [](void *user, orvo_stream *stream, const char *path, size_t len,
	                          const orvo_open_file_info *info) {
		Seen *s = (Seen *)user;
		if (info->type == ORVO_OPEN_MAIN_MODEL) {
			EXPECT_EQ(info->root_folder.length, 0u);
			return orvo_default_open_file(nullptr, stream, path, len, info);
		}
		s->root.assign(info->root_folder.data, info->root_folder.length);
		s->path.assign(path, len);
		// This caller trusts everything it is asked for.
		return orvo_open_file(stream, path, len, nullptr);
	};
	Load load;
	load.file(f.gltf("inside.bin"), &opts);
	EXPECT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
	EXPECT_EQ(seen.root, f.model.string());
	// The textual check comes first, whatever the opener would do.
	Load refused;
	refused.file(f.gltf("../secret.bin"), &opts);
	EXPECT_EQ(refused.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED);
}

#ifndef _WIN32
// Symbolic links and FIFOs need POSIX calls to make (Windows symbolic links
// need a privilege that test machines lack).
TEST(ExternalReferences, SymbolicLinksOutAndNonRegularFilesAreRefused)
{
	Folders f;
	fs::create_symlink(f.top / "secret.bin", f.model / "link.bin");
	fs::create_directory_symlink(f.top, f.model / "up");
	fs::create_symlink(f.model / "inside.bin", f.model / "near.bin");
	ASSERT_EQ(mkfifo((f.model / "pipe.bin").c_str(), 0600), 0);
	fs::create_symlink("loop.bin", f.model / "loop.bin");
	struct Case {
		const char *uri;
		orvo_error_code code;
		std::string detail;
	};
	const Case cases[] = {
	    {"link.bin", ORVO_ERROR_EXTERNAL_FILE_REFUSED,
	     "buffers[0].uri leads outside the folder it may be read from: link.bin"},
	    {"up/secret.bin", ORVO_ERROR_EXTERNAL_FILE_REFUSED,
	     "buffers[0].uri leads outside the folder it may be read from: up/secret.bin"},
	    // Without the check this open would wait for a writer forever.
	    {"pipe.bin", ORVO_ERROR_EXTERNAL_FILE_REFUSED, "buffers[0].uri is not a regular file: pipe.bin"},
	    {"loop.bin", ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND, "loop.bin: Too many levels of symbolic links"},
	    {"near.bin", ORVO_ERROR_NONE, ""}, // a link that stays inside is followed
	};
	for (const Case &c : cases) {
		Load load;
		load.file(f.gltf(c.uri));
		EXPECT_EQ(load.error.code, c.code) << c.uri << ": " << load.message() << " " << load.detail();
		EXPECT_EQ(load.detail(), c.detail) << c.uri;
	}
	if (geteuid() != 0) {
		// Root reads any file, so the reason only shows for other users.
		chmod((f.model / "inside.bin").c_str(), 0);
		Load load;
		load.file(f.gltf("inside.bin"));
		EXPECT_EQ(load.detail(), "inside.bin: Permission denied");
	}
}
#endif

TEST(ExternalReferences, ObjMaterialLibraryOutsideTheFolderIsRefused)
{
	Folders f;
	Folders::write(f.top / "outside.mtl", "newmtl red\nKd 1 0 0\n");
	Folders::write(f.model / "m.obj", "mtllib ../outside.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
	orvo_load_options opts = {};
	opts.read_external_files = true;
	{
		Load load;
		load.file(f.model / "m.obj", &opts);
		EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED) << load.message();
		EXPECT_EQ(load.detail(), "mtllib leaves the model's folder: ../outside.mtl");
	}
	{
		// Tolerated, it is a warning and the geometry loads.
		opts.tolerate_missing_external_files = true;
		Load load;
		load.file(f.model / "m.obj", &opts);
		ASSERT_NE(load.scene, nullptr) << load.message() << " " << load.detail();
		ASSERT_EQ(load.scene->metadata.warning_list.count, 1u);
		const orvo_warning &w = load.scene->metadata.warning_list.data[0];
		EXPECT_EQ(std::string(w.text.data, w.text.length),
		          "Refused .mtl file outside the model's folder: ../outside.mtl");
	}
}

TEST(ExternalReferences, ControlCharactersFromTheFileAreEscapedInMessages)
{
	Folders f;
	// An escape sequence that would retitle a terminal, then a C1 control.
	Load load;
	load.file(f.gltf("../\\u001b]0;owned\\u0007\\u009b.bin"));
	EXPECT_EQ(load.error.code, ORVO_ERROR_EXTERNAL_FILE_REFUSED);
	EXPECT_EQ(load.detail(), "buffers[0].uri leaves the model's folder: ../\\x1b]0;owned\\x07\\xc2\\x9b.bin");

	std::string many_escapes;
	for (int i = 0; i < 63; i++) many_escapes += "\\x1b";
	struct Case {
		std::string text;
		std::string escaped;
	};
	const Case cases[] = {
	    {"plain", "plain"},
	    {"tab\there", "tab\\x09here"},
	    {"\x7f", "\\x7f"},
	    {"\xc3\xa4 stays", "\xc3\xa4 stays"},
	    // What does not fit is cut at a whole escape.
	    {std::string(255, '\x1b'), many_escapes},
	};
	for (const Case &c : cases) {
		char buffer[256];
		memcpy(buffer, c.text.data(), c.text.size());
		size_t length = orvoi_escape_controls(buffer, c.text.size(), sizeof(buffer));
		EXPECT_EQ(buffer[length], '\0');
		EXPECT_EQ(std::string(buffer, length), c.escaped);
	}
}

} // namespace
