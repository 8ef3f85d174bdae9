// The top of the FBX content reader for files of version 6000 and later:
// the top-level sections in their fixed order, the header extension with
// the time base and exporter detection, the documents, the class templates
// of "Definitions", the global settings, the scene information and the
// frame rate kept in "Version5".

#include "orvo/fbx/content_reader.h"

namespace {

// Ticks per second of the two time bases FBX files have used.
constexpr int64_t ktime_second_old = 46186158000;
// The choice between the two bases is made at the end of orvoi_read_header_extension, once the
// whole header has been seen.
constexpr int64_t ktime_second_new = 141120000;

orvo_metadata *scene_metadata(orvoi_context *ctx) { return &ctx->build.scene.metadata; }

// Reads the remaining children of the current top-level node so that the
// stream is positioned after it; the parser would otherwise take them for
// top-level nodes.
bool skip_toplevel_children(orvoi_context *ctx)
{
	// A true result with a null child marks the end of the children, while a false result is a
	// failed parse and must be passed up.
	for (;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) return true;
	}
}

// Reads the properties of the current top-level node, whose children may
// still be in the stream. A "Properties70" list wins over "Properties60".
bool read_toplevel_properties(orvoi_context *ctx, orvo_props *props)
{
	// These flags settle the order of the lists. With "Properties60" first and "Properties70"
	// later, both are read into the same props, one after the other. With "Properties70" first, a
	// later "Properties60" is passed over, and so is a repeat of either kind.
	bool have70 = false, have60 = false;
	for (;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) return true;
		bool is70 = child->name == orvoi_Properties70, is60 = child->name == orvoi_Properties60;
		if ((is70 && !have70) || (is60 && !have70 && !have60)) {
			// Wrap the list in a parent record so the common reader finds it.
			orvoi_node parent = {};
			parent.name = orvoi_empty_char;
			parent.num_children = 1;
			parent.children = child;
			if (!orvoi_read_properties(ctx, &parent, props)) return false;
			have70 = have70 || is70;
			have60 = have60 || is60;
		}
	}
}

// Packs three numbers into one that compares in version order: 2, 79, 5 gives 2079005. The order
// holds while minor and patch stay below 1000, since a larger value carries into the field above
// it.
uint32_t version_of(uint64_t major, uint64_t minor, uint64_t patch)
{
	return (uint32_t)(major * 1000000 + minor * 1000 + patch);
}

// A creator text pattern and how its numbers make the exporter version.
enum class version_rule : uint8_t { abc, ab, build, fixed_one };

// Letters in a pattern must be lowercase, because the matcher folds the case of the text only. An
// uppercase letter in a pattern would match nothing but itself.
struct exporter_pattern {
	const char *pattern;
	orvo_exporter exporter;
	version_rule rule;
};

// Creator texts of the known exporters, tried in order; the first match
// decides. The pattern language is that of orvoi_match_version_string.
constexpr exporter_pattern exporter_patterns[] = {
	{"blender-- ?.?.?", ORVO_EXPORTER_BLENDER_BINARY, version_rule::abc},
	{"blender- ?.?", ORVO_EXPORTER_BLENDER_BINARY, version_rule::ab},
	{"blender version ?.?", ORVO_EXPORTER_BLENDER_ASCII, version_rule::ab},
	{"fbx sdk/fbx plugins version ?.?", ORVO_EXPORTER_FBX_SDK, version_rule::ab},
	{"fbx sdk/fbx plugins build ?", ORVO_EXPORTER_FBX_SDK, version_rule::build},
	{"motionbuilder version ?.?", ORVO_EXPORTER_MOTION_BUILDER, version_rule::ab},
	{"motionbuilder/mocap/online version ?.?", ORVO_EXPORTER_MOTION_BUILDER, version_rule::ab},
	{"orvo_write", ORVO_EXPORTER_ORVO_WRITE, version_rule::fixed_one},
};

// Classes whose template applies whatever the object's sub-type.
bool template_ignores_sub_type(const char *class_name)
{
	// Compares addresses, not characters, so the class name must be the interned string.
	return class_name == orvoi_Material || class_name == orvoi_Model || class_name == orvoi_AnimationStack ||
	       class_name == orvoi_AnimationLayer;
}

// Needs content.root_id to be set already. orvoi_read_root calls it before the objects are read,
// so the root's element id goes into tmp_node_ids ahead of theirs.
bool make_root_node(orvoi_context *ctx)
{
	orvoi_object_info info = {};
	info.fbx_id = ctx->content.root_id;
	// The empty name and the empty property list still get non-null pointers, so the root looks
	// like any element with zero-length data.
	info.name.data = orvoi_empty_char;
	info.props.props.data = (orvo_prop *)orvoi_zero_size_buffer;
	orvo_node *root = orvoi_push_element<orvo_node>(ctx, &info, ORVO_ELEMENT_NODE);
	if (!root) return false;
	orvoi_setup_root_node(ctx, root);
	uint32_t *id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!id) return orvoi_fail(ctx, nullptr);
	*id = root->element.element_id;
	return true;
}

// Files below version 7000 have no "Documents": their root is the object
// named "Model::Scene", whose id is made like every object id of that
// layout (the address of its interned name).
bool make_legacy_root_id(orvoi_context *ctx)
{
	static constexpr char ascii_name[] = "Model::Scene";
	// The name holds a zero byte in the middle, so its length must come from sizeof: 12 bytes
	// here, where strlen would stop after the 5 of "Scene".
	static constexpr char binary_name[] = "Scene\x00\x01Model";
	const char *text = ctx->fbx.from_ascii ? ascii_name : binary_name;
	size_t length = ctx->fbx.from_ascii ? sizeof(ascii_name) - 1 : sizeof(binary_name) - 1;
	orvo_string name;
	if (!orvoi_intern_text(ctx, &name, text, length)) return false;
	// The id depends on the interned address, so the text has to match the object's name byte for
	// byte, in the spelling of the file's encoding. An id of 0 is treated as a failure.
	uint64_t id = orvoi_fbx_id_from_address(ctx, name.data);
	if (id == 0) return orvoi_fail(ctx, nullptr);
	ctx->content.root_id = id;
	return true;
}

} // namespace

// Walks pattern and text together. A lowercase letter matches either case, a space matches any run
// of blanks including none, '-' skips ahead past the next dash, '?' reads a decimal number, and
// other characters match exactly. `numbers` needs room for as many values as the pattern has '?',
// up to three, and may be partly filled when the match fails.
bool orvoi_match_version_string(const char *pattern, orvo_string text, uint64_t *numbers)
{
	size_t pos = 0, num_numbers = 0;
	for (const char *p = pattern; *p; p++) {
		char c = *p;
		if (c >= 'a' && c <= 'z') {
			if (pos >= text.length) return false;
			char t = text.data[pos];
			if (t >= 'A' && t <= 'Z') t = (char)(t - 'A' + 'a');
			if (t != c) return false;
			pos++;
		} else if (c == ' ') {
			while (pos < text.length && (text.data[pos] == ' ' || text.data[pos] == '\t')) pos++;
		} else if (c == '-') {
			while (pos < text.length && text.data[pos] != '-') pos++;
			// Without a further dash in the text the pattern fails, which is what tells a creator
			// with one dash from one with two.
			if (pos >= text.length) return false;
			pos++;
		} else if (c == '?') {
			size_t start = pos;
			uint64_t value = 0;
			while (pos < text.length && text.data[pos] >= '0' && text.data[pos] <= '9') {
				// Once the value reaches the limit, further digits are consumed but no longer
				// added. The multiplication therefore cannot overflow, and the match goes on after
				// the number.
				if (value < UINT64_MAX / 100) value = value * 10 + (uint64_t)(text.data[pos] - '0');
				pos++;
			}
			// At least one digit is required, so "version x" does not match "version ?".
			if (pos == start) return false;
			if (num_numbers < 3) numbers[num_numbers++] = value;
		} else {
			if (pos >= text.length || text.data[pos] != c) return false;
			pos++;
		}
	}
	// Only the pattern has to be used up. Text left after it is ignored, so "4.22.0 beta" still
	// matches "?.?.?".
	return true;
}

void orvoi_match_exporter(orvoi_context *ctx)
{
	orvo_metadata *metadata = scene_metadata(ctx);
	orvoi_fbx_content_state *content = &ctx->fbx.content;
	// The order of the table matters for "Blender x - 2.79 - 4.22.0". The two-dash pattern is
	// tried first and reads 4.22.0, giving 4022000, while the one-dash pattern would also match
	// and read 2.79.
	for (const exporter_pattern &entry : exporter_patterns) {
		// Zeroed for each pattern, because a failed match may have stored some numbers before it
		// gave up.
		uint64_t n[3] = {0, 0, 0};
		if (!orvoi_match_version_string(entry.pattern, metadata->creator, n)) continue;
		content->exporter = entry.exporter;
		switch (entry.rule) {
		case version_rule::abc: content->exporter_version = version_of(n[0], n[1], n[2]); break;
		case version_rule::ab: content->exporter_version = version_of(n[0], n[1], 0); break;
		// The build number is split as a date of the form yyyymmdd: 20200731 becomes 2020, 7 and
		// 31, and so 2020007031, which still fits in 32 bits.
		case version_rule::build: content->exporter_version = version_of(n[0] / 10000, n[0] / 100 % 100, n[0] % 100); break;
		case version_rule::fixed_one: content->exporter_version = 1; break;
		}
		break;
	}

	// The metadata is filled before the workarounds option is looked at. The caller thus still
	// learns the detected exporter when the reader itself goes on as if it were unknown.
	metadata->exporter = content->exporter;
	metadata->exporter_version = content->exporter_version;
	if (ctx->opts.no_exporter_workarounds) {
		content->exporter = ORVO_EXPORTER_UNKNOWN;
		content->exporter_version = 0;
	} else if (content->exporter == ORVO_EXPORTER_BLENDER_BINARY) {
		content->blender_binary_quirks = true;
	}
}

bool orvoi_read_thumbnail(orvoi_context *ctx, const orvoi_node *node)
{
	orvo_thumbnail *thumbnail = &scene_metadata(ctx)->thumbnail;
	if (!orvoi_read_properties(ctx, node, &thumbnail->props)) return false;
	int64_t custom_width = orvo_find_int(&thumbnail->props, "CustomWidth", 0);
	int64_t custom_height = orvo_find_int(&thumbnail->props, "CustomHeight", 0);

	if (const orvoi_node *format = orvoi_find_child(node->num_children, node->children, orvoi_Format)) {
		const orvoi_value *value = orvoi_value_number(format, 0);
		// A missing or different number leaves the format as it was.
		if (value && value->integer == 0) thumbnail->format = ORVO_THUMBNAIL_FORMAT_RGB_24;
		else if (value && value->integer == 1) thumbnail->format = ORVO_THUMBNAIL_FORMAT_RGBA_32;
	}
	if (const orvoi_node *size = orvoi_find_child(node->num_children, node->children, orvoi_Size)) {
		if (const orvoi_value *value = orvoi_value_number(size, 0)) {
			// A positive size means a square image: 64 gives 64 by 64. A negative one defers to
			// the custom properties, so -1 with 128 and 96 gives 128 by 96. Zero, or a custom side
			// that is not positive, leaves the dimensions alone.
			if (value->integer > 0) {
				thumbnail->width = (uint32_t)value->integer;
				thumbnail->height = (uint32_t)value->integer;
			} else if (value->integer != 0 && custom_width > 0 && custom_height > 0) {
				thumbnail->width = (uint32_t)custom_width;
				thumbnail->height = (uint32_t)custom_height;
			}
		}
	}
	if (orvoi_value_array *image = orvoi_find_array(node->num_children, node->children, orvoi_ImageData, 'c')) {
		if (image->count > 0) {
			// The bytes are not copied. The thumbnail points into the parsed array, whose memory
			// must live as long as the thumbnail is used.
			thumbnail->data.data = image->data;
			thumbnail->data.size = image->count;
		}
	}
	return true;
}

// The properties stored here are the ones orvoi_read_application_metadata searches, so that
// function has to run later.
bool orvoi_read_scene_info(orvoi_context *ctx, const orvoi_node *node)
{
	if (!orvoi_read_properties(ctx, node, &scene_metadata(ctx)->scene_props)) return false;
	if (const orvoi_node *thumbnail = orvoi_find_child(node->num_children, node->children, orvoi_Thumbnail)) {
		if (!orvoi_read_thumbnail(ctx, thumbnail)) return false;
	}
	return true;
}

// For a settings node whose children are already in memory. The top-level section goes through
// read_toplevel_properties instead and fills the same props.
bool orvoi_read_global_settings(orvoi_context *ctx, const orvoi_node *node)
{
	return orvoi_read_properties(ctx, node, &ctx->build.scene.file_settings.props);
}

bool orvoi_read_header_extension(orvoi_context *ctx)
{
	// The values that decide the time base are only collected in the loop, because the children
	// may come in any order.
	uint64_t header_version = 0;
	bool has_tc_definition = false;
	int64_t tc_definition = 0;

	for (;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) break;
		const char *name = child->name;
		if (name == orvoi_Creator) {
			orvo_string text;
			if (orvoi_value_text(child, 0, &text)) {
				if (child->values[0].text_length != 0 && !orvoi_intern_text(ctx, &text, text.data, text.length)) return false;
				scene_metadata(ctx)->creator = text;
			}
		} else if (name == orvoi_FBXVersion) {
			const orvoi_value *value = orvoi_value_number(child, 0);
			// The header can only raise the version, and only within the range below 6000: 5000
			// with a header value of 5800 becomes 5800, while 7400 stays. It can therefore never
			// move a file across the 6000 boundary.
			if (ctx->fbx.version <= 5999 && value && value->integer >= 1 && value->integer <= 5999 &&
			    (uint32_t)value->integer > ctx->fbx.version) {
				ctx->fbx.version = (uint32_t)value->integer;
			}
		} else if (name == orvoi_FBXHeaderVersion) {
			if (const orvoi_value *value = orvoi_value_number(child, 0)) header_version = (uint64_t)value->integer;
		} else if (name == orvoi_OtherFlags) {
			const orvoi_node *tc = orvoi_find_child(child->num_children, child->children, orvoi_TCDefinition);
			const orvoi_value *value = tc ? orvoi_value_number(tc, 0) : nullptr;
			if (value) {
				// A separate flag is kept because a definition of 0 is a real value and differs
				// from a missing one.
				has_tc_definition = true;
				tc_definition = value->integer;
			}
		} else if (name == orvoi_SceneInfo) {
			if (!orvoi_read_scene_info(ctx, child)) return false;
		}
	}

	int64_t ktime;
	// From header version 1004 on, the definition decides: 127 selects the old base and any other
	// value the new one. Otherwise the file version decides, so 7700 gets the old base and 8000
	// the new.
	if (header_version > 1003 && has_tc_definition) {
		ktime = tc_definition == 127 ? ktime_second_old : ktime_second_new;
	} else {
		ktime = ctx->fbx.version >= 8000 ? ktime_second_new : ktime_second_old;
	}
	ctx->fbx.content.ktime_second = ktime;
	scene_metadata(ctx)->ktime_second = ktime;
	return true;
}

bool orvoi_read_document(orvoi_context *ctx)
{
	bool found = false;
	for (;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) return true;
		// The first document with a numeric root id wins. Later children are still parsed, which
		// leaves the stream after the section.
		if (found || child->name != orvoi_Document) continue;
		const orvoi_node *root = orvoi_find_child(child->num_children, child->children, orvoi_RootNode);
		const orvoi_value *value = root ? orvoi_value_number(root, 0) : nullptr;
		if (value) {
			ctx->content.root_id = (uint64_t)value->integer;
			found = true;
		}
	}
}

bool orvoi_read_definitions(orvoi_context *ctx)
{
	orvoi_buf *tmp = &ctx->fbx.content.tmp_templates;
	// The buffer needs its allocator before the first push below.
	tmp->ator = &ctx->ator_tmp;
	size_t num_templates = 0;
	for (;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) break;
		if (child->name != orvoi_ObjectType) continue;

		// An entry is pushed for each ObjectType, even one without a PropertyTemplate. Such an
		// entry keeps an empty property list, for which orvoi_find_template returns null.
		orvoi_template *tmpl = orvoi_push_zero<orvoi_template>(tmp, 1);
		if (!tmpl) return orvoi_fail(ctx, nullptr);
		num_templates++;
		tmpl->sub_type.data = orvoi_empty_char;
		tmpl->props.props.data = (orvo_prop *)orvoi_zero_size_buffer;

		orvo_string class_name;
		if (!orvoi_value_text(child, 0, &class_name)) {
			return orvoi_failf(ctx, "$Bad definitions", "Definitions/ObjectType without a class name text");
		}
		if (child->values[0].text_length != 0 && !orvoi_intern_text(ctx, &class_name, class_name.data, class_name.length))
			return false;
		tmpl->class_name = class_name.data;

		const orvoi_node *node = orvoi_find_child(child->num_children, child->children, orvoi_PropertyTemplate);
		if (!node) continue;
		orvo_string sub_type;
		if (!orvoi_value_text(node, 0, &sub_type)) {
			return orvoi_failf(ctx, "$Bad definitions", "PropertyTemplate of \"%s\" without a text", class_name.data);
		}
		// orvoi_find_template compares sub-types by address, so a name changed below must be
		// interned again even if the text was not interned for its own sake.
		bool reintern = node->values[0].text_length != 0;
		// The general rule turns "FbxMesh" into "Mesh", but here it would give "LODGroup" where
		// the spelling "LodGroup" is wanted, so this case must be tested first.
		if (sub_type.length == 11 && memcmp(sub_type.data, "FbxLODGroup", 11) == 0) {
			sub_type.data = "LodGroup";
			sub_type.length = 8;
			reintern = true;
		} else if (sub_type.length > 3 && memcmp(sub_type.data, "Fbx", 3) == 0) {
			sub_type.data += 3;
			sub_type.length -= 3;
			reintern = true;
		}
		if (reintern && !orvoi_intern_text(ctx, &sub_type, sub_type.data, sub_type.length)) return false;
		tmpl->sub_type = sub_type;
		if (!orvoi_read_properties(ctx, node, &tmpl->props)) return false;
	}

	if (num_templates > 0) {
		// Moves the entries into one contiguous array in the result buffer, which lets
		// orvoi_find_template index them.
		orvoi_template *templates = orvoi_push_pop<orvoi_template>(&ctx->result, tmp, num_templates);
		if (!templates) return orvoi_fail(ctx, nullptr);
		ctx->fbx.content.templates = templates;
		ctx->fbx.content.num_templates = num_templates;
	}
	return true;
}

// Both names must be interned. Only the first template of a class is considered: if its sub-type
// differs or it has no properties, the result is null and the search does not go on.
const orvo_props *orvoi_find_template(orvoi_context *ctx, const char *class_name, orvo_string sub_type)
{
	for (size_t i = 0; i < ctx->fbx.content.num_templates; i++) {
		const orvoi_template *tmpl = &ctx->fbx.content.templates[i];
		if (tmpl->class_name != class_name) continue;
		bool matches = template_ignores_sub_type(class_name) || tmpl->sub_type.data == sub_type.data;
		if (!matches || tmpl->props.props.count == 0) return nullptr;
		return &tmpl->props;
	}
	return nullptr;
}

void orvoi_read_application_metadata(orvoi_context *ctx)
{
	orvo_metadata *metadata = scene_metadata(ctx);
	const orvo_props *props = &metadata->scene_props;
	// Properties that are missing yield this empty string, whose data pointer is not null.
	const orvo_string empty = {orvoi_empty_char, 0};
	metadata->original_application.vendor = orvo_find_string(props, "Original|ApplicationVendor", empty);
	metadata->original_application.name = orvo_find_string(props, "Original|ApplicationName", empty);
	metadata->original_application.version = orvo_find_string(props, "Original|ApplicationVersion", empty);
	metadata->last_saved_application.vendor = orvo_find_string(props, "LastSaved|ApplicationVendor", empty);
	metadata->last_saved_application.name = orvo_find_string(props, "LastSaved|ApplicationName", empty);
	metadata->last_saved_application.version = orvo_find_string(props, "LastSaved|ApplicationVersion", empty);
}

// Runs the sections in dependency order. Each orvoi_parse_toplevel selects a section, and the
// reader after it must use up that section's children before the next one is requested. A failure
// at any step ends the whole read.
bool orvoi_read_root(orvoi_context *ctx)
{
	orvo_metadata *metadata = scene_metadata(ctx);
	if (!metadata->creator.data) metadata->creator = orvo_string{orvoi_empty_char, 0};
	if (!orvoi_init_prop_types(ctx)) return false;

	if (!orvoi_parse_toplevel(ctx, orvoi_FBXHeaderExtension)) return false;
	if (!orvoi_read_header_extension(ctx)) return false;

	// The exporter may already be set at this point, before the creator text is matched. The
	// top-level creator then replaces the one from the header, so it must be read before
	// orvoi_match_exporter.
	if (ctx->fbx.content.exporter == ORVO_EXPORTER_BLENDER_ASCII) {
		if (!orvoi_parse_toplevel(ctx, orvoi_Creator)) return false;
		if (const orvoi_node *creator = ctx->fbx.top_node) {
			orvo_string text;
			if (orvoi_value_text(creator, 0, &text)) {
				if (creator->values[0].text_length != 0 && !orvoi_intern_text(ctx, &text, text.data, text.length))
					return false;
				metadata->creator = text;
			}
		}
		if (!skip_toplevel_children(ctx)) return false;
	}
	orvoi_match_exporter(ctx);

	// Both branches serve to settle the root id that make_root_node uses next.
	if (ctx->fbx.version <= 6999) {
		if (!orvoi_init_node_prop_names(ctx)) return false;
		if (!make_legacy_root_id(ctx)) return false;
	} else {
		if (!orvoi_parse_toplevel(ctx, orvoi_Documents)) return false;
		if (!orvoi_read_document(ctx)) return false;
	}

	if (!make_root_node(ctx)) return false;

	// Definitions are read before the objects so that the templates are in place by then.
	if (!orvoi_parse_toplevel(ctx, orvoi_Definitions)) return false;
	if (!orvoi_read_definitions(ctx)) return false;

	if (!orvoi_parse_toplevel(ctx, orvoi_Objects)) return false;
	// An ASCII file without a version comment is FBX only if it has objects.
	if (!ctx->fbx.top_node && !ctx->fbx.version_known) return orvoi_fail(ctx, "$Not an FBX file");
	if (!orvoi_read_objects(ctx)) return false;

	if (!orvoi_parse_toplevel(ctx, orvoi_Connections)) return false;
	if (!orvoi_read_connections(ctx)) return false;

	// Animation takes are not read; their children are passed over.
	if (!orvoi_parse_toplevel(ctx, orvoi_Takes)) return false;
	if (!skip_toplevel_children(ctx)) return false;

	if (!orvoi_parse_toplevel(ctx, orvoi_GlobalSettings)) return false;
	// Without the section the settings properties stay untouched.
	if (ctx->fbx.top_node) {
		if (!read_toplevel_properties(ctx, &ctx->build.scene.file_settings.props)) return false;
	}

	// Files of version 6000 to 6999 keep the frame rate in the settings
	// node of the older layout.
	if (!orvoi_parse_toplevel(ctx, orvoi_Version5)) return false;
	for (bool found = false;;) {
		orvoi_node *child = nullptr;
		if (!orvoi_parse_toplevel_child(ctx, &child, nullptr)) return false;
		if (!child) break;
		// Only the first settings node is read, but the loop runs on to use up the remaining
		// children.
		if (found || child->name != orvoi_Settings) continue;
		found = true;
		if (!orvoi_read_legacy_settings(ctx, child)) return false;
	}

	if (ctx->opts.keep_document_tree) {
		if (!orvoi_parse_toplevel(ctx, nullptr)) return false;
	}
	return true;
}

// The template array itself was moved to the result buffer, so freeing tmp_templates does not
// touch it. The scratch pointer is cleared after its release, so a second call does not free it
// again.
void orvoi_release_content_reader(orvoi_context *ctx)
{
	orvoi_fbx_content_state *content = &ctx->fbx.content;
	orvoi_map_free(&content->prop_type_map);
	orvoi_map_free(&content->node_prop_names);
	orvoi_buf_free(&content->tmp_templates);
	orvoi_buf_free(&content->tmp_layers);
	if (content->sort_scratch) {
		orvoi_free<orvo_prop>(&ctx->ator_tmp, content->sort_scratch, content->sort_scratch_cap);
		content->sort_scratch = nullptr;
		content->sort_scratch_cap = 0;
	}
}
