// A model loaded from bytes in memory through the public entry point, as
// the reader tests load their small fixtures: the scene and the error
// record, freed together, and the error as the library formats it.
#pragma once

#include <string.h>

#include <string>

#include "orvo/orvo.h"

namespace reader_load {

struct Load {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	Load() = default;
	Load(const Load &) = delete;
	Load &operator=(const Load &) = delete;
	~Load() { orvo_free_scene(scene); }
	std::string message() const
	{
		char text[1024];
		orvo_format_error(text, sizeof(text), &error);
		return text;
	}
};

// Loads `size` bytes as a file named `name` would be (null: a source
// without a name): detection by content first, then by the name.
inline void load_bytes(Load *out, const void *data, size_t size, const char *name, bool keep_attributes)
{
	orvo_load_options opts = {};
	if (name) opts.source_name = orvo_string{name, strlen(name)};
	opts.skip_vertex_attributes = !keep_attributes;
	out->scene = orvo_load_memory(data, size, &opts, &out->error);
}

} // namespace reader_load
