// Hand-built scenes for the finalization tests: a load context set up as a
// load would have it after reading, elements created through the element
// API, and the finalization stages of the pipeline run on them. The
// destructor gives everything back and retires the allocators, which stops
// the program if any temporary memory is left over.
#pragma once

#include <gtest/gtest.h>

#include "orvo/load/stages.h"
#include "orvo/scene/elements.h"
#include "orvo/scene/props.h"
#include "orvo/scene/finalize.h"
#include "context_memory.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

namespace fixture {

// One property of a hand-made list.
struct Prop {
	const char *name;
	orvo_vec3 value;
	int64_t value_int;
	orvo_prop_type type;
	const char *text;
};

inline Prop vec3(const char *name, double x, double y, double z)
{
	return Prop{name, {x, y, z}, (int64_t)x, ORVO_PROP_VECTOR, nullptr};
}
inline Prop integer(const char *name, int64_t v) { return Prop{name, {(double)v, 0, 0}, v, ORVO_PROP_INTEGER, nullptr}; }
inline Prop real(const char *name, double v) { return Prop{name, {v, 0, 0}, (int64_t)v, ORVO_PROP_NUMBER, nullptr}; }
inline Prop text(const char *name, const char *t) { return Prop{name, {0, 0, 0}, 0, ORVO_PROP_STRING, t}; }

struct Scene {
	std::unique_ptr<orvoi_context> owned = std::make_unique<orvoi_context>();
	orvoi_context *ctx = owned.get();
	orvo_node *root = nullptr;
	bool ran = false;

	explicit Scene(const orvo_load_options *opts = nullptr, orvo_file_format format = ORVO_FILE_FORMAT_FBX,
	               uint32_t version = 7400)
	{
		memset((void *)ctx, 0, sizeof(*ctx));
		if (opts) ctx->opts = *opts;
		orvoi_init_context_memory(ctx);
		ctx->format = format;
		ctx->fbx.version = version;
	}

	~Scene()
	{
		orvoi_release_build(ctx, !ran);
		free_context_memory(ctx);
	}

	const char *intern(const char *s)
	{
		size_t length = strlen(s);
		const char *p = orvoi_push_string(&ctx->string_pool, s, &length, true, true);
		EXPECT_NE(p, nullptr);
		return p;
	}

	// A sorted property list in result memory, names interned.
	orvo_props props(std::initializer_list<Prop> list, const orvo_props *defaults = nullptr)
	{
		return props(std::vector<Prop>(list), defaults);
	}
	orvo_props props(const std::vector<Prop> &list, const orvo_props *defaults = nullptr)
	{
		std::vector<orvo_prop> v;
		for (const Prop &p : list) {
			orvo_prop prop;
			memset(&prop, 0, sizeof(prop));
			prop.name.data = intern(p.name);
			prop.name.length = strlen(p.name);
			prop.internal_key = orvoi_prop_key(prop.name.data, prop.name.length);
			prop.type = p.type;
			prop.value_vec3 = p.value;
			prop.value_int = p.value_int;
			prop.value_str = {orvoi_empty_char, 0};
			if (p.text) prop.value_str = {intern(p.text), strlen(p.text)};
			prop.flags = ORVO_PROP_FLAG_VALUE_VEC3 | ORVO_PROP_FLAG_VALUE_INT;
			v.push_back(prop);
		}
		std::vector<orvo_prop> scratch(v.size() + 1);
		orvoi_sort_properties(v.data(), v.size(), scratch.data());
		orvo_props out = {};
		out.props.data = orvoi_push_copy<orvo_prop>(&ctx->result, v.size(), v.data());
		out.props.count = v.size();
		out.defaults = defaults;
		return out;
	}

	orvoi_object_info info(uint64_t id, const char *name, orvo_props props = {})
	{
		orvoi_object_info i = {};
		i.fbx_id = id;
		i.name = {name ? intern(name) : orvoi_empty_char, name ? strlen(name) : 0};
		i.props = props;
		return i;
	}

	// The root node, as the readers create it before any other node.
	orvo_node *make_root(uint64_t id = 0)
	{
		orvoi_object_info i = info(id, nullptr);
		root = orvoi_push_element<orvo_node>(ctx, &i, ORVO_ELEMENT_NODE);
		orvoi_setup_root_node(ctx, root);
		return root;
	}

	orvo_node *node(uint64_t id, const char *name, orvo_props props = {})
	{
		if (!root) make_root();
		orvoi_object_info i = info(id, name, props);
		return orvoi_push_element<orvo_node>(ctx, &i, ORVO_ELEMENT_NODE);
	}

	orvo_element *element(uint64_t id, orvo_element_type type, const char *name = nullptr, orvo_props props = {})
	{
		if (!root) make_root();
		orvoi_object_info i = info(id, name, props);
		return orvoi_push_element_size(ctx, &i, sizeof(orvo_mesh) > 256 ? sizeof(orvo_mesh) : 256, type);
	}

	template <typename T> T *copy(const std::vector<T> &values)
	{
		return orvoi_push_copy<T>(&ctx->result, values.size(), values.data());
	}

	// Values with the leading zero value that every attribute has.
	template <typename T> orvo_list<T> values(const std::vector<T> &v)
	{
		T *block = orvoi_push_zero<T>(&ctx->result, v.size() + 1);
		if (!v.empty()) memcpy((void *)(block + 1), v.data(), v.size() * sizeof(T));
		return orvo_list<T>{block + 1, v.size()};
	}

	// A mesh from polygons over shared positions, as a reader leaves it.
	orvo_mesh *mesh(uint64_t id, const std::vector<orvo_vec3> &positions,
	                const std::vector<std::vector<uint32_t>> &polygons)
	{
		if (!root) make_root();
		orvoi_object_info i = info(id, "Mesh");
		orvo_mesh *m = orvoi_push_element<orvo_mesh>(ctx, &i, ORVO_ELEMENT_MESH);
		std::vector<uint32_t> indices;
		std::vector<orvo_face> faces;
		for (const auto &poly : polygons) {
			faces.push_back(orvo_face{(uint32_t)indices.size(), (uint32_t)poly.size()});
			indices.insert(indices.end(), poly.begin(), poly.end());
		}
		m->vertex_position.present = true;
		m->vertex_position.values = values(positions);
		m->vertex_position.indices = orvo_list<uint32_t>{copy(indices), indices.size()};
		m->vertex_position.one_per_vertex = true;
		m->faces = orvo_list<orvo_face>{copy(faces), faces.size()};
		return m;
	}

	void connect(uint64_t src, uint64_t dst) { EXPECT_TRUE(orvoi_connect_oo(ctx, src, dst)); }
	void connect_op(uint64_t src, uint64_t dst, const char *prop)
	{
		EXPECT_TRUE(orvoi_connect_op(ctx, src, dst, orvo_string{intern(prop), strlen(prop)}));
	}
	void connect_pp(uint64_t src, const char *src_prop, uint64_t dst, const char *dst_prop)
	{
		EXPECT_TRUE(orvoi_connect_pp(ctx, src, dst, orvo_string{intern(src_prop), strlen(src_prop)},
		                             orvo_string{intern(dst_prop), strlen(dst_prop)}));
	}

	void global_settings(orvo_props props) { ctx->build.scene.file_settings.props = props; }

	// The pipeline from pre-finalization to the transform pass, and the
	// warnings moved into the metadata as the load does at its end.
	bool finalize()
	{
		ran = true;
		if (!root) make_root();
		return orvoi_complete_scene(ctx);
	}

	orvo_scene *scene() { return &ctx->build.scene; }
	std::string error() const { return std::string(ctx->error.message.data ? ctx->error.message.data : ""); }
};

// Counts the warnings whose text starts with `prefix`.
inline size_t count_warnings(const orvo_scene *scene, const char *prefix)
{
	size_t n = 0;
	for (const orvo_warning &w : scene->metadata.warning_list) {
		if (strncmp(w.text.data, prefix, strlen(prefix)) == 0) n++;
	}
	return n;
}

// An axis-aligned box with outward (counter-clockwise seen from outside)
// quads over 8 shared corners.
inline std::vector<orvo_vec3> box_positions(orvo_vec3 lo, orvo_vec3 hi)
{
	return {
	    {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
	    {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z},
	};
}

inline std::vector<std::vector<uint32_t>> box_faces()
{
	return {
	    {0, 3, 2, 1}, // -z
	    {4, 5, 6, 7}, // +z
	    {0, 1, 5, 4}, // -y
	    {2, 3, 7, 6}, // +y
	    {0, 4, 7, 3}, // -x
	    {1, 2, 6, 5}, // +x
	};
}

} // namespace fixture
