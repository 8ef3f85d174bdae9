// The model text of a 3MF package: the opening with metadata and base
// materials, each object's colour group, vertices and triangles, and the
// build, written piece by piece as the plan cuts them.
#include "app/tmf_model_xml.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <charconv>

#include "app/face_triangles.h"
#include "app/triangle_walk.h"

namespace {

constexpr const char *k_core_namespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr const char *k_material_namespace = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";

// The longest texts of one element: a vertex of three floats (at most 15
// characters each), a triangle with three indices and four properties (at
// most 10 digits each), a colour, a build item with twelve doubles (at
// most 24 characters each).
constexpr size_t k_vertex_max = 96;
constexpr size_t k_triangle_max = 160;
constexpr size_t k_item_max = 12 * 25 + 64;
// Element texts around a name or a value of the file, besides the text
// itself, which escaping makes at most six times as long.
constexpr size_t k_tag_max = 320;
constexpr size_t k_escape_growth = 6;

// Light grey, for a material whose file gives no colour.
constexpr double k_default_gray = 0.8;

// Text written into reserved room.
struct text_cursor {
	char *p;

	void put(const char *text, size_t length)
	{
		memcpy(p, text, length);
		p += length;
	}
	void put(const char *text) { put(text, strlen(text)); }
	void put_u64(uint64_t v) { p = std::to_chars(p, p + 24, v).ptr; }
	void put_float(float v) { p += tmf_float_text(p, v); }
	void put_double(double v) { p += tmf_double_text(p, v); }

	// Text of the file as XML character data or an attribute value: the
	// five characters of markup escaped, tabs and line ends as references
	// (an attribute would lose them otherwise), and the other control
	// characters, which XML 1.0 cannot carry, as "?".
	void put_escaped(const char *text, size_t length)
	{
		for (size_t i = 0; i < length; i++) {
			unsigned char c = (unsigned char)text[i];
			switch (c) {
			case '&': put("&amp;"); break;
			case '<': put("&lt;"); break;
			case '>': put("&gt;"); break;
			case '"': put("&quot;"); break;
			case '\'': put("&apos;"); break;
			case '\t': put("&#9;"); break;
			case '\n': put("&#10;"); break;
			case '\r': put("&#13;"); break;
			default: *p++ = c < 0x20 || c == 0x7F ? '?' : (char)c; break;
			}
		}
	}
};

// Reserves room for `more` bytes and hands out a cursor at the end of the
// text; `finish` takes the written length in.
struct text_room {
	byte_buffer *text;
	text_cursor cursor;

	bool reserve(size_t more)
	{
		if (!byte_buffer_reserve(text, more)) return false;
		cursor.p = (char *)text->data + text->size;
		return true;
	}
	void finish() { text->size = (size_t)((unsigned char *)cursor.p - text->data); }
};

uint8_t color_byte(double v)
{
	if (!(v > 0.0)) return 0;
	if (v >= 1.0) return 255;
	return (uint8_t)lround(v * 255.0);
}

void put_hex_byte(char *out, uint8_t v)
{
	static constexpr char k_digits[] = "0123456789ABCDEF";
	out[0] = k_digits[v >> 4];
	out[1] = k_digits[v & 15];
}

// The three float values a vertex is written with.
struct written_vertex {
	float v[3];
	bool finite() const { return isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]); }
	bool same(const written_vertex &o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};

written_vertex vertex_as_written(const tmf_object &o, double scale, const orvo_vec3 &value)
{
	if (!o.baked) return written_vertex{{file_float(value.x), file_float(value.y), file_float(value.z)}};
	// The same steps as the STL walk, so that the corners are the same
	// floats.
	orvo_vec3 c = orvo_transform_position(&o.placement, value);
	if (scale != 1.0) {
		c.x *= scale;
		c.y *= scale;
		c.z *= scale;
	}
	return written_vertex{{file_float(c.x), file_float(c.y), file_float(c.z)}};
}

class piece_writer {
public:
	piece_writer(tmf_text_maker *maker, const tmf_plan *plan, byte_buffer *text, tmf_piece_counts *counts)
		: maker_(maker), plan_(plan), room_{text, {nullptr}}, counts_(counts)
	{
	}

	bool opening();
	bool object_items(const tmf_object &o, uint64_t begin, uint64_t end);
	bool build_items(uint64_t begin, uint64_t end);

private:
	tmf_text_maker *maker_;
	const tmf_plan *plan_;
	text_room room_;
	tmf_piece_counts *counts_;

	text_cursor &out() { return room_.cursor; }
	bool vertex(const tmf_object &o, size_t i);
	bool face(const tmf_object &o, size_t f);
	void triangle(const tmf_object &o, size_t f, uint32_t a, uint32_t b, uint32_t c);
};

bool piece_writer::opening()
{
	const tmf_plan &plan = *plan_;
	const tmf_metadata &meta = plan.metadata;
	size_t texts = strlen(meta.title) + strlen(meta.application) + strlen(meta.creation_date);
	if (!room_.reserve(4 * k_tag_max + k_escape_growth * texts)) return false;
	text_cursor &o = out();
	o.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"");
	o.put(k_core_namespace);
	o.put("\"");
	if (plan.has_colorgroups) {
		o.put(" xmlns:m=\"");
		o.put(k_material_namespace);
		o.put("\"");
	}
	o.put(">\n");
	const char *names[3] = {"Title", "Application", "CreationDate"};
	const char *values[3] = {meta.title, meta.application, meta.creation_date};
	for (int i = 0; i < 3; i++) {
		o.put("<metadata name=\"");
		o.put(names[i]);
		o.put("\">");
		o.put_escaped(values[i], strlen(values[i]));
		o.put("</metadata>\n");
	}
	o.put("<resources>\n");
	room_.finish();
	const orvo_material_list &materials = plan.scene->materials;
	if (plan.basematerials_id == 0) return true;
	if (!room_.reserve(k_tag_max)) return false;
	out().put("<basematerials id=\"");
	out().put_u64(plan.basematerials_id);
	out().put("\">\n");
	room_.finish();
	for (size_t i = 0; i < materials.count; i++) {
		const orvo_material *m = materials.data[i];
		if (!room_.reserve(k_tag_max + k_escape_growth * m->element.name.length)) return false;
		out().put("<base name=\"");
		if (m->element.name.length > 0) {
			out().put_escaped(m->element.name.data, m->element.name.length);
		} else {
			out().put("material ");
			out().put_u64(i + 1);
		}
		char color[8];
		tmf_display_color(color, m);
		out().put("\" displaycolor=\"");
		out().put(color, 7);
		out().put("\"/>\n");
		room_.finish();
	}
	if (!room_.reserve(k_tag_max)) return false;
	out().put("</basematerials>\n");
	room_.finish();
	return true;
}

bool piece_writer::vertex(const tmf_object &o, size_t i)
{
	if (!room_.reserve(k_vertex_max)) return false;
	const orvo_vec3 &value = tmf_positions(o.mesh).values.data[o.used ? o.used[i] : i];
	written_vertex w = vertex_as_written(o, plan_->scale, value);
	// A vertex at NaN or infinity cannot be written; its triangles are
	// left out, so the zero in its place is never used.
	if (o.check_finite && !w.finite()) {
		w = written_vertex{{0.0f, 0.0f, 0.0f}};
	} else if (o.baked) {
		tmf_widen_box(counts_, w.v);
	}
	text_cursor &c = out();
	c.put("<vertex x=\"");
	c.put_float(w.v[0]);
	c.put("\" y=\"");
	c.put_float(w.v[1]);
	c.put("\" z=\"");
	c.put_float(w.v[2]);
	c.put("\"/>\n");
	room_.finish();
	return true;
}

// One triangle of mesh corners a, b, c (indices into the mesh's index
// list), in turning order.
void piece_writer::triangle(const tmf_object &o, size_t f, uint32_t a, uint32_t b, uint32_t c)
{
	const orvo_mesh *mesh = o.mesh;
	const orvo_vertex_vec3 &positions = tmf_positions(mesh);
	if (o.turned) std::swap(b, c);
	uint32_t k[3] = {positions.indices.data[a], positions.indices.data[b], positions.indices.data[c]};
	// 3MF forbids a triangle that uses a vertex twice; one without a
	// position value (-1) has none to use.
	if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2] || k[0] >= positions.values.count ||
	    k[1] >= positions.values.count || k[2] >= positions.values.count) {
		for (uint32_t key : k) face_position(positions, key); // a key beyond the values breaks the scene's contract
		counts_->degenerate += o.placements;
		return;
	}
	written_vertex w[3];
	for (int i = 0; i < 3; i++) w[i] = vertex_as_written(o, plan_->scale, positions.values.data[k[i]]);
	if (o.check_finite && (!w[0].finite() || !w[1].finite() || !w[2].finite())) {
		counts_->non_finite += o.placements;
		return;
	}
	// Corners of distinct vertices written at one position make a
	// triangle without area, which slicers drop as degenerate (as they do
	// in an STL file): it is counted so here too rather than written.
	if (w[0].same(w[1]) || w[1].same(w[2]) || w[0].same(w[2])) {
		counts_->degenerate += o.placements;
		return;
	}
	uint64_t v[3];
	for (int i = 0; i < 3; i++) {
		v[i] = o.used ? (uint64_t)(std::lower_bound(o.used, o.used + o.vertex_count, k[i]) - o.used) : k[i];
	}
	text_cursor &t = out();
	t.put("<triangle v1=\"");
	t.put_u64(v[0]);
	t.put("\" v2=\"");
	t.put_u64(v[1]);
	t.put("\" v3=\"");
	t.put_u64(v[2]);
	if (o.colorgroup_id != 0) {
		const orvo_uint32_list &colors = mesh->vertex_color.indices;
		uint32_t corner[3] = {a, b, c};
		t.put("\" pid=\"");
		t.put_u64(o.colorgroup_id);
		for (int i = 0; i < 3; i++) {
			uint32_t color = colors.data[corner[i]];
			if (color >= o.color_count) color = 0;
			t.put(i == 0 ? "\" p1=\"" : i == 1 ? "\" p2=\"" : "\" p3=\"");
			t.put_u64(color);
		}
	} else if (o.material_per_triangle) {
		uint32_t slot = mesh->face_material.data[f];
		int64_t index = -1;
		if (slot < mesh->materials.count) {
			const orvo_material *m = mesh->materials.data[slot];
			uint32_t typed = m->element.typed_id;
			if (typed < plan_->scene->materials.count && plan_->scene->materials.data[typed] == m) index = typed;
		}
		if (index >= 0 && index != o.material_index) {
			t.put("\" pid=\"");
			t.put_u64(plan_->basematerials_id);
			t.put("\" p1=\"");
			t.put_u64((uint64_t)index);
		}
	}
	t.put("\"/>\n");
	counts_->triangles += o.placements;
}

bool piece_writer::face(const tmf_object &o, size_t f)
{
	const orvo_face face = o.mesh->faces.data[f];
	if (face.num_indices < 3) {
		counts_->degenerate += o.placements;
		return true;
	}
	size_t triangles = (size_t)face.num_indices - 2;
	if (triangles > SIZE_MAX / k_triangle_max || !room_.reserve(triangles * k_triangle_max)) return false;
	// The scratch may grow in the middle: the text's room is taken in
	// before and reserved again after it.
	room_.finish();
	face_scratch scratch = {maker_->memory, maker_->scratch, maker_->scratch_triangles, 0};
	bool ok = for_each_face_triangle(&scratch, o.mesh, tmf_positions(o.mesh), face, [&](uint32_t a, uint32_t b, uint32_t c) {
		if (maker_->scratch != scratch.indices) {
			maker_->scratch = scratch.indices;
			maker_->scratch_triangles = scratch.triangles;
		}
		room_.cursor.p = (char *)room_.text->data + room_.text->size;
		triangle(o, f, a, b, c);
		room_.finish();
	});
	maker_->scratch = scratch.indices;
	maker_->scratch_triangles = scratch.triangles;
	if (scratch.fanned_faces > 0) counts_->fanned += o.placements;
	return ok;
}

bool piece_writer::object_items(const tmf_object &o, uint64_t begin, uint64_t end)
{
	const uint64_t colors = o.color_count;
	const uint64_t vertices_begin = colors + 1;
	const uint64_t faces_begin = vertices_begin + o.vertex_count;
	const uint64_t last = faces_begin + o.mesh->faces.count - 1;
	for (uint64_t k = begin; k < end; k++) {
		if (k < colors) {
			if (!room_.reserve(k_tag_max)) return false;
			text_cursor &t = out();
			if (k == 0) {
				t.put("<m:colorgroup id=\"");
				t.put_u64(o.colorgroup_id);
				t.put("\">\n");
			}
			const orvo_vec4 &c = o.mesh->vertex_color.values.data[k];
			char hex[10] = "#";
			uint8_t bytes[4] = {color_byte(c.x), color_byte(c.y), color_byte(c.z), color_byte(c.w)};
			for (int i = 0; i < 4; i++) put_hex_byte(hex + 1 + 2 * i, bytes[i]);
			t.put("<m:color color=\"");
			t.put(hex, 9);
			t.put("\"/>\n");
			if (k + 1 == colors) t.put("</m:colorgroup>\n");
			room_.finish();
		} else if (k == colors) {
			if (!room_.reserve(k_tag_max + k_escape_growth * o.name_length)) return false;
			text_cursor &t = out();
			t.put("<object id=\"");
			t.put_u64(o.id);
			t.put("\" type=\"model\" name=\"");
			t.put_escaped(o.name, o.name_length);
			// The object's own property: its colour group, or its (first)
			// base material; triangles with another one name it.
			if (o.colorgroup_id != 0) {
				t.put("\" pid=\"");
				t.put_u64(o.colorgroup_id);
				t.put("\" pindex=\"0");
			} else if (o.material_index >= 0) {
				t.put("\" pid=\"");
				t.put_u64(plan_->basematerials_id);
				t.put("\" pindex=\"");
				t.put_u64((uint64_t)o.material_index);
			}
			t.put("\">\n<mesh>\n<vertices>\n");
			room_.finish();
		} else if (k < faces_begin) {
			if (!vertex(o, (size_t)(k - vertices_begin))) return false;
		} else {
			if (k == faces_begin) {
				if (!room_.reserve(k_tag_max)) return false;
				out().put("</vertices>\n<triangles>\n");
				room_.finish();
			}
			if (!face(o, (size_t)(k - faces_begin))) return false;
		}
		if (k == last) {
			if (!room_.reserve(k_tag_max)) return false;
			out().put("</triangles>\n</mesh>\n</object>\n");
			room_.finish();
		}
	}
	return true;
}

bool piece_writer::build_items(uint64_t begin, uint64_t end)
{
	const tmf_plan &plan = *plan_;
	for (uint64_t k = begin; k < end; k++) {
		if (!room_.reserve(k_item_max + k_tag_max)) return false;
		text_cursor &t = out();
		if (k == 0) {
			t.put("</resources>\n<build>\n");
		} else {
			const tmf_item &item = plan.items[k - 1];
			t.put("<item objectid=\"");
			t.put_u64(plan.objects[item.object].id);
			if (item.has_transform) {
				// 3MF multiplies row vectors from the left: its rows are
				// the images of the axes and the offset, which are the
				// columns of the matrix.
				t.put("\" transform=\"");
				for (int i = 0; i < 12; i++) {
					if (i > 0) t.put(" ");
					t.put_double(item.transform.v[i]);
				}
			}
			t.put("\"/>\n");
		}
		if (k == plan.item_count) t.put("</build>\n</model>\n");
		room_.finish();
	}
	return true;
}

} // namespace

size_t tmf_float_text(char *out, float value) { return (size_t)(std::to_chars(out, out + 32, value).ptr - out); }

size_t tmf_double_text(char *out, double value) { return (size_t)(std::to_chars(out, out + 32, value).ptr - out); }

orvo_vec3 tmf_base_color(const orvo_material *material, bool *stated)
{
	const orvo_props *props = &material->element.props;
	orvo_vec3 gray = {k_default_gray, k_default_gray, k_default_gray};
	*stated = true;
	if (orvo_find_prop(props, "Kd")) return orvo_find_vec3(props, "Kd", gray);
	if (orvo_find_prop(props, "DiffuseColor")) {
		orvo_vec3 color = orvo_find_vec3(props, "DiffuseColor", gray);
		double factor = orvo_find_real(props, "DiffuseFactor", 1.0);
		return orvo_vec3{color.x * factor, color.y * factor, color.z * factor};
	}
	if (orvo_find_prop(props, "baseColorFactor")) return orvo_find_vec3(props, "baseColorFactor", gray);
	*stated = false;
	return gray;
}

void tmf_display_color(char *out, const orvo_material *material)
{
	bool stated;
	orvo_vec3 color = tmf_base_color(material, &stated);
	out[0] = '#';
	put_hex_byte(out + 1, color_byte(color.x));
	put_hex_byte(out + 3, color_byte(color.y));
	put_hex_byte(out + 5, color_byte(color.z));
	out[7] = '\0';
}

void tmf_widen_box(tmf_piece_counts *counts, const float v[3])
{
	if (!counts->has_box) {
		counts->has_box = true;
		memcpy(counts->min, v, sizeof(counts->min));
		memcpy(counts->max, v, sizeof(counts->max));
		return;
	}
	for (int a = 0; a < 3; a++) {
		counts->min[a] = v[a] < counts->min[a] ? v[a] : counts->min[a];
		counts->max[a] = v[a] > counts->max[a] ? v[a] : counts->max[a];
	}
}

void tmf_merge_box(tmf_piece_counts *into, const tmf_piece_counts &more)
{
	if (!more.has_box) return;
	tmf_widen_box(into, more.min);
	tmf_widen_box(into, more.max);
}

void tmf_text_maker_free(tmf_text_maker *maker)
{
	output_release(maker->memory, maker->scratch);
	maker->scratch = nullptr;
	maker->scratch_triangles = 0;
}

bool tmf_make_piece_text(tmf_text_maker *maker, const tmf_plan *plan, size_t piece, byte_buffer *text,
                         tmf_piece_counts *counts)
{
	piece_writer writer(maker, plan, text, counts);
	tmf_position from = plan->pieces[piece];
	tmf_position to = plan->pieces[piece + 1];
	for (size_t s = from.section; s <= to.section && s < plan->object_count + 2; s++) {
		uint64_t begin = s == from.section ? from.item : 0;
		uint64_t end = s == to.section ? to.item : tmf_section_items(plan, s);
		if (begin >= end) continue;
		bool ok = s == 0                      ? writer.opening()
		          : s <= plan->object_count ? writer.object_items(plan->objects[s - 1], begin, end)
		                                    : writer.build_items(begin, end);
		if (!ok) return false;
	}
	return true;
}

uint64_t tmf_text_bound(const tmf_plan *plan)
{
	const tmf_metadata &meta = plan->metadata;
	uint64_t bound = 4 * k_tag_max + k_escape_growth * (strlen(meta.title) + strlen(meta.application) + strlen(meta.creation_date));
	const orvo_material_list &materials = plan->scene->materials;
	bound += 2 * k_tag_max;
	for (size_t i = 0; i < materials.count; i++) bound += k_tag_max + k_escape_growth * materials.data[i]->element.name.length;
	for (size_t i = 0; i < plan->object_count; i++) {
		const tmf_object &o = plan->objects[i];
		bound += (o.color_count + 2) * k_tag_max + k_escape_growth * o.name_length;
		bound += (uint64_t)o.vertex_count * k_vertex_max + 3 * k_tag_max;
		bound += o.triangle_bound * k_triangle_max;
	}
	bound += (uint64_t)(plan->item_count + 2) * (k_item_max + k_tag_max);
	return bound;
}
