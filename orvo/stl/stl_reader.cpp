// STL models: the load picks the encoding from the first bytes and reads
// the file into meshes under one root node. STL states no unit and no
// axes: the scene says so.

#include "orvo/stl/stl_format.h"
#include "orvo/stl/stl_internal.h"

#include "orvo/core/stream.h"
#include "orvo/core/text_lines.h"
#include "orvo/load/file_names.h"
#include "orvo/scene/plain_mesh.h"

namespace {

// Bytes looked at to tell the encodings apart, and the most ever looked
// at: a first line longer than that is no ASCII STL.
constexpr size_t FIRST_LOOK = 4096;
constexpr size_t LONGEST_LOOK = 1 << 20;

} // namespace

bool orvoi_load_stl(orvoi_context *ctx)
{
	uint64_t root_fbx_id = 0;
	if (!orvoi_create_plain_root(ctx, &root_fbx_id)) return false;
	if (!orvoi_set_file_names(ctx)) return false;

	uint64_t file_size = orvoi_input_size(ctx);
	orvoi_stl_encoding encoding = ORVOI_STL_UNDECIDED;
	for (size_t look = FIRST_LOOK; encoding == ORVOI_STL_UNDECIDED; look *= 2) {
		size_t got = 0;
		const char *data = orvoi_window_up_to(ctx, look, &got);
		if (!data) return false;
		if (got == 0) return orvoi_fail(ctx, "$Empty file");
		// What the window holds is the whole of a short file.
		if (got < look) file_size = orvoi_input_position(ctx) + got;
		encoding = orvoi_stl_encoding_of(data, got, got < look, file_size);
		if (encoding == ORVOI_STL_UNDECIDED && look >= LONGEST_LOOK) encoding = ORVOI_STL_BINARY;
	}
	if (encoding == ORVOI_STL_ASCII) return orvoi_stl_read_ascii(ctx, root_fbx_id);
	return orvoi_stl_read_binary(ctx, root_fbx_id, file_size);
}

// The reader keeps nothing between the stages of a load.
void orvoi_release_stl(orvoi_context *) {}
