// The table of formats: the one place that names every format the library
// reads, so that detection and the load pipeline need to name none.

#include "orvo/formats/format_table.h"

#include "orvo/fbx/fbx_format.h"
#include "orvo/gltf/gltf_format.h"
#include "orvo/obj/obj_format.h"
#include "orvo/threemf/threemf_format.h"
#include "orvo/stl/stl_format.h"
#include "orvo/ply/ply_format.h"
#include "orvo/off/off_format.h"
#include "orvo/scene/plain_mesh.h"

#include <iterator>

// The order is the order of the content tests. glTF comes second and 3MF
// (a ZIP signature) third: their tests are exact, while a line of a text format might turn up inside a GLB
// file's binary chunk. An OBJ file may open with its materials inline, so
// material statements decide nothing while the name says OBJ. The plain
// formats come before OBJ: their tests look at the first word only, while
// the binary records after a "solid" header may hold a line that looks
// like OBJ text.
const orvoi_format_entry orvoi_format_table[] = {
    {.format = ORVO_FILE_FORMAT_FBX,
     .is_format = &orvoi_is_fbx,
     .extensions = orvoi_fbx_extensions,
     .num_extensions = std::size(orvoi_fbx_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_fbx_read_file,
     .release = &orvoi_release_fbx,
     .finish_error = &orvoi_fbx_finish_error,
     .scene_rules = &orvoi_fbx_scene_rules,
     .complete_settings = nullptr},
    {.format = ORVO_FILE_FORMAT_GLTF,
     .is_format = &orvoi_is_gltf,
     .extensions = orvoi_gltf_extensions,
     .num_extensions = std::size(orvoi_gltf_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_gltf,
     .release = &orvoi_release_gltf,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_update_scene_settings_gltf},
    {.format = ORVO_FILE_FORMAT_3MF,
     .is_format = &orvoi_is_3mf,
     .extensions = orvoi_3mf_extensions,
     .num_extensions = std::size(orvoi_3mf_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_3mf,
     .release = &orvoi_release_3mf,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_update_scene_settings_3mf},
    {.format = ORVO_FILE_FORMAT_STL,
     .is_format = &orvoi_is_stl,
     .extensions = orvoi_stl_extensions,
     .num_extensions = std::size(orvoi_stl_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_stl,
     .release = &orvoi_release_stl,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_plain_scene_settings},
    {.format = ORVO_FILE_FORMAT_PLY,
     .is_format = &orvoi_is_ply,
     .extensions = orvoi_ply_extensions,
     .num_extensions = std::size(orvoi_ply_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_ply,
     .release = &orvoi_release_ply,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_plain_scene_settings},
    {.format = ORVO_FILE_FORMAT_OFF,
     .is_format = &orvoi_is_off,
     .extensions = orvoi_off_extensions,
     .num_extensions = std::size(orvoi_off_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_off,
     .release = &orvoi_release_off,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_plain_scene_settings},
    {.format = ORVO_FILE_FORMAT_OBJ,
     .is_format = &orvoi_is_obj,
     .extensions = orvoi_obj_extensions,
     .num_extensions = std::size(orvoi_obj_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_UNKNOWN,
     .load = &orvoi_load_obj,
     .release = &orvoi_release_obj,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = &orvoi_update_scene_settings_obj},
    {.format = ORVO_FILE_FORMAT_MTL,
     .is_format = &orvoi_is_mtl,
     .extensions = orvoi_mtl_extensions,
     .num_extensions = std::size(orvoi_mtl_extensions),
     .undecided_when_named = ORVO_FILE_FORMAT_OBJ,
     .load = &orvoi_load_mtl,
     .release = &orvoi_release_obj,
     .finish_error = nullptr,
     .scene_rules = nullptr,
     .complete_settings = nullptr},
};
const size_t orvoi_format_count = std::size(orvoi_format_table);

const orvoi_format_entry *orvoi_format_entry_of(orvo_file_format format)
{
	for (size_t i = 0; i < orvoi_format_count; i++) {
		if (orvoi_format_table[i].format == format) return &orvoi_format_table[i];
	}
	return nullptr;
}
