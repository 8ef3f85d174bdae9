// The three tables that decide how a node is read, keyed by the parent's
// parse state and the node's interned name. Each table is sorted by parent
// state; a per-state index derived from it at compile time limits every
// lookup to the few rows of one state.

#include "orvo/fbx/parse_schema.h"

#include "orvo/load/context.h"
#include "orvo/fbx/known_names.h"

#include <array>

namespace {

// Rows are grouped by parent state in ascending order; a row for any name
// (`any_name`) must come last in its group.
template <typename Row, size_t N> constexpr bool is_grouped_by_state(const Row (&rows)[N])
{
	// Starts at the second row because each row is compared with the one before it. Parents
	// numbered 2, 2, 5 pass, while 2, 5, 2 fails at the third row.
	for (size_t i = 1; i < N; i++) {
		if (rows[i].parent < rows[i - 1].parent) return false;
		// A row of the same state after an any_name row could never be reached, since lookups stop
		// at the first match, so such a table is rejected.
		if (rows[i].parent == rows[i - 1].parent && rows[i - 1].any_name) return false;
	}
	return true;
}

// Half-open range of row indices, from begin up to but not including end. Equal values mean the
// state has no rows, which is also what value initialization gives.
struct state_range {
	uint16_t begin, end;
};

// Builds the index from parent state to table rows in one backward pass. It relies on the grouping
// checked by is_grouped_by_state: if a state's rows were split, its range would also span the
// foreign rows in between, and the lookups don't compare the parent again.
template <typename Row, size_t N>
constexpr std::array<state_range, ORVOI_PARSE_STATE_COUNT> ranges_by_state(const Row (&rows)[N])
{
	std::array<state_range, ORVOI_PARSE_STATE_COUNT> ranges{};
	// Walking from the last row down lets the first visit to a state fix its end and each later
	// visit lower its begin. With parents 2, 2, 5, state 5 gets 2 to 3, then state 2 gets 1 to 2
	// and finally 0 to 2.
	for (size_t i = N; i > 0; i--) {
		state_range &r = ranges[rows[i - 1].parent];
		// The range is empty only before the first visit; from then on begin is below end, so end
		// is set once.
		if (r.begin == r.end) r.end = (uint16_t)i;
		r.begin = (uint16_t)(i - 1);
	}
	return ranges;
}

// ---------------------------------------------------------------------------
// Parse states: the state a node's children are read in is chosen by the
// parent's state and the node's name (`any_name`: any other name), and
// every pair without a row gives UNKNOWN. Below MODEL and GEOMETRY, any
// other name beginning with "LayerElement" gives LAYER_ELEMENT_OTHER (see
// `orvoi_update_parse_state`).
// ---------------------------------------------------------------------------

struct state_row {
	orvoi_parse_state parent;
	// Compared by address, not by content, so it must be the interned known name. It is null in
	// rows that match any name.
	const char *name;
	orvoi_parse_state child;
	// Makes the row match whatever the name is, which is why it has to close its group.
	bool any_name = false;
};

// The enum order of the parse states dictates the order of the groups here. Within a group, named
// rows may stand in any order ahead of an any_name row. The layer macro writes the same rows for
// MODEL and GEOMETRY, so a change to it affects both. CHANNEL leads back to itself, which lets
// channels nest to any depth.
constexpr state_row state_rows[] = {
	{ORVOI_PARSE_ROOT, orvoi_FBXHeaderExtension, ORVOI_PARSE_FBX_HEADER_EXTENSION},
	{ORVOI_PARSE_ROOT, orvoi_Definitions, ORVOI_PARSE_DEFINITIONS},
	{ORVOI_PARSE_ROOT, orvoi_Objects, ORVOI_PARSE_OBJECTS},
	{ORVOI_PARSE_ROOT, orvoi_Connections, ORVOI_PARSE_CONNECTIONS},
	{ORVOI_PARSE_ROOT, orvoi_Relations, ORVOI_PARSE_RELATIONS},
	{ORVOI_PARSE_ROOT, orvoi_Takes, ORVOI_PARSE_TAKES},
	{ORVOI_PARSE_ROOT, orvoi_Model, ORVOI_PARSE_LEGACY_MODEL},
	{ORVOI_PARSE_ROOT, orvoi_Media, ORVOI_PARSE_LEGACY_MEDIA},
	{ORVOI_PARSE_ROOT, orvoi_Switcher, ORVOI_PARSE_LEGACY_SWITCHER},
	{ORVOI_PARSE_ROOT, orvoi_SceneGenericPersistence, ORVOI_PARSE_LEGACY_SCENE_PERSISTENCE},
	{ORVOI_PARSE_ROOT, orvoi_References, ORVOI_PARSE_REFERENCES},
	{ORVOI_PARSE_FBX_HEADER_EXTENSION, orvoi_SceneInfo, ORVOI_PARSE_SCENE_INFO},
	{ORVOI_PARSE_FBX_HEADER_EXTENSION, orvoi_FBXVersion, ORVOI_PARSE_FBX_VERSION},
	{ORVOI_PARSE_SCENE_INFO, orvoi_Thumbnail, ORVOI_PARSE_THUMBNAIL},
	{ORVOI_PARSE_OBJECTS, orvoi_Model, ORVOI_PARSE_MODEL},
	{ORVOI_PARSE_OBJECTS, orvoi_Geometry, ORVOI_PARSE_GEOMETRY},
	{ORVOI_PARSE_OBJECTS, orvoi_NodeAttribute, ORVOI_PARSE_NODE_ATTRIBUTE},
	{ORVOI_PARSE_OBJECTS, orvoi_AnimationCurve, ORVOI_PARSE_ANIMATION_CURVE},
	{ORVOI_PARSE_OBJECTS, orvoi_Deformer, ORVOI_PARSE_DEFORMER},
	{ORVOI_PARSE_OBJECTS, orvoi_Pose, ORVOI_PARSE_POSE},
	{ORVOI_PARSE_OBJECTS, orvoi_Texture, ORVOI_PARSE_TEXTURE},
	{ORVOI_PARSE_OBJECTS, orvoi_Video, ORVOI_PARSE_VIDEO},
	{ORVOI_PARSE_OBJECTS, orvoi_LayeredTexture, ORVOI_PARSE_LAYERED_TEXTURE},
	{ORVOI_PARSE_OBJECTS, orvoi_SelectionNode, ORVOI_PARSE_SELECTION_NODE},
	{ORVOI_PARSE_OBJECTS, orvoi_Collection, ORVOI_PARSE_COLLECTION},
	{ORVOI_PARSE_OBJECTS, orvoi_Audio, ORVOI_PARSE_AUDIO},
	{ORVOI_PARSE_OBJECTS, nullptr, ORVOI_PARSE_UNKNOWN_OBJECT, true},
	{ORVOI_PARSE_TAKES, orvoi_Take, ORVOI_PARSE_TAKE},
#define ORVOI_LAYER_ROWS(parent)                                                                                    \
	{parent, orvoi_LayerElementNormal, ORVOI_PARSE_LAYER_ELEMENT_NORMAL},                                        \
	    {parent, orvoi_LayerElementBinormal, ORVOI_PARSE_LAYER_ELEMENT_BINORMAL},                                \
	    {parent, orvoi_LayerElementTangent, ORVOI_PARSE_LAYER_ELEMENT_TANGENT},                                  \
	    {parent, orvoi_LayerElementUV, ORVOI_PARSE_LAYER_ELEMENT_UV},                                            \
	    {parent, orvoi_LayerElementColor, ORVOI_PARSE_LAYER_ELEMENT_COLOR},                                      \
	    {parent, orvoi_LayerElementVertexCrease, ORVOI_PARSE_LAYER_ELEMENT_VERTEX_CREASE},                       \
	    {parent, orvoi_LayerElementEdgeCrease, ORVOI_PARSE_LAYER_ELEMENT_EDGE_CREASE},                           \
	    {parent, orvoi_LayerElementSmoothing, ORVOI_PARSE_LAYER_ELEMENT_SMOOTHING},                              \
	    {parent, orvoi_LayerElementVisibility, ORVOI_PARSE_LAYER_ELEMENT_VISIBILITY},                            \
	    {parent, orvoi_LayerElementPolygonGroup, ORVOI_PARSE_LAYER_ELEMENT_POLYGON_GROUP},                       \
	    {parent, orvoi_LayerElementHole, ORVOI_PARSE_LAYER_ELEMENT_HOLE},                                        \
	    {parent, orvoi_LayerElementMaterial, ORVOI_PARSE_LAYER_ELEMENT_MATERIAL},                                \
	    {parent, orvoi_Shape, ORVOI_PARSE_SHAPE}
	ORVOI_LAYER_ROWS(ORVOI_PARSE_MODEL),
	ORVOI_LAYER_ROWS(ORVOI_PARSE_GEOMETRY),
#undef ORVOI_LAYER_ROWS
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Link, ORVOI_PARSE_LEGACY_LINK},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_GeometryUVInfo, ORVOI_PARSE_GEOMETRY_UV_INFO},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Shape, ORVOI_PARSE_SHAPE},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Channel, ORVOI_PARSE_CHANNEL},
	{ORVOI_PARSE_LEGACY_MEDIA, orvoi_Video, ORVOI_PARSE_LEGACY_VIDEO},
	{ORVOI_PARSE_LEGACY_VIDEO, nullptr, ORVOI_PARSE_VIDEO, true},
	{ORVOI_PARSE_REFERENCES, nullptr, ORVOI_PARSE_REFERENCE, true},
	{ORVOI_PARSE_DEFORMER, orvoi_AssociateModel, ORVOI_PARSE_ASSOCIATE_MODEL},
	{ORVOI_PARSE_POSE, orvoi_PoseNode, ORVOI_PARSE_POSE_NODE},
	{ORVOI_PARSE_TAKE, nullptr, ORVOI_PARSE_TAKE_OBJECT, true},
	{ORVOI_PARSE_TAKE_OBJECT, orvoi_Channel, ORVOI_PARSE_CHANNEL},
	{ORVOI_PARSE_CHANNEL, orvoi_Channel, ORVOI_PARSE_CHANNEL},
};
// Adding a row to the wrong group, or reordering the state enum without moving the rows, stops the
// build here instead of giving wrong lookups.
static_assert(is_grouped_by_state(state_rows), "state rows must be grouped by parent state");
constexpr auto state_ranges = ranges_by_state(state_rows);

// ---------------------------------------------------------------------------
// Array schema: which nodes carry a typed array, the element letter, where
// the elements are stored and which load option drops the content. The
// flags either replace the default placement (ORVOI_ARRAY_IN_RESULT with
// `keep_document_tree`, else none) or are added to it. In every state that
// has no row here, "BinaryData" is an embedded-content array ('C', default
// placement, dropped by `skip_embedded_data`).
// ---------------------------------------------------------------------------

enum skip_rule : uint8_t {
	SKIP_NEVER,
	SKIP_GEOMETRY,   // skip_geometry
	SKIP_ANIMATION,  // skip_animation
	SKIP_EMBEDDED,   // skip_embedded_data
	SKIP_UNLESS_DOM, // kept only with keep_document_tree
	SKIP_UNLESS_W,   // kept only when the load keeps W components
	SKIP_ATTRIBUTE,  // skip_geometry or skip_vertex_attributes
	SKIP_DEFORMER,   // skip_geometry, or deformer data not asked for
};

// Every FLAGS_REPLACE row below names the result flag itself, so those arrays go to the result
// with or without a document tree. A FLAGS_ADD row with no flags ends up in the caller's buffer
// unless the tree is kept.
enum flag_mode : uint8_t {
	FLAGS_REPLACE, // exactly `flags`
	FLAGS_ADD,     // default | `flags`
};

// Cases that fixed columns can't express, because they depend on the file being read.
// orvoi_is_array_node applies them after working out the row's ordinary type and flags.
enum array_special : uint8_t {
	SPECIAL_NONE,
	SPECIAL_KEY_ATTR_DATA_FLOAT, // type and flags depend on the encoding and version
	SPECIAL_FULL_WEIGHTS,        // placement depends on the exporter quirks
};

struct array_row {
	orvoi_parse_state parent;
	const char *name;
	// Element letter whose storage size orvoi_array_type_size gives. The letter '-' isn't used in
	// rows: it is put in at lookup time when the content is dropped.
	char type;
	flag_mode mode;
	uint8_t flags;
	skip_rule skip;
	array_special special = SPECIAL_NONE;
	// Needed even though it stays false, because is_grouped_by_state reads any_name from every
	// kind of row.
	bool any_name = false; // never: every array row names its node
};

constexpr uint8_t R1 = ORVOI_ARRAY_IN_RESULT;
// Result placement plus four zeroed elements in front of the data, see orvoi_push_array_data.
constexpr uint8_t R5 = ORVOI_ARRAY_IN_RESULT | ORVOI_ARRAY_PAD_FRONT;
// Used only in FLAGS_ADD rows. With keep_document_tree the result flag is set as well, and
// orvoi_push_array_data then lets the result win.
constexpr uint8_t LB = ORVOI_ARRAY_IN_LOAD_BUFFER;

// The same node name can be treated differently under different parents: Normals follows
// skip_geometry alone under GEOMETRY, but also skip_vertex_attributes under LEGACY_MODEL. Giving a
// state its first row here also ends the BinaryData default for that state, because the default
// applies only where the range is empty.
constexpr array_row array_rows[] = {
	{ORVOI_PARSE_THUMBNAIL, orvoi_ImageData, 'c', FLAGS_REPLACE, R1, SKIP_NEVER},
#define ORVOI_GEOMETRY_ROWS(parent)                                                                                 \
	{parent, orvoi_Vertices, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},                                             \
	    {parent, orvoi_Normals, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},                                          \
	    {parent, orvoi_PolygonVertexIndex, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                               \
	    {parent, orvoi_Indexes, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                                          \
	    {parent, orvoi_PointsIndex, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                                      \
	    {parent, orvoi_Edges, 'i', FLAGS_ADD, 0, SKIP_GEOMETRY},                                                 \
	    {parent, orvoi_Points, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                                           \
	    {parent, orvoi_KnotVector, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                                       \
	    {parent, orvoi_KnotVectorU, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY},                                      \
	    {parent, orvoi_KnotVectorV, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY}
	ORVOI_GEOMETRY_ROWS(ORVOI_PARSE_MODEL),
	ORVOI_GEOMETRY_ROWS(ORVOI_PARSE_GEOMETRY),
#undef ORVOI_GEOMETRY_ROWS
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Vertices, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Normals, 'r', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Materials, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_PolygonVertexIndex, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Children, 's', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_ANIMATION_CURVE, orvoi_KeyTime, 'l', FLAGS_ADD, 0, SKIP_ANIMATION},
	{ORVOI_PARSE_ANIMATION_CURVE, orvoi_KeyValueFloat, 'r', FLAGS_ADD, 0, SKIP_ANIMATION},
	{ORVOI_PARSE_ANIMATION_CURVE, orvoi_KeyAttrFlags, 'i', FLAGS_ADD, 0, SKIP_ANIMATION},
	{ORVOI_PARSE_ANIMATION_CURVE, orvoi_KeyAttrRefCount, 'i', FLAGS_ADD, 0, SKIP_ANIMATION},
	{ORVOI_PARSE_ANIMATION_CURVE, orvoi_KeyAttrDataFloat, 'f', FLAGS_ADD, 0, SKIP_ANIMATION,
	 SPECIAL_KEY_ATTR_DATA_FLOAT},
	{ORVOI_PARSE_DEFORMER, orvoi_Transform, 'r', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_DEFORMER, orvoi_TransformLink, 'r', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_DEFORMER, orvoi_Indexes, 'i', FLAGS_REPLACE, R1, SKIP_DEFORMER},
	{ORVOI_PARSE_DEFORMER, orvoi_Weights, 'r', FLAGS_REPLACE, R1, SKIP_DEFORMER},
	{ORVOI_PARSE_DEFORMER, orvoi_BlendWeights, 'r', FLAGS_REPLACE, R1, SKIP_DEFORMER},
	{ORVOI_PARSE_DEFORMER, orvoi_FullWeights, 'r', FLAGS_ADD, LB, SKIP_NEVER, SPECIAL_FULL_WEIGHTS},
	{ORVOI_PARSE_DEFORMER, orvoi_TransformAssociateModel, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_ASSOCIATE_MODEL, orvoi_Transform, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_LEGACY_LINK, orvoi_Transform, 'r', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_LEGACY_LINK, orvoi_TransformLink, 'r', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_LEGACY_LINK, orvoi_Indexes, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LEGACY_LINK, orvoi_Weights, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_POSE_NODE, orvoi_Matrix, 'r', FLAGS_ADD, 0, SKIP_NEVER},
	{ORVOI_PARSE_TEXTURE, orvoi_ModelUVTranslation, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_TEXTURE, orvoi_ModelUVScaling, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_TEXTURE, orvoi_Cropping, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_VIDEO, orvoi_Content, 'C', FLAGS_ADD, 0, SKIP_EMBEDDED},
	{ORVOI_PARSE_LAYERED_TEXTURE, orvoi_BlendModes, 'i', FLAGS_ADD, LB, SKIP_NEVER},
	{ORVOI_PARSE_LAYERED_TEXTURE, orvoi_Alphas, 'r', FLAGS_ADD, LB, SKIP_NEVER},
	{ORVOI_PARSE_SELECTION_NODE, orvoi_VertexIndexArray, 'i', FLAGS_REPLACE, R1, SKIP_NEVER},
	{ORVOI_PARSE_SELECTION_NODE, orvoi_EdgeIndexArray, 'i', FLAGS_REPLACE, R1, SKIP_NEVER},
	{ORVOI_PARSE_SELECTION_NODE, orvoi_PolygonIndexArray, 'i', FLAGS_REPLACE, R1, SKIP_NEVER},
	{ORVOI_PARSE_AUDIO, orvoi_Content, 'C', FLAGS_ADD, 0, SKIP_EMBEDDED},
#define ORVOI_VECTOR_LAYER_ROWS(parent, values, index, w)                                                           \
	{parent, orvoi_##values, 'r', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},                                               \
	    {parent, orvoi_##index, 'i', FLAGS_REPLACE, R1, SKIP_ATTRIBUTE},                                            \
	    {parent, orvoi_##w, 'r', FLAGS_REPLACE, R5, SKIP_UNLESS_W}
	ORVOI_VECTOR_LAYER_ROWS(ORVOI_PARSE_LAYER_ELEMENT_NORMAL, Normals, NormalsIndex, NormalsW),
	ORVOI_VECTOR_LAYER_ROWS(ORVOI_PARSE_LAYER_ELEMENT_BINORMAL, Binormals, BinormalsIndex, BinormalsW),
	ORVOI_VECTOR_LAYER_ROWS(ORVOI_PARSE_LAYER_ELEMENT_TANGENT, Tangents, TangentsIndex, TangentsW),
#undef ORVOI_VECTOR_LAYER_ROWS
	{ORVOI_PARSE_LAYER_ELEMENT_UV, orvoi_UV, 'r', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_LAYER_ELEMENT_UV, orvoi_UVIndex, 'i', FLAGS_REPLACE, R1, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_LAYER_ELEMENT_COLOR, orvoi_Colors, 'r', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_LAYER_ELEMENT_COLOR, orvoi_ColorIndex, 'i', FLAGS_REPLACE, R1, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_LAYER_ELEMENT_VERTEX_CREASE, orvoi_VertexCrease, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_VERTEX_CREASE, orvoi_VertexCreaseIndex, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_EDGE_CREASE, orvoi_EdgeCrease, 'r', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_SMOOTHING, orvoi_Smoothing, 'b', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_VISIBILITY, orvoi_Visibility, 'b', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_POLYGON_GROUP, orvoi_PolygonGroup, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_HOLE, orvoi_Hole, 'b', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_MATERIAL, orvoi_Materials, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_OTHER, orvoi_TextureId, 'i', FLAGS_ADD, LB, SKIP_GEOMETRY},
	{ORVOI_PARSE_LAYER_ELEMENT_OTHER, orvoi_UV, 'r', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_LAYER_ELEMENT_OTHER, orvoi_UVIndex, 'i', FLAGS_ADD, 0, SKIP_UNLESS_DOM},
	{ORVOI_PARSE_GEOMETRY_UV_INFO, orvoi_TextureUV, 'r', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_GEOMETRY_UV_INFO, orvoi_TextureUVVerticeIndex, 'i', FLAGS_REPLACE, R5, SKIP_ATTRIBUTE},
	{ORVOI_PARSE_SHAPE, orvoi_Vertices, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},
	{ORVOI_PARSE_SHAPE, orvoi_Normals, 'r', FLAGS_REPLACE, R5, SKIP_GEOMETRY},
	{ORVOI_PARSE_SHAPE, orvoi_Indexes, 'i', FLAGS_REPLACE, R1, SKIP_GEOMETRY},
	{ORVOI_PARSE_CHANNEL, orvoi_Key, 'd', FLAGS_ADD, 0, SKIP_ANIMATION},
};
static_assert(is_grouped_by_state(array_rows), "array rows must be grouped by parent state");
// An empty range carries meaning here: orvoi_is_array_node takes it as the sign to apply the
// BinaryData default.
constexpr auto array_ranges = ranges_by_state(array_rows);

// ---------------------------------------------------------------------------
// Raw strings: string values of these nodes that contain bytes above 0x7F
// are kept byte-exact with no text form (they hold ids and names mangled
// with binary separators) instead of being validated as UTF-8. A row for
// any name (`any_name`) covers every node of the state; `legacy_only` rows
// apply only to files of version 6999 and below.
// ---------------------------------------------------------------------------

struct raw_row {
	orvoi_parse_state parent;
	const char *name;
	bool any_name = false;
	// Limits the match by file version: a 6100 file matches such a row, a 7000 file gets false.
	bool legacy_only = false;
};

// Nodes without a matching row get ordinary text handling. In OBJECTS, CONNECTIONS and RELATIONS a
// single any_name row covers the whole state, so a named row added there must come before it.
constexpr raw_row raw_rows[] = {
	{ORVOI_PARSE_ROOT, orvoi_Model},
	{ORVOI_PARSE_ROOT, orvoi_FileId},
	{ORVOI_PARSE_FBX_HEADER_EXTENSION, orvoi_SceneInfo},
	{ORVOI_PARSE_OBJECTS, nullptr, true},
	{ORVOI_PARSE_CONNECTIONS, nullptr, true, true},
	{ORVOI_PARSE_RELATIONS, nullptr, true, true},
	{ORVOI_PARSE_MODEL, orvoi_Name},
	{ORVOI_PARSE_MODEL, orvoi_NodeAttributeName},
	{ORVOI_PARSE_GEOMETRY, orvoi_Name},
	{ORVOI_PARSE_GEOMETRY, orvoi_NodeAttributeName},
	{ORVOI_PARSE_NODE_ATTRIBUTE, orvoi_Name},
	{ORVOI_PARSE_NODE_ATTRIBUTE, orvoi_NodeAttributeName},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Link},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Material},
	{ORVOI_PARSE_LEGACY_MODEL, orvoi_Name},
	{ORVOI_PARSE_LEGACY_SWITCHER, orvoi_CameraIndexName},
	{ORVOI_PARSE_LEGACY_SCENE_PERSISTENCE, orvoi_SceneInfo},
	{ORVOI_PARSE_REFERENCE, orvoi_Object},
	{ORVOI_PARSE_POSE_NODE, orvoi_Node},
	{ORVOI_PARSE_TEXTURE, orvoi_Media},
	{ORVOI_PARSE_TEXTURE, orvoi_TextureName},
	{ORVOI_PARSE_VIDEO, orvoi_Content},
	{ORVOI_PARSE_SELECTION_NODE, orvoi_Node},
	{ORVOI_PARSE_COLLECTION, orvoi_Member},
	{ORVOI_PARSE_AUDIO, orvoi_Content},
	{ORVOI_PARSE_UNKNOWN_OBJECT, orvoi_Name},
	{ORVOI_PARSE_UNKNOWN_OBJECT, orvoi_NodeAttributeName},
	{ORVOI_PARSE_TAKE, orvoi_Model},
};
static_assert(is_grouped_by_state(raw_rows), "raw-string rows must be grouped by parent state");
constexpr auto raw_ranges = ranges_by_state(raw_rows);

constexpr char layer_element_prefix[] = "LayerElement";

// Unlike the table lookups this compares characters, because the names it has to catch have no
// known-name pointer in the tables. The first-letter test spares most other names the full
// comparison. The name must not be null.
bool has_layer_element_prefix(const char *name)
{
	// The sizeof counts the terminating zero, so one is subtracted: 13 bytes give 12 compared
	// characters. Without that, only the exact name "LayerElement" would match.
	return name[0] == 'L' && strncmp(name, layer_element_prefix, sizeof(layer_element_prefix) - 1) == 0;
}

// Turns a row's rule into a yes or no for the current load options. True means the content is
// dropped, not that the node stops being an array.
bool is_skipped(const orvoi_context *ctx, skip_rule rule)
{
	const orvo_load_options &opts = ctx->opts;
	switch (rule) {
	case SKIP_NEVER: return false;
	case SKIP_GEOMETRY: return opts.skip_geometry;
	case SKIP_ANIMATION: return opts.skip_animation;
	case SKIP_EMBEDDED: return opts.skip_embedded_data;
	case SKIP_UNLESS_DOM: return !opts.keep_document_tree;
	// W components need a reason to be kept and their vectors must be loaded too. With
	// keep_vertex_w and skip_geometry both set, they are dropped.
	case SKIP_UNLESS_W:
		return !((opts.keep_vertex_w || opts.keep_document_tree) && !opts.skip_geometry && !opts.skip_vertex_attributes);
	case SKIP_ATTRIBUTE: return opts.skip_geometry || opts.skip_vertex_attributes;
	// Either compute_skinning or read_deformers is enough to keep the data, but skip_geometry
	// overrides both.
	case SKIP_DEFORMER: return opts.skip_geometry || !(opts.compute_skinning || opts.read_deformers);
	}
	// Reached only by a value outside the enumerators, which counts as not skipped.
	return false;
}

} // namespace

// The parent indexes the range table directly, so it must be a real state below
// ORVOI_PARSE_STATE_COUNT. The name must be interned, since rows match by pointer; an equal text
// at another address would miss its row.
orvoi_parse_state orvoi_update_parse_state(orvoi_parse_state parent, const char *name)
{
	state_range range = state_ranges[parent];
	for (uint32_t i = range.begin; i < range.end; i++) {
		const state_row &row = state_rows[i];
		// The first match decides. Under OBJECTS, Geometry finds its own row before the closing
		// any_name row, while Material has none and gives UNKNOWN_OBJECT.
		if (row.any_name || row.name == name) return row.child;
	}
	// Tested only after the rows, so the layers with their own state keep it: LayerElementUV gives
	// LAYER_ELEMENT_UV, and only prefixed names without a row arrive here.
	if ((parent == ORVOI_PARSE_MODEL || parent == ORVOI_PARSE_GEOMETRY) && has_layer_element_prefix(name)) {
		return ORVOI_PARSE_LAYER_ELEMENT_OTHER;
	}
	return ORVOI_PARSE_UNKNOWN;
}

// Tells whether a node carries a typed array and, if so, fills info with its element letter and
// placement. On false, info is left untouched. A dropped array still returns true, with type '-',
// so the caller can tell it from a node with ordinary values. The name must be interned.
bool orvoi_is_array_node(orvoi_context *ctx, orvoi_parse_state parent, const char *name, orvoi_array_info *info)
{
	const orvo_load_options &opts = ctx->opts;
	// With a kept document tree the arrays have to live as long as the result. Otherwise no flag
	// is set, and the caller chooses the buffer.
	uint8_t default_flags = opts.keep_document_tree ? ORVOI_ARRAY_IN_RESULT : 0;

	state_range range = array_ranges[parent];
	// The state has no array rows, so BinaryData is the one array name accepted here.
	if (range.begin == range.end) {
		if (name != orvoi_BinaryData) return false;
		info->type = opts.skip_embedded_data ? '-' : 'C';
		info->flags = default_flags;
		return true;
	}

	for (uint32_t i = range.begin; i < range.end; i++) {
		const array_row &row = array_rows[i];
		if (row.name != name) continue;

		char type = row.type;
		// A replacing row ignores the default. The cast is there because combining two uint8_t
		// values yields an int.
		uint8_t flags = row.mode == FLAGS_REPLACE ? row.flags : (uint8_t)(default_flags | row.flags);
		// Binary files skip this branch and keep the row's 'f'. In ASCII, a 7100 file stays 'f'
		// with the exact flag, and a 7400 file is read as 'i'.
		if (row.special == SPECIAL_KEY_ATTR_DATA_FLOAT && ctx->fbx.from_ascii) {
			// Older ASCII files write these floats in full; they must come
			// back bit-exact. Newer ones write the raw bits as integers.
			if (ctx->fbx.version < 7200) {
				flags |= ORVOI_ARRAY_EXACT_FLOAT32;
			} else {
				// Both 'i' and 'f' take 4 bytes per element, so the raw bits fit the same storage.
				type = 'i';
			}
		} else if (row.special == SPECIAL_FULL_WEIGHTS) {
			// Replaces the flags computed above, so the LB in the table row has no effect for this
			// node. With the quirks set, the weights go to the result; otherwise to the load
			// buffer, unless the kept tree adds the result flag.
			flags = (uint8_t)(default_flags |
			                  (ctx->fbx.content.blender_binary_quirks ? ORVOI_ARRAY_IN_RESULT : ORVOI_ARRAY_IN_LOAD_BUFFER));
		}
		// Done last so that '-' also overrides a type changed by the special cases. The flags are
		// still filled in.
		if (is_skipped(ctx, row.skip)) type = '-';
		info->type = type;
		info->flags = flags;
		return true;
	}
	return false;
}

// Answers whether the node's strings fall under the raw-byte rule above the table. Like the other
// lookups it needs a valid state and an interned name.
bool orvoi_is_raw_string(orvoi_context *ctx, orvoi_parse_state parent, const char *name)
{
	state_range range = raw_ranges[parent];
	for (uint32_t i = range.begin; i < range.end; i++) {
		const raw_row &row = raw_rows[i];
		if (!row.any_name && row.name != name) continue;
		// Ends the search at once instead of trying later rows. That loses nothing in the present
		// table, where each legacy_only row is the only one of its state.
		if (row.legacy_only && ctx->fbx.version > 6999) return false;
		return true;
	}
	return false;
}

// Bytes that one stored element takes in memory, which need not match its size in the file. Both
// 'r' and 'd' use 8 bytes. The string and blob letters give the size of the descriptor struct, not
// of the text or data it refers to. Other letters, including '-', give 1, so the size is never
// zero.
size_t orvoi_array_type_size(char type)
{
	switch (type) {
	case 'b': return 1;
	case 'c': return 1;
	case 'i': return 4;
	case 'l': return 8;
	case 'f': return 4;
	case 'd': return 8;
	case 'r': return 8;
	case 's': return sizeof(orvo_string);
	case 'S': return sizeof(orvo_string);
	case 'C': return sizeof(orvo_blob);
	default: return 1;
	}
}

// Allocates room for count elements and returns a pointer to the first of them, past any padding.
// It isn't the start of the allocation when ORVOI_ARRAY_PAD_FRONT is set. On failure the error is
// recorded through orvoi_fail and null is returned.
void *orvoi_push_array_data(orvoi_context *ctx, char type, uint8_t flags, size_t count, orvoi_buf *buf)
{
	orvoi_buf *dst = buf;
	// The result flag is tested first because both placement flags can be set at once, as for
	// BlendModes with a kept document tree. The longer-lived result must win then. With neither
	// flag, the data goes to buf.
	if (flags & ORVOI_ARRAY_IN_RESULT) {
		dst = &ctx->result;
	} else if (flags & ORVOI_ARRAY_IN_LOAD_BUFFER) {
		dst = &ctx->fbx.parse_buffer;
	}

	size_t size = orvoi_array_type_size(type);
	size_t pad = (flags & ORVOI_ARRAY_PAD_FRONT) ? 4 : 0;
	// Keeps the addition below from wrapping: with a pad of 4, a count of SIZE_MAX would become 3
	// and yield a tiny block. Without padding the test can't be true.
	if (count > SIZE_MAX - pad) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	char *data = (char *)orvoi_push_size(dst, size, count + pad);
	if (!data) {
		orvoi_fail(ctx, nullptr);
		return nullptr;
	}
	// Only the padding is cleared; the elements themselves are left for the caller to fill.
	if (pad) memset(data, 0, pad * size);
	// Steps over the padding: 32 bytes for 'r', 16 for 'i'. Indices -4 to -1 of the returned array
	// are therefore readable and zero.
	return data + pad * size;
}
