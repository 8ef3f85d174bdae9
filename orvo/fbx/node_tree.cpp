// The node tree as the readers see it: lookups by interned name, the
// on-demand streaming of top-level nodes and their children, string values,
// and the optional retained copy of the document.

#include "orvo/fbx/node_tree.h"
#include "orvo/fbx/fbx_errors.h"
#include "orvo/fbx/fbx_format.h"

#include "orvo/load/context.h"

// -- Lookups --------------------------------------------------------------------

orvoi_node *orvoi_find_child(size_t num_children, orvoi_node *children, const char *name)
{
	// Names are compared by address, so `name` must be the interned pointer; equal text stored
	// elsewhere does not match. With duplicate names the first child wins.
	for (size_t i = 0; i < num_children; i++) {
		if (children[i].name == name) return &children[i];
	}
	return nullptr;
}

orvoi_value_array *orvoi_get_array(const orvoi_node *node, char type)
{
	// A null node is accepted so that orvoi_find_array can pass on a failed lookup unchecked.
	if (!node || node->value_kinds != ORVOI_VALUE_ARRAY) return nullptr;
	orvoi_value_array *arr = node->array;
	// '?' takes an array of whatever type, including the ignored '-' kind, so such a caller has to
	// look at arr->type itself. 'r' also accepts 'd'; other letters must match exactly.
	if (type == '?' || arr->type == type || (type == 'r' && arr->type == 'd')) return arr;
	return nullptr;
}

orvoi_value_array *orvoi_find_array(size_t num_children, orvoi_node *children, const char *name, char type)
{
	return orvoi_get_array(orvoi_find_child(num_children, children, name), type);
}

bool orvoi_find_uint32_list(orvoi_uint32_list *list, size_t num_children, orvoi_node *children, const char *name)
{
	orvoi_value_array *arr = orvoi_find_array(num_children, children, name, 'i');
	if (!arr) return false;
	// The list borrows the array's storage and reinterprets the signed values: a stored -1 reads
	// as 4294967295.
	list->data = (uint32_t *)arr->data;
	list->count = arr->count;
	return true;
}

bool orvoi_read_truncated_array(orvoi_context *ctx, void **data, size_t *count, size_t num_children,
                                orvoi_node *children, const char *name, char type, size_t min_count)
{
	orvoi_value_array *arr = orvoi_find_array(num_children, children, name, type);
	if (!arr) {
		// If the warning call returns true, the function reports success with `*data` and `*count`
		// untouched, so the caller must have set them beforehand.
		return orvoi_warnf(&ctx->warnings, ORVO_WARN_GEOMETRY_DATA_MISSING, UINT32_MAX, "Missing geometry data: %s",
		                   name);
	}
	// Surplus elements are hidden, not removed: 10 elements with a min_count of 8 give the
	// original pointer and a count of 8.
	if (arr->count >= min_count) {
		*data = arr->data;
		*count = min_count;
		return true;
	}

	if (!orvoi_warnf(&ctx->warnings, ORVO_WARN_ARRAY_TRUNCATED, UINT32_MAX, "Truncated array: %s", name)) {
		return false;
	}
	size_t size = orvoi_array_type_size(arr->type);
	// The memory starts zeroed, which is the final content when the source array is empty, as
	// there is no last element to repeat.
	char *copy = (char *)orvoi_push_size_zero(&ctx->result, size, min_count);
	if (!copy) return orvoi_fail(ctx, nullptr);
	if (arr->count > 0) {
		memcpy(copy, arr->data, arr->count * size);
		const char *last = copy + (arr->count - 1) * size;
		// Pads with the last real element: 3 elements and a min_count of 5 make slots 3 and 4
		// copies of element 2.
		for (size_t i = arr->count; i < min_count; i++) memcpy(copy + i * size, last, size);
	}
	*data = copy;
	*count = min_count;
	return true;
}

// -- String values ----------------------------------------------------------------

bool orvoi_intern_value_string(orvoi_context *ctx, orvoi_value *value, const char *data, size_t length, bool raw)
{
	if (length > UINT32_MAX) return orvoi_fail(ctx, nullptr);
	// text_length tells how to read the value. 0 means the bytes at data are themselves the text,
	// ORVOI_RAW_STRING means they are bytes without a text form, and another number is the length
	// of a repaired text stored behind the bytes. dom_copy relies on this encoding.
	value->text_length = 0;
	if (length == 0) {
		value->data = orvoi_empty_char;
		value->length = 0;
		return true;
	}

	bool ascii = true;
	for (size_t i = 0; i < length; i++) {
		if ((unsigned char)data[i] >= 0x80) {
			ascii = false;
			break;
		}
	}

	// Pure ASCII is stored as text even with control bytes inside: binary
	// files separate name parts with 0x00 0x01.
	bool valid = ascii || (!raw && orvoi_utf8_valid_length(data, length) == length);
	if (ascii || raw || valid) {
		size_t len = length;
		const char *interned = orvoi_push_string(&ctx->string_pool, data, &len, true, true);
		if (!interned) return false;
		value->data = interned;
		value->length = (uint32_t)len;
		// Raw data that happens to be pure ASCII keeps text_length 0 and stays readable as text;
		// the mark is for raw data with bytes from 0x80 up, which was not validated.
		if (raw && !ascii) value->text_length = ORVOI_RAW_STRING;
		return true;
	}

	// Invalid UTF-8: keep the original bytes and put the repaired text
	// behind them, in one interned block.
	size_t repaired_len = length;
	const char *repaired = orvoi_push_string(&ctx->string_pool, data, &repaired_len, true, false);
	if (!repaired) return false;
	if (repaired_len == 0) {
		// Nothing survived the repair: the value is the empty text.
		value->data = orvoi_empty_char;
		value->length = 0;
		return true;
	}
	// Both lengths are stored in 32 bits, and the second test catches a sum that wraps around
	// size_t.
	if (repaired_len >= UINT32_MAX || length + 1 + repaired_len < length) return orvoi_fail(ctx, nullptr);
	// Layout is the original bytes, one zero byte, then the repaired text. With 5 original and 7
	// repaired bytes the block is 13 long and the text starts at offset 6, which is data + length
	// + 1.
	size_t block_len = length + 1 + repaired_len;
	char *block = orvoi_push<char>(&ctx->tmp_stack, block_len);
	if (!block) return orvoi_fail(ctx, nullptr);
	memcpy(block, data, length);
	block[length] = '\0';
	memcpy(block + length + 1, repaired, repaired_len);
	const char *interned = orvoi_push_string(&ctx->string_pool, block, &block_len, true, true);
	// The size is computed again because block_len was passed by address to orvoi_push_string and
	// may have changed; the pop must match the size pushed.
	orvoi_pop<char>(&ctx->tmp_stack, length + 1 + repaired_len, nullptr);
	if (!interned) return false;
	value->data = interned;
	value->length = (uint32_t)length;
	value->text_length = (uint32_t)repaired_len;
	return true;
}

// -- Retained document tree ---------------------------------------------------------

namespace {

// Ties the address of a parsed node to its retained copy. The address is the key, so once the
// storage of a node is reused the entry stands for the newer node.
struct dom_map_entry {
	const orvoi_node *node;
	orvoi_dom_node *dom;
};

bool dom_enabled(const orvoi_context *ctx) { return ctx->opts.keep_document_tree; }

bool dom_value_array(orvoi_context *ctx, orvoi_dom_value *v, const orvoi_value_array *arr)
{
	switch (arr->type) {
	case 'b':
	case 'c': v->type = ORVOI_DOM_VALUE_ARRAY_U8; break;
	case 'i': v->type = ORVOI_DOM_VALUE_ARRAY_I32; break;
	case 'l': v->type = ORVOI_DOM_VALUE_ARRAY_I64; break;
	case 'f': v->type = ORVOI_DOM_VALUE_ARRAY_F32; break;
	case 'd': v->type = ORVOI_DOM_VALUE_ARRAY_F64; break;
	case 's':
	case 'S':
	case 'C': v->type = ORVOI_DOM_VALUE_ARRAY_BLOB; break;
	case '-': v->type = ORVOI_DOM_VALUE_ARRAY_IGNORED; break;
	default: return orvoi_fail(ctx, nullptr);
	}
	// 'C' arrays are passed through as they are, like the numeric ones: v->array_data then shares
	// the parsed array's memory. Just 's' and 'S' need a new array, since their elements are
	// orvo_string.
	if (v->type == ORVOI_DOM_VALUE_ARRAY_BLOB && arr->type != 'C') {
		// Strings become blobs of their bytes.
		orvo_blob *blobs = orvoi_push<orvo_blob>(&ctx->result, arr->count);
		if (!blobs) return orvoi_fail(ctx, nullptr);
		const orvo_string *strs = (const orvo_string *)arr->data;
		for (size_t i = 0; i < arr->count; i++) {
			blobs[i].data = strs[i].length ? strs[i].data : nullptr;
			blobs[i].size = strs[i].length;
		}
		v->array_data = blobs;
	} else {
		v->array_data = arr->data;
	}
	v->array_count = arr->count;
	return true;
}

bool dom_record(orvoi_context *ctx, const orvoi_node *node, orvoi_dom_node *dom)
{
	orvoi_map *map = &ctx->fbx.dom_node_map;
	// The map is set up on first use. A null ator therefore means nothing has been recorded, which
	// orvoi_find_dom_node and orvoi_release_fbx both test.
	if (!map->ator) orvoi_map_init(map, &ctx->ator_tmp, &orvoi_map_cmp_ptr, nullptr);
	uint32_t hash = orvoi_hash_ptr(node);
	dom_map_entry *entry = orvoi_map_find<dom_map_entry>(map, hash, &node);
	if (!entry) {
		entry = orvoi_map_insert<dom_map_entry>(map, hash, &node);
		if (!entry) return orvoi_fail(ctx, nullptr);
		entry->node = node;
	}
	// Streamed records are reused: the latest copy wins.
	entry->dom = dom;
	return true;
}

// Copies `node` and its descendants into result memory.
orvoi_dom_node *dom_copy(orvoi_context *ctx, const orvoi_node *node)
{
	// Copies depth first, so the descendants are recorded in the map before the node itself, and
	// the recursion goes as deep as the nodes are nested.
	orvoi_dom_node *dom = orvoi_push_zero<orvoi_dom_node>(&ctx->result, 1);
	if (!dom) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	dom->name.data = node->name;
	dom->name.length = node->name_len;

	if (node->value_kinds == ORVOI_VALUE_ARRAY) {
		orvoi_dom_value *v = orvoi_push_zero<orvoi_dom_value>(&ctx->result, 1);
		if (!v || !dom_value_array(ctx, v, node->array)) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		dom->values.data = v;
		dom->values.count = 1;
	} else {
		// Skipped slots before the last value keep their place as empty numbers.
		size_t num_values = 0;
		for (size_t i = 0; i < ORVOI_MAX_NODE_VALUES; i++) {
			// Keeps the index of the last used slot plus one: a number in slot 0 and a string in
			// slot 2 give 3 values.
			if (orvoi_value_kind(node, i) != ORVOI_VALUE_NONE) num_values = i + 1;
		}
		orvoi_dom_value *values = orvoi_push_zero<orvoi_dom_value>(&ctx->result, num_values);
		if (!values) {
			orvoi_fail(ctx, nullptr);
			return nullptr;
		}
		for (size_t i = 0; i < num_values; i++) {
			const orvoi_value &src = node->values[i];
			orvoi_dom_value &dst = values[i];
			// Preset for numbers, skipped slots and raw strings, whose value_str then is an empty
			// text and not a null pointer.
			dst.value_str.data = orvoi_empty_char;
			if (orvoi_value_kind(node, i) == ORVOI_VALUE_STRING) {
				dst.type = ORVOI_DOM_VALUE_STRING;
				// The blob holds the original bytes even when value_str below shows a repaired
				// text.
				dst.value_blob.data = src.length ? src.data : nullptr;
				dst.value_blob.size = src.length;
				if (src.text_length == 0) {
					dst.value_str.data = src.data;
					dst.value_str.length = src.length;
				} else if (src.text_length != ORVOI_RAW_STRING) {
					// Steps over the original bytes and the zero byte that
					// orvoi_intern_value_string put between the two parts.
					dst.value_str.data = src.data + src.length + 1;
					dst.value_str.length = src.text_length;
				}
			} else {
				dst.type = ORVOI_DOM_VALUE_NUMBER;
				if (orvoi_value_kind(node, i) == ORVOI_VALUE_NUMBER) {
					dst.value_int = src.integer;
					dst.value_float = src.real;
				}
			}
		}
		dom->values.data = values;
		dom->values.count = num_values;
	}

	orvoi_dom_node **children = orvoi_push<orvoi_dom_node *>(&ctx->result, node->num_children);
	if (!children) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	for (size_t i = 0; i < node->num_children; i++) {
		children[i] = dom_copy(ctx, &node->children[i]);
		if (!children[i]) return nullptr;
	}
	// For a top-level node being streamed this list is provisional: dom_close_toplevel replaces it
	// with the children collected in dom_children.
	dom->children.data = children;
	dom->children.count = node->num_children;
	if (!dom_record(ctx, node, dom)) return nullptr;
	return dom;
}

// Moves a list of node pointers collected in a temp buffer into result memory.
bool dom_take_list(orvoi_context *ctx, orvoi_buf *src, orvo_list<orvoi_dom_node *> *list)
{
	size_t count = src->num_items;
	// Moving the pointers also takes them off `src`, so dom_children is ready to collect for the
	// next top-level node.
	orvoi_dom_node **items = orvoi_push_pop<orvoi_dom_node *>(&ctx->result, src, count);
	if (!items) return orvoi_fail(ctx, nullptr);
	list->data = items;
	list->count = count;
	return true;
}

// The children handed out from the streamed top-level node are attached
// to its retained node once the reader moves on.
bool dom_close_toplevel(orvoi_context *ctx)
{
	orvoi_dom_node *top = (orvoi_dom_node *)ctx->fbx.dom_parse_toplevel;
	if (!top) return true;
	// Cleared so that a second call does nothing. orvoi_parse_toplevel and dom_finish_root both
	// call this, and a repeat would overwrite the list with an empty one.
	ctx->fbx.dom_parse_toplevel = nullptr;
	return dom_take_list(ctx, &ctx->fbx.dom_children, &top->children);
}

bool dom_push(orvoi_context *ctx, orvoi_buf *list, orvoi_dom_node *dom)
{
	orvoi_dom_node **slot = orvoi_push<orvoi_dom_node *>(list, 1);
	if (!slot) return orvoi_fail(ctx, nullptr);
	*slot = dom;
	return true;
}

bool dom_retain_toplevel(orvoi_context *ctx, const orvoi_node *node, bool streamed)
{
	if (!dom_enabled(ctx)) return true;
	orvoi_dom_node *dom = dom_copy(ctx, node);
	if (!dom || !dom_push(ctx, &ctx->fbx.dom_top_nodes, dom)) return false;
	// From here on dom_retain_child collects children for this node. A node that was read whole
	// already has its children in the copy and must not be opened this way.
	if (streamed) ctx->fbx.dom_parse_toplevel = dom;
	return true;
}

bool dom_retain_child(orvoi_context *ctx, const orvoi_node *node)
{
	if (!dom_enabled(ctx)) return true;
	orvoi_dom_node *dom = dom_copy(ctx, node);
	if (!dom) return false;
	if (ctx->fbx.dom_parse_toplevel) return dom_push(ctx, &ctx->fbx.dom_children, dom);
	return true;
}

bool dom_finish_root(orvoi_context *ctx)
{
	if (!dom_enabled(ctx) || ctx->fbx.dom_root) return true;
	// The last streamed node may still have its children waiting in dom_children; they have to be
	// attached before the root is completed.
	if (!dom_close_toplevel(ctx)) return false;
	orvoi_dom_node *root = orvoi_push_zero<orvoi_dom_node>(&ctx->result, 1);
	if (!root) return orvoi_fail(ctx, nullptr);
	root->name.data = orvoi_empty_char;
	root->values.data = (orvoi_dom_value *)orvoi_zero_size_buffer;
	if (!dom_take_list(ctx, &ctx->fbx.dom_top_nodes, &root->children)) return false;
	ctx->fbx.dom_root = root;
	return true;
}

// -- Streaming ------------------------------------------------------------------------

void prepare_buffers(orvoi_context *ctx)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	if (fbx->buffers_ready) return;
	fbx->node_stack.ator = &ctx->ator_tmp;
	fbx->parse_buffer.ator = &ctx->ator_tmp;
	fbx->parse_buffer.unordered = true;
	fbx->child_buffer.ator = &ctx->ator_tmp;
	fbx->child_buffer.unordered = true;
	// child_buffer is the one orvoi_parse_toplevel_child clears between children.
	fbx->child_buffer.clearable = true;
	fbx->dom_children.ator = &ctx->ator_tmp;
	fbx->dom_top_nodes.ator = &ctx->ator_tmp;
	fbx->buffers_ready = true;
}

bool pop_node(orvoi_context *ctx, orvoi_node *dst)
{
	// A successful parse that did not report the end leaves its node on top of node_stack; it is
	// taken off here before the next one is read.
	orvoi_pop<orvoi_node>(&ctx->fbx.node_stack, 1, dst);
	return true;
}

bool end_toplevel(orvoi_context *ctx)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	fbx->top_node = nullptr;
	fbx->top_child_index = 0;
	// Later requests are answered from top_nodes alone and no longer touch the stream.
	fbx->top_nodes_done = true;
	if (!dom_finish_root(ctx)) return false;
	// Children handed out from the shared child buffer do not outlive this point.
	orvoi_buf_free(&fbx->child_buffer);
	return true;
}

} // namespace

bool orvoi_parse_node(orvoi_context *ctx, uint32_t depth, orvoi_parse_state parent_state, bool *end, orvoi_buf *buf,
                      bool recursive)
{
	bool ok = ctx->fbx.from_ascii ? orvoi_ascii_parse_node(ctx, depth, parent_state, end, buf, recursive)
	                              : orvoi_binary_parse_node(ctx, depth, parent_state, end, buf, recursive);
	// Readers get the node next: the arrays that worker tasks fill must be
	// complete first, except those the readers do not look into before the
	// end of the parse.
	return orvoi_finish_needed_tasks(ctx, ok);
}

bool orvoi_parse_toplevel(orvoi_context *ctx, const char *name)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	prepare_buffers(ctx);

	// Children the reader left in the stream would otherwise be taken for
	// top-level nodes: read past them first.
	while (fbx->top_child_streaming && fbx->top_node) {
		orvoi_node *rest = nullptr;
		// Reading through the normal child path also lets the skipped children reach the retained
		// tree. The loop ends when that call clears top_child_streaming.
		if (!orvoi_parse_toplevel_child(ctx, &rest, nullptr)) return false;
	}
	if (!dom_close_toplevel(ctx)) return false;

	for (size_t i = 0; i < fbx->top_nodes_len; i++) {
		// A null name matches nothing here or below, so such a call reads the document to its end
		// and stores the nodes it passes.
		if (name && fbx->top_nodes[i]->name == name) {
			fbx->top_node = fbx->top_nodes[i];
			fbx->top_child_index = 0;
			return true;
		}
	}
	if (fbx->top_nodes_done) {
		// A name that is not found is no error: the call returns true and the reader sees a null
		// top_node.
		fbx->top_node = nullptr;
		fbx->top_child_index = 0;
		return true;
	}

	for (;;) {
		bool end = false;
		// Not recursive: the children stay in the stream, and has_children tells whether there are
		// some to read.
		if (!orvoi_parse_node(ctx, 0, ORVOI_PARSE_ROOT, &end, &fbx->parse_buffer, false)) return false;
		if (end) return end_toplevel(ctx);

		// The node gets its place in parse_buffer, while top_nodes holds just pointers, so growing
		// that array does not move nodes.
		orvoi_node *node = orvoi_push<orvoi_node>(&fbx->parse_buffer, 1);
		if (!node) return orvoi_fail(ctx, nullptr);
		pop_node(ctx, node);
		if (!orvoi_grow_array(&ctx->ator_tmp, &fbx->top_nodes, &fbx->top_nodes_cap, fbx->top_nodes_len + 1)) {
			return orvoi_fail(ctx, nullptr);
		}
		fbx->top_nodes[fbx->top_nodes_len++] = node;

		if (name && node->name == name) {
			if (!dom_retain_toplevel(ctx, node, true)) return false;
			fbx->top_node = node;
			// As a size_t, -1 is larger than a possible num_children. Once streaming has ended,
			// further calls to orvoi_parse_toplevel_child therefore yield no child and do not
			// index the children array.
			fbx->top_child_index = fbx->has_children ? -1 : 0;
			fbx->top_child_streaming = fbx->has_children;
			return true;
		}

		// Passed over: keep it whole for a later request.
		if (fbx->has_children) {
			orvoi_parse_state state = orvoi_update_parse_state(ORVOI_PARSE_ROOT, node->name);
			size_t num_children = 0;
			for (;;) {
				bool child_end = false;
				if (!orvoi_parse_node(ctx, 1, state, &child_end, &fbx->parse_buffer, true)) return false;
				if (child_end) break;
				num_children++;
			}
			if (num_children > UINT32_MAX) return orvoi_fail(ctx, nullptr);
			// The parsed children were left one after another on node_stack; this moves them
			// together into one contiguous array.
			orvoi_node *children = orvoi_push_pop<orvoi_node>(&fbx->parse_buffer, &fbx->node_stack, num_children);
			if (!children) return orvoi_fail(ctx, nullptr);
			node->children = children;
			node->num_children = (uint32_t)num_children;
		}
		// Must follow the linking of the children, because dom_copy walks node->children.
		if (!dom_retain_toplevel(ctx, node, false)) return false;
	}
}

bool orvoi_parse_toplevel_child(orvoi_context *ctx, orvoi_node **out, orvoi_buf *buf)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	*out = nullptr;
	orvoi_node *top = fbx->top_node;
	// Success with a null `*out` means there are no more children, or no top-level node was found;
	// false is kept for failure.
	if (!top) return true;

	if (!fbx->top_child_streaming) {
		if ((size_t)fbx->top_child_index < top->num_children) {
			*out = &top->children[fbx->top_child_index++];
		}
		return true;
	}

	orvoi_buf *dst = buf;
	if (!dst) {
		// Without a buffer of its own the caller may use a child and its subtree only until the
		// next call, which clears this memory and overwrites top_child. Passing `buf` keeps them
		// for as long as that buffer lives.
		orvoi_buf_clear(&fbx->child_buffer);
		dst = &fbx->child_buffer;
	}
	orvoi_parse_state state = orvoi_update_parse_state(ORVOI_PARSE_ROOT, top->name);
	orvoi_fbx_path_enter(ctx, 0, top->name);
	bool end = false;
	if (!orvoi_parse_node(ctx, 1, state, &end, dst, true)) return false;
	if (end) {
		fbx->top_child_streaming = false;
		return true;
	}

	orvoi_node *node = &fbx->top_child;
	if (buf) {
		node = orvoi_push_zero<orvoi_node>(buf, 1);
		if (!node) return orvoi_fail(ctx, nullptr);
	}
	pop_node(ctx, node);
	if (!dom_retain_child(ctx, node)) return false;
	*out = node;
	return true;
}

bool orvoi_parse_legacy_toplevel(orvoi_context *ctx)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	// Legacy nodes are not entered in top_nodes, so this way of reading cannot follow
	// orvoi_parse_toplevel calls that stored nodes there.
	orvoi_assert(fbx->top_nodes_len == 0);
	prepare_buffers(ctx);
	if (fbx->top_nodes_done) {
		fbx->top_node = nullptr;
		return true;
	}

	bool end = false;
	if (!orvoi_parse_node(ctx, 0, ORVOI_PARSE_ROOT, &end, &fbx->parse_buffer, true)) return false;
	if (end) return end_toplevel(ctx);

	// Each call overwrites legacy_node, so a reader must be done with one top-level node before
	// asking for the next.
	pop_node(ctx, &fbx->legacy_node);
	fbx->top_node = &fbx->legacy_node;
	// The children were read along with the node, so orvoi_parse_toplevel_child walks the stored
	// array from the start.
	fbx->top_child_index = 0;
	return dom_retain_toplevel(ctx, &fbx->legacy_node, false);
}

orvoi_dom_node *orvoi_find_dom_node(orvoi_context *ctx, const orvoi_node *node)
{
	orvoi_map *map = &ctx->fbx.dom_node_map;
	if (!map->ator || !node) return nullptr;
	// Ask while the node is still current: after its record has been reused, the same address
	// leads to the copy of a later node.
	dom_map_entry *entry = orvoi_map_find<dom_map_entry>(map, orvoi_hash_ptr(node), &node);
	return entry ? entry->dom : nullptr;
}

orvoi_dom_node *orvoi_retain_dom_root(orvoi_context *ctx)
{
	prepare_buffers(ctx);
	// With retention turned off this returns null without a failure being raised. Once built, the
	// root is final: top-level nodes read afterwards are not added to it.
	if (!ctx->fbx.dom_root && !dom_finish_root(ctx)) return nullptr;
	return (orvoi_dom_node *)ctx->fbx.dom_root;
}

void orvoi_release_fbx(orvoi_context *ctx)
{
	orvoi_fbx_state *fbx = &ctx->fbx;
	orvo_inflate_free_retain(&fbx->inflate_retain);
	orvoi_ascii_release(ctx);
	// The buffers have no allocator until prepare_buffers has run, so an early release passes them
	// by.
	if (fbx->buffers_ready) {
		orvoi_buf_free(&fbx->node_stack);
		orvoi_buf_free(&fbx->parse_buffer);
		orvoi_buf_free(&fbx->child_buffer);
		orvoi_buf_free(&fbx->dom_children);
		orvoi_buf_free(&fbx->dom_top_nodes);
	}
	if (fbx->dom_node_map.ator) orvoi_map_free(&fbx->dom_node_map);
	orvoi_free(&ctx->ator_tmp, fbx->top_nodes, fbx->top_nodes_cap);
	orvoi_free(&ctx->ator_tmp, fbx->swap_buffer, fbx->swap_buffer_size);
	orvoi_free(&ctx->ator_tmp, fbx->decode_buffer, fbx->decode_buffer_size);
	// The pointers and sizes are reset together, so no freed array is left with a capacity. The
	// retained tree is not affected, as its nodes were allocated from ctx->result.
	fbx->top_nodes = nullptr;
	fbx->top_nodes_len = fbx->top_nodes_cap = 0;
	fbx->swap_buffer = fbx->decode_buffer = nullptr;
	fbx->swap_buffer_size = fbx->decode_buffer_size = 0;
	fbx->top_node = nullptr;
	fbx->buffers_ready = false;
}
