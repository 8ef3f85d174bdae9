// Helpers of the OBJ and MTL tests: loading a text from memory, serving
// named files to the loader from memory, and reading meshes back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "orvo/orvo.h"

namespace obj_test {

struct scene_deleter {
	void operator()(orvo_scene *scene) const { orvo_free_scene(scene); }
};
using scene_ptr = std::unique_ptr<orvo_scene, scene_deleter>;

// Serves files from a table instead of the file system and records every
// path the loader asked for, in order.
struct file_table {
	std::map<std::string, std::string> files;
	std::vector<std::string> requested;
	std::vector<orvo_open_file_type> kinds;
	std::vector<std::string> original_names;

	static bool open(void *user, orvo_stream *stream, const char *path, size_t path_len,
	                 const orvo_open_file_info *info)
	{
		file_table *table = (file_table *)user;
		std::string name(path, path_len);
		table->requested.push_back(name);
		table->kinds.push_back(info->type);
		table->original_names.push_back(std::string(info->original_filename.data, info->original_filename.length));
		auto it = table->files.find(name);
		if (it == table->files.end()) return false;
		return orvo_open_memory(stream, it->second.data(), it->second.size(), nullptr, nullptr);
	}

	void install(orvo_load_options *opts)
	{
		opts->on_open_file.fn = &file_table::open;
		opts->on_open_file.user = this;
	}
};

inline orvo_string str(const char *text) { return orvo_string{text, strlen(text)}; }

inline std::string to_std(orvo_string s) { return std::string(s.data, s.length); }

// A heap copy of exactly a text's bytes, for contents the loader reads
// from memory (see load_text).
struct exact_bytes {
	std::unique_ptr<char[]> data;
	size_t size;
	explicit exact_bytes(const std::string &text) : data(new char[text.size()]), size(text.size())
	{
		if (size > 0) memcpy(data.get(), text.data(), size);
	}
	orvo_blob blob() const { return orvo_blob{data.get(), size}; }
};

// Loads `text` from memory as an OBJ file (or as the format the options
// hint) under the name `name`. The loader reads a heap copy of exactly the
// text's size: a std::string's terminating zero would hide a read one byte
// past the end from the address sanitizer.
inline scene_ptr load_text(const std::string &text, orvo_load_options opts = {}, orvo_error *error = nullptr,
                           const char *name = "model.obj")
{
	if (!opts.source_name.data && name) opts.source_name = str(name);
	exact_bytes exact(text);
	orvo_error local = {};
	orvo_scene *scene = orvo_load_memory(exact.data.get(), exact.size, &opts, error ? error : &local);
	return scene_ptr(scene);
}

// The position of every corner of every face, in order.
inline std::vector<orvo_vec3> corner_positions(const orvo_mesh *mesh)
{
	std::vector<orvo_vec3> out;
	for (size_t i = 0; i < mesh->num_indices; i++) out.push_back(mesh->vertex_position[i]);
	return out;
}

inline std::vector<std::string> warning_texts(const orvo_scene *scene)
{
	std::vector<std::string> out;
	for (const orvo_warning &w : scene->metadata.warning_list) out.push_back(to_std(w.text));
	return out;
}

inline const orvo_warning *find_warning(const orvo_scene *scene, orvo_warning_kind kind)
{
	for (const orvo_warning &w : scene->metadata.warning_list) {
		if (w.kind == kind) return &w;
	}
	return nullptr;
}

inline std::vector<std::string> mesh_names(const orvo_scene *scene)
{
	std::vector<std::string> out;
	for (const orvo_mesh *mesh : scene->meshes) out.push_back(to_std(mesh->element.name));
	return out;
}

inline std::vector<std::string> face_group_names(const orvo_mesh *mesh)
{
	std::vector<std::string> out;
	for (const orvo_face_group &g : mesh->face_groups) out.push_back(to_std(g.name));
	return out;
}

// The face-group name of every face of a mesh.
inline std::vector<std::string> group_of_faces(const orvo_mesh *mesh)
{
	std::vector<std::string> out;
	for (size_t f = 0; f < mesh->num_faces; f++) {
		uint32_t g = mesh->face_group.count > 0 ? mesh->face_group[f] : 0;
		out.push_back(g < mesh->face_groups.count ? to_std(mesh->face_groups[g].name) : std::string("?"));
	}
	return out;
}

inline bool vec_eq(orvo_vec3 a, orvo_vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace obj_test
