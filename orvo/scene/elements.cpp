// Element creation shared by every reader. Elements live in the scene's
// arena from the start; the load keeps, in creation order, every element's
// address and FBX id so that finalization can build the scene's lists and
// resolve the id-level connections.

#include "orvo/scene/elements.h"

// Ids handed out for elements that have no usable id of their own: the top
// quarter of the id space, which neither FBX file ids (non-negative) nor
// interned-text addresses (checked against 0x3FFFFFFFFFFFFFFF) reach.
static constexpr uint64_t SYNTHETIC_ID_BASE = 0xC000000000000000ull;

// One entry of the synthetic-id map: the same (address, file id) pair must
// always come back as the same id.
struct synthetic_id_entry {
	uintptr_t address;
	uint64_t file_id;
	// Drawn from the counter shared with synthetic elements, so an id from this map never equals
	// one given to such an element.
	uint64_t synthetic_id;
};

struct synthetic_id_key {
	uintptr_t address;
	uint64_t file_id;
};

// Orders by file id first, then address. The two sides have different types: the probe is a
// `synthetic_id_key`, the stored item a `synthetic_id_entry`. Explicit comparisons are used
// because a 64-bit difference would not fit the int result.
static int cmp_synthetic_key(void *, const void *key, const void *item)
{
	const synthetic_id_key *a = (const synthetic_id_key *)key;
	const synthetic_id_entry *b = (const synthetic_id_entry *)item;
	if (a->file_id != b->file_id) return a->file_id < b->file_id ? -1 : 1;
	if (a->address != b->address) return a->address < b->address ? -1 : 1;
	return 0;
}

// Multiplying one half keeps the mix asymmetric. With a plain XOR, swapped pairs would collide and
// any pair with address equal to file id would hash to 0. It must cover the same two fields as
// `cmp_synthetic_key`.
static uint32_t hash_synthetic_key(const synthetic_id_key *key)
{
	return orvoi_hash_uint64((uint64_t)key->address) ^ (orvoi_hash_uint64(key->file_id) * 0x9E3779B9u);
}

// The bookkeeping is set up on first use: readers of every format create
// elements, and a load that creates none needs none of it.
static void prepare_bookkeeping(orvoi_context *ctx)
{
	orvoi_content_state *cs = &ctx->content;
	// The allocator pointer of `tmp_elements` doubles as the "already set up" flag, which the
	// lookups and the release test too. This makes repeated calls cheap and harmless.
	if (cs->tmp_elements.ator) return;
	cs->tmp_elements.ator = &ctx->ator_tmp;
	cs->tmp_element_fbx_ids.ator = &ctx->ator_tmp;
	// These two buffers may already have an allocator, which is then kept.
	if (!cs->tmp_node_ids.ator) cs->tmp_node_ids.ator = &ctx->ator_tmp;
	if (!cs->tmp_connections.ator) cs->tmp_connections.ator = &ctx->ator_tmp;
	orvoi_map_init(&cs->fbx_id_map, &ctx->ator_tmp, orvoi_map_cmp_uint64, nullptr);
	orvoi_map_init(&cs->synthetic_id_map, &ctx->ator_tmp, cmp_synthetic_key, nullptr);
	orvoi_map_init(&cs->attribute_map, &ctx->ator_tmp, orvoi_map_cmp_uint64, nullptr);
	// The counter is only ever raised here, and the release leaves it alone, so a second setup
	// does not hand out earlier ids again. As users increment before reading, the first id is
	// 0xC000000000000001.
	if (cs->synthetic_id_counter < SYNTHETIC_ID_BASE) cs->synthetic_id_counter = SYNTHETIC_ID_BASE;
}

bool orvoi_insert_fbx_id(orvoi_context *ctx, uint64_t fbx_id, uint32_t element_id)
{
	prepare_bookkeeping(ctx);
	orvoi_content_state *cs = &ctx->content;
	uint32_t hash = orvoi_hash_uint64(fbx_id);
	if (orvoi_map_find<orvoi_fbx_id_entry>(&cs->fbx_id_map, hash, &fbx_id)) {
		// The first element keeps the id; the newcomer exists but cannot be
		// reached through connections. Inside an object the warning is
		// attributed to the object's element by the warning machinery.
		uint32_t warn_id = ctx->warnings.object_number ? UINT32_MAX : element_id;
		return orvoi_warnf(&ctx->warnings, ORVO_WARN_OBJECT_ID_DUPLICATE, warn_id, "Duplicate object ID");
	}
	orvoi_fbx_id_entry *entry = orvoi_map_insert<orvoi_fbx_id_entry>(&cs->fbx_id_map, hash, &fbx_id);
	if (!entry) return orvoi_fail(ctx, nullptr);
	entry->fbx_id = fbx_id;
	entry->element_id = element_id;
	// Stays null until `push_element` fills it in; an id registered directly through this function
	// therefore has an element id but no element pointer.
	entry->element = nullptr;
	return true;
}

orvoi_fbx_id_entry *orvoi_find_fbx_id(orvoi_context *ctx, uint64_t fbx_id)
{
	orvoi_content_state *cs = &ctx->content;
	// Before the first setup and after the release the map has no comparison function, so it must
	// not be searched.
	if (!cs->tmp_elements.ator) return nullptr;
	return orvoi_map_find<orvoi_fbx_id_entry>(&cs->fbx_id_map, orvoi_hash_uint64(fbx_id), &fbx_id);
}

// Null means either an unknown id or an entry whose element pointer was not filled in.
orvo_element *orvoi_find_element_by_fbx_id(orvoi_context *ctx, uint64_t fbx_id)
{
	orvoi_fbx_id_entry *entry = orvoi_find_fbx_id(ctx, fbx_id);
	return entry ? entry->element : nullptr;
}

// Finds or creates: a known pair returns its stored id without moving the counter, a new pair
// takes the next one. Zero can signal failure because the ids start above the synthetic base.
uint64_t orvoi_synthetic_id_from_ptr_id(orvoi_context *ctx, uintptr_t address, uint64_t file_id)
{
	prepare_bookkeeping(ctx);
	orvoi_content_state *cs = &ctx->content;
	synthetic_id_key key = {address, file_id};
	uint32_t hash = hash_synthetic_key(&key);
	synthetic_id_entry *entry = orvoi_map_find<synthetic_id_entry>(&cs->synthetic_id_map, hash, &key);
	if (entry) return entry->synthetic_id;
	entry = orvoi_map_insert<synthetic_id_entry>(&cs->synthetic_id_map, hash, &key);
	if (!entry) {
		orvoi_fail(ctx, nullptr);
		return 0;
	}
	// Later lookups compare against these two fields, so they must repeat the key exactly.
	entry->address = address;
	entry->file_id = file_id;
	entry->synthetic_id = ++cs->synthetic_id_counter;
	return entry->synthetic_id;
}

static orvo_element *push_element(orvoi_context *ctx, uint64_t fbx_id, orvo_string name, const orvo_props *props,
                                  void *dom_node, size_t size, orvo_element_type type)
{
	prepare_bookkeeping(ctx);
	orvoi_content_state *cs = &ctx->content;
	// `size` is that of the concrete type, which begins with its `orvo_element`; a smaller block
	// could not hold the common header written below.
	orvoi_assert(size >= sizeof(orvo_element));
	orvoi_assert((uint32_t)type < ORVO_ELEMENT_TYPE_COUNT);
	// Ids are 32-bit and 0xFFFFFFFF means "none" everywhere.
	if (cs->num_elements >= UINT32_MAX - 1) {
		// Reached at a count of 0xFFFFFFFE, so the highest id ever given out is 0xFFFFFFFD.
		orvoi_fail(ctx, "$Element limit exceeded");
		return nullptr;
	}

	// The element goes into the result memory, the two slots into temporary buffers that run in
	// parallel: item i of each belongs to element id i. That holds because each call pushes once
	// to both and then advances `num_elements` once. The zeroed block also supplies the empty
	// defaults for everything not set below.
	orvo_element *element = (orvo_element *)orvoi_push_size_zero(&ctx->result, size, 1);
	orvo_element **slot = orvoi_push<orvo_element *>(&cs->tmp_elements, 1);
	uint64_t *id_slot = orvoi_push<uint64_t>(&cs->tmp_element_fbx_ids, 1);
	if (!element || !slot || !id_slot) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	*slot = element;
	*id_slot = fbx_id;

	uint32_t element_id = cs->num_elements++;
	element->name = name;
	if (!element->name.data) {
		element->name.data = orvoi_empty_char;
		element->name.length = 0;
	}
	// Copies only the list's pointer and count, so the element shares the property array with its
	// source. Code that rewrites properties has to build a new list, as `set_props` in the helper
	// node stage does.
	if (props) element->props = *props;
	if (!element->props.props.data) element->props.props.data = (orvo_prop *)(void *)orvoi_zero_size_buffer;
	element->element_id = element_id;
	// Counts within one type: the third mesh gets 2, whatever other elements came between.
	element->typed_id = cs->num_typed[type]++;
	element->type = type;
	element->dom_node = dom_node;

	// Comes before the id is registered, because a duplicate warning raised there relies on the
	// object's element being known.
	orvoi_object_made_element(&ctx->warnings, element_id);

	if (!orvoi_insert_fbx_id(ctx, fbx_id, element_id)) return nullptr;
	// After a duplicate, the entry found belongs to the earlier element. If elements 4 and 9 both
	// carry id 500, the entry still says 4, the test fails for 9, and the pointer to element 4 is
	// not overwritten.
	orvoi_fbx_id_entry *entry = orvoi_find_fbx_id(ctx, fbx_id);
	if (entry && entry->element_id == element_id) entry->element = element;
	return element;
}

orvo_element *orvoi_push_element_size(orvoi_context *ctx, const orvoi_object_info *info, size_t size,
                                      orvo_element_type type)
{
	return push_element(ctx, info->fbx_id, info->name, &info->props, info->dom_node, size, type);
}

orvo_element *orvoi_push_synthetic_element_size(orvoi_context *ctx, uint64_t *fbx_id, void *dom_node,
                                                const char *name, size_t size, orvo_element_type type)
{
	// Has to run before the increment: it lifts the counter to the synthetic base, without which
	// the first id would be 1, within the range of file ids.
	prepare_bookkeeping(ctx);
	uint64_t id = ++ctx->content.synthetic_id_counter;
	if (fbx_id) *fbx_id = id;
	orvo_string name_str = {orvoi_empty_char, 0};
	if (name) {
		// The text is not copied, so it must live as long as the element.
		name_str.data = name;
		name_str.length = strlen(name);
	}
	return push_element(ctx, id, name_str, nullptr, dom_node, size, type);
}

// -- Model-to-attribute map -----------------------------------------------------

bool orvoi_insert_attribute_id(orvoi_context *ctx, uint64_t node_id, uint64_t attribute_id)
{
	prepare_bookkeeping(ctx);
	orvoi_content_state *cs = &ctx->content;
	uint32_t hash = orvoi_hash_uint64(node_id);
	// A repeated model is no error; its new attribute id is ignored.
	if (orvoi_map_find<orvoi_attribute_link>(&cs->attribute_map, hash, &node_id)) return true;
	orvoi_attribute_link *link = orvoi_map_insert<orvoi_attribute_link>(&cs->attribute_map, hash, &node_id);
	if (!link) return orvoi_fail(ctx, nullptr);
	link->node_id = node_id;
	link->attribute_id = attribute_id;
	return true;
}

// A stored attribute id of 0 cannot be told apart from a missing one.
uint64_t orvoi_find_attribute_id(orvoi_context *ctx, uint64_t node_id)
{
	orvoi_content_state *cs = &ctx->content;
	if (!cs->tmp_elements.ator) return 0;
	orvoi_attribute_link *link =
	    orvoi_map_find<orvoi_attribute_link>(&cs->attribute_map, orvoi_hash_uint64(node_id), &node_id);
	return link ? link->attribute_id : 0;
}

// -- Id-level connections -----------------------------------------------------

static bool push_connection(orvoi_context *ctx, uint64_t src, uint64_t dst, orvo_string src_prop,
                            orvo_string dst_prop)
{
	// Connections may be recorded before any element exists. Neither id is checked here, so a
	// connection can name an element that is created later.
	prepare_bookkeeping(ctx);
	orvoi_tmp_connection *conn = orvoi_push<orvoi_tmp_connection>(&ctx->content.tmp_connections, 1);
	if (!conn) return orvoi_fail(ctx, nullptr);
	conn->src = src;
	conn->dst = dst;
	// A null text becomes the shared empty one with length 0, and the lengths are what tell object
	// connections from property connections.
	conn->src_prop = src_prop.data ? src_prop : orvo_string{orvoi_empty_char, 0};
	conn->dst_prop = dst_prop.data ? dst_prop : orvo_string{orvoi_empty_char, 0};
	return true;
}

// Two empty property names mark an object-to-object connection, which is how
// `is_object_connection` recognizes it.
bool orvoi_connect_oo(orvoi_context *ctx, uint64_t src, uint64_t dst)
{
	return push_connection(ctx, src, dst, orvo_string{orvoi_empty_char, 0}, orvo_string{orvoi_empty_char, 0});
}

bool orvoi_connect_op(orvoi_context *ctx, uint64_t src, uint64_t dst, orvo_string dst_prop)
{
	return push_connection(ctx, src, dst, orvo_string{orvoi_empty_char, 0}, dst_prop);
}

bool orvoi_connect_pp(orvoi_context *ctx, uint64_t src, uint64_t dst, orvo_string src_prop, orvo_string dst_prop)
{
	return push_connection(ctx, src, dst, src_prop, dst_prop);
}

// -- Release ------------------------------------------------------------------

void orvoi_release_elements(orvoi_context *ctx)
{
	orvoi_content_state *cs = &ctx->content;
	// The clearing below resets this flag, so a second release does nothing.
	if (!cs->tmp_elements.ator) return;
	orvoi_buf_free(&cs->tmp_elements);
	orvoi_buf_free(&cs->tmp_element_fbx_ids);
	orvoi_buf_free(&cs->tmp_node_ids);
	orvoi_buf_free(&cs->tmp_connections);
	orvoi_map_free(&cs->fbx_id_map);
	orvoi_map_free(&cs->synthetic_id_map);
	orvoi_map_free(&cs->attribute_map);
	// Clearing must follow the frees, which still need the pointers. With the allocators gone, a
	// later use sets everything up afresh; the element counters and the synthetic id counter keep
	// their values.
	memset(&cs->tmp_elements, 0, sizeof(cs->tmp_elements));
	memset(&cs->tmp_element_fbx_ids, 0, sizeof(cs->tmp_element_fbx_ids));
	memset(&cs->tmp_node_ids, 0, sizeof(cs->tmp_node_ids));
	memset(&cs->tmp_connections, 0, sizeof(cs->tmp_connections));
	memset(&cs->fbx_id_map, 0, sizeof(cs->fbx_id_map));
	memset(&cs->synthetic_id_map, 0, sizeof(cs->synthetic_id_map));
	memset(&cs->attribute_map, 0, sizeof(cs->attribute_map));
}

bool orvoi_push_root_node(orvoi_context *ctx)
{
	uint64_t root_id = 0;
	orvo_node *root = orvoi_push_synthetic_element<orvo_node>(ctx, &root_id, nullptr, nullptr, ORVO_ELEMENT_NODE);
	if (!root) return false;
	orvoi_setup_root_node(ctx, root);
	// `push_element` does not record node ids, so the root is added to the node list here.
	uint32_t *node_id = orvoi_push<uint32_t>(&ctx->content.tmp_node_ids, 1);
	if (!node_id) return orvoi_fail(ctx, nullptr);
	*node_id = root->element.element_id;
	// Stored last, so a failed call leaves the previous `root_id` in place.
	ctx->content.root_id = root_id;
	return true;
}
