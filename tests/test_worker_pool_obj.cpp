// OBJ loads with a worker pool against the same loads without one. Long
// runs of vertex lines are read by tasks; whatever the tasks cannot read
// (and a damaged number above all) is read by the loading thread, so the
// scene, and the failure of a damaged file, must be those of a load
// without a pool, whichever thread reads which piece and when.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string.h>
#include <string>
#include <vector>

#include "app/worker_pool.h"
#include "orvo/core/text_pieces.h"
#include "orvo/orvo.h"
#include "test_pools.h"

namespace {

using namespace test_pools;

// -- Fixtures -----------------------------------------------------------------------

uint32_t next_random(uint32_t *seed)
{
	*seed = *seed * 1664525u + 1013904223u;
	return *seed >> 8;
}

// Lines that the quick vertex reader must leave to the general one, put
// into the middle of runs. Each reads fine; the scene is the judge.
enum class odd : uint32_t {
	none = 0,
	comment = 1 << 0,      // "# ..." between records
	exponent = 1 << 1,     // "v 1e-3 ..."
	color = 1 << 2,        // "v x y z r g b"
	continued = 1 << 3,    // a record continued on the next line
	long_digits = 1 << 4,  // more digits than the quick conversion keeps
	crlf = 1 << 5,         // every line ends with CR LF
	uvw = 1 << 6,          // "vt u v w" and one "vt" with four numbers
	face_comment = 1 << 7, // "# ..." between faces
};
constexpr odd operator|(odd a, odd b) { return (odd)((uint32_t)a | (uint32_t)b); }
constexpr bool has(odd set, odd flag) { return ((uint32_t)set & (uint32_t)flag) != 0; }

// A number in one of the spellings a plain record may use: signs, no
// decimals, many decimals, leading zeros.
std::string number(uint32_t *seed)
{
	uint32_t r = next_random(seed);
	double v = (double)(r % 2000000) / 1000.0 - 1000.0;
	char buf[64];
	switch (r % 7) {
	case 0: snprintf(buf, sizeof(buf), "%d", (int)v); break;
	case 1: snprintf(buf, sizeof(buf), "%+.6f", v); break;
	case 2: snprintf(buf, sizeof(buf), "%.15f", v / 7.0); break;
	case 3: snprintf(buf, sizeof(buf), "%010.4f", v); break;
	default: snprintf(buf, sizeof(buf), "%.6f", v); break;
	}
	return buf;
}

// An OBJ text with `objects` objects, each a run of `records` positions,
// then texture coordinates and normals, then quads over them (absolute and
// relative corners). Odd lines of the kinds in `odds` sit every `spacing`
// records of each run. `damage` replaces record `damage_record` of the
// `damage_attrib` run ("v", "vt" or "vn") of object 1 with that text;
// `*damage_line` receives its line number.
struct obj_fixture {
	std::string text;
	uint64_t lines = 0;
	uint64_t damage_line = 0;
	size_t positions = 0;
	std::string eol = "\n";

	void line(const std::string &l)
	{
		text += l;
		text += eol;
		lines++;
	}
};

obj_fixture make_obj(uint32_t objects, uint32_t records, odd odds, uint32_t spacing, const char *damage_attrib = "",
                     uint32_t damage_record = 0, const std::string &damage = "")
{
	obj_fixture f;
	if (has(odds, odd::crlf)) f.eol = "\r\n";
	uint32_t seed = 4242u;
	uint32_t side = 1;
	while ((side + 1) * (side + 1) <= records) side++;
	for (uint32_t o = 0; o < objects; o++) {
		f.line("o Object" + std::to_string(o));
		const char *directives[3] = {"v", "vt", "vn"};
		for (uint32_t a = 0; a < 3; a++) {
			uint32_t stride = a == 1 ? 2 : 3;
			for (uint32_t i = 0; i < records; i++) {
				if (o == 1 && strcmp(directives[a], damage_attrib) == 0 && i == damage_record) {
					f.line(damage);
					f.damage_line = f.lines;
					if (a == 0) f.positions++;
					continue;
				}
				std::string l = directives[a];
				const char *gap = i % 5 == 0 ? " \t " : " ";
				for (uint32_t c = 0; c < stride; c++) l += gap + number(&seed);
				bool odd_here = spacing > 0 && i % spacing == spacing / 2;
				if (odd_here) {
					std::string d = directives[a];
					switch ((i / spacing + a) % 6) {
					case 0:
						if (has(odds, odd::exponent)) l = a == 1 ? "vt 2.5E+1 -1e2" : d + " 1e-3 2 3";
						break;
					case 1:
						if (has(odds, odd::color) && a == 0) l += " 0.25 0.5 1";
						break;
					case 2:
						// The record's last number on the next line.
						if (has(odds, odd::continued)) {
							l = a == 1 ? d + " 0.5 \\" + f.eol + " 0.25" : d + " 1 2 \\" + f.eol + " 3.5";
							f.lines++;
						}
						break;
					case 3:
						if (has(odds, odd::long_digits)) l = d + " 1.2345678901234567890 2 3 4";
						if (has(odds, odd::long_digits) && a == 1) l = d + " 0.12345678901234567890 2";
						break;
					case 4:
						if (has(odds, odd::uvw) && a == 1) l += " 0.75";
						break;
					case 5:
						if (has(odds, odd::uvw) && a == 1) l += " 0.75 0.5";
						if (has(odds, odd::comment)) f.line("# between records " + std::to_string(i));
						break;
					}
				}
				if (a == 0) f.positions++;
				f.line(l);
			}
		}
		// Quads over the object's own records; every other one relative.
		uint64_t base = (uint64_t)o * records + 1;
		for (uint32_t y = 0; y + 1 < side; y++) {
			for (uint32_t x = 0; x + 1 < side; x++) {
				uint32_t face = y * (side - 1) + x;
				if (has(odds, odd::face_comment) && spacing > 0 && face % spacing == spacing / 2) {
					f.line("# between faces " + std::to_string(face));
				}
				uint64_t q[4] = {y * side + x, y * side + x + 1, (y + 1) * side + x + 1, (y + 1) * side + x};
				std::string l = "f";
				for (uint64_t c : q) {
					if ((x + y) % 2 == 0) {
						std::string i = std::to_string(base + c);
						l += " " + i + "/" + i + "/" + i;
					} else {
						std::string i = "-" + std::to_string(records - c);
						l += " " + i + "/" + i + "/" + i;
					}
				}
				f.line(l);
			}
		}
	}
	return f;
}

// -- Pools --------------------------------------------------------------------------

// -- Loading ------------------------------------------------------------------------

// How the text reaches the reader: from memory (one window holds it all),
// or streamed in windows that start at `read_size` bytes and grow, so that
// runs and records are cut by window ends.
struct input_mode {
	const char *name;
	bool streamed;
	size_t read_size;
};
constexpr input_mode input_modes[] = {
    {"memory", false, 0},
    {"stream 4 KiB", true, 4096},
    {"stream 3 KiB + 1", true, 3073},
};

struct text_stream {
	const std::string *data;
	size_t position = 0;
	size_t calls = 0;
	size_t fail_at = SIZE_MAX; // reads at or past this byte fail

	// Short reads now and then, as from a pipe.
	static size_t read(void *user, void *dst, size_t wanted)
	{
		text_stream *s = (text_stream *)user;
		if (s->position >= s->fail_at) return SIZE_MAX;
		size_t n = s->calls++ % 3 == 1 ? wanted / 2 + 1 : wanted;
		if (n > wanted) n = wanted;
		if (n > s->data->size() - s->position) n = s->data->size() - s->position;
		memcpy(dst, s->data->data() + s->position, n);
		s->position += n;
		return n;
	}
};

struct load_result {
	orvo_scene *scene = nullptr;
	orvo_error error = {};
	uint32_t tasks = 0;
	~load_result() { orvo_free_scene(scene); }
	std::string message() const { return std::string(error.message.data, error.message.length); }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

void load(load_result *r, const std::string &text, const input_mode &mode, pool_kind kind,
          const orvo_load_options &base = orvo_load_options{}, size_t fail_at = SIZE_MAX)
{
	test_pool pool;
	orvo_load_options opts = base;
	opts.source_name = orvo_string{"model.obj", 9};
	pool.lend(kind, &opts.worker_pool);
	if (mode.streamed) {
		text_stream state;
		state.data = &text;
		state.fail_at = fail_at;
		orvo_stream stream = {};
		stream.read = &text_stream::read;
		stream.user = &state;
		opts.read_buffer_bytes = mode.read_size;
		r->scene = orvo_load_stream(&stream, &opts, &r->error);
	} else {
		std::vector<char> exact(text.begin(), text.end());
		r->scene = orvo_load_memory(exact.data(), exact.size(), &opts, &r->error);
	}
	r->tasks = pool.counts.tasks.load();
}

// -- Comparing ----------------------------------------------------------------------

template <typename L> void append_list(std::string *out, const char *name, const L &list)
{
	*out += name;
	*out += std::to_string(list.count) + ":";
	out->append((const char *)list.data, list.count * sizeof(list.data[0]));
}

template <typename A> void append_attribute(std::string *out, const A &attrib)
{
	out->push_back(attrib.present ? 'P' : '-');
	if (!attrib.present) return;
	out->append((const char *)attrib.values.data, attrib.values.count * sizeof(attrib.values.data[0]));
	out->append((const char *)attrib.indices.data, attrib.indices.count * sizeof(uint32_t));
}

// Every mesh's faces (with their smoothing, material and face group),
// corners and vertex values, byte by byte, and the warnings.
std::string scene_bytes(const orvo_scene *scene)
{
	std::string out;
	for (size_t m = 0; m < scene->meshes.count; m++) {
		const orvo_mesh *mesh = scene->meshes.data[m];
		out += "mesh " + std::to_string(mesh->num_faces) + " " + std::to_string(mesh->num_indices) + ":";
		out.append((const char *)mesh->faces.data, mesh->faces.count * sizeof(orvo_face));
		append_list(&out, "smoothing", mesh->face_smoothing);
		append_list(&out, "material", mesh->face_material);
		append_list(&out, "group", mesh->face_group);
		out += "materials " + std::to_string(mesh->materials.count) + " groups " + std::to_string(mesh->face_groups.count);
		append_attribute(&out, mesh->vertex_position);
		append_attribute(&out, mesh->vertex_uv);
		append_attribute(&out, mesh->vertex_normal);
		append_attribute(&out, mesh->vertex_color);
	}
	for (size_t i = 0; i < scene->metadata.warning_list.count; i++) {
		const orvo_warning &w = scene->metadata.warning_list.data[i];
		out += "warning " + std::to_string((int)w.kind) + " " + std::string(w.text.data, w.text.length) + "\n";
	}
	return out;
}

size_t total_position_values(const orvo_scene *scene)
{
	size_t n = 0;
	for (size_t m = 0; m < scene->meshes.count; m++) n += scene->meshes.data[m]->vertex_position.values.count;
	return n;
}

constexpr pool_kind pooled_kinds[] = {pool_kind::threads, pool_kind::late, pool_kind::eager};

// -- Tests ----------------------------------------------------------------------------

// Runs long enough for several tasks each, with and without lines the
// tasks leave to the loading thread: the pooled scene is the plain one.
TEST(WorkerPoolObj, PooledLoadsEqualPlainLoads)
{
	struct scene_case {
		const char *what;
		odd odds;
		uint32_t spacing;
		bool tasks; // runs long enough for tasks
	};
	const scene_case cases[] = {
	    {"plain runs", odd::none, 0, true},
	    {"odd lines now and then", odd::comment | odd::exponent | odd::color | odd::continued | odd::long_digits | odd::uvw,
	     997, true},
	    // Comments every few dozen records and faces leave no run worth a
	    // task.
	    {"odd lines often, CR LF",
	     odd::comment | odd::exponent | odd::color | odd::continued | odd::crlf | odd::face_comment, 13, false},
	};
	for (const scene_case &c : cases) {
		// Three objects of 20000 records: every run is longer than a task's
		// share of text.
		obj_fixture f = make_obj(3, 20000, c.odds, c.spacing);
		for (const input_mode &mode : input_modes) {
			SCOPED_TRACE(std::string(c.what) + ", " + mode.name);
			load_result plain;
			load(&plain, f.text, mode, pool_kind::none);
			ASSERT_TRUE(plain.scene) << plain.message() << " " << plain.detail();
			// Each object's positions are its own mesh's values (the zero
			// value in front of each run aside).
			ASSERT_EQ(plain.scene->meshes.count, 3u);
			EXPECT_GE(total_position_values(plain.scene), f.positions);
			std::string expected = scene_bytes(plain.scene);
			for (pool_kind kind : pooled_kinds) {
				SCOPED_TRACE(pool_kind_name(kind));
				load_result pooled;
				load(&pooled, f.text, mode, kind);
				ASSERT_TRUE(pooled.scene) << pooled.message() << " " << pooled.detail();
				EXPECT_TRUE(scene_bytes(pooled.scene) == expected);
				// The runs were handed out, not read on the loading thread.
				if (kind != pool_kind::threads) {
					if (c.tasks) {
						EXPECT_GT(pooled.tasks, 3u);
					} else {
						EXPECT_EQ(pooled.tasks, 0u);
					}
				}
			}
		}
	}
}

// A damaged record inside a long run fails the load with the plain load's
// message, code and detail, the line number included, wherever in the run
// (and in which task's piece) it lies.
TEST(WorkerPoolObj, DamagedRecordsFailAsWithoutPool)
{
	struct damage_case {
		const char *what;
		const char *attrib;
		uint32_t record;
		const char *line;
		const char *message;
	};
	const damage_case cases[] = {
	    {"bad number, first piece", "v", 100, "v 1.5 2x5 3", "Bad number"},
	    {"bad number, later piece", "v", 15000, "v 1.5 2.5 --3", "Bad number"},
	    {"bad texture coordinate", "vt", 9000, "vt 0.5 0..5", "Bad number"},
	    {"too few numbers", "vn", 12345, "vn 0 1", "Too few numbers"},
	    {"last record of a run", "v", 19999, "v 1 2 x", "Bad number"},
	};
	for (const damage_case &c : cases) {
		obj_fixture f = make_obj(3, 20000, odd::none, 0, c.attrib, c.record, c.line);
		ASSERT_GT(f.damage_line, 0u);
		std::string where = "line " + std::to_string(f.damage_line);
		for (const input_mode &mode : input_modes) {
			SCOPED_TRACE(std::string(c.what) + ", " + mode.name);
			load_result plain;
			load(&plain, f.text, mode, pool_kind::none);
			ASSERT_FALSE(plain.scene);
			EXPECT_EQ(plain.message(), c.message);
			EXPECT_NE(plain.detail().find(where), std::string::npos) << plain.detail();
			for (pool_kind kind : pooled_kinds) {
				SCOPED_TRACE(pool_kind_name(kind));
				load_result pooled;
				load(&pooled, f.text, mode, kind);
				EXPECT_FALSE(pooled.scene);
				EXPECT_EQ(pooled.message(), plain.message());
				EXPECT_EQ(pooled.error.code, plain.error.code);
				EXPECT_EQ(pooled.detail(), plain.detail());
				// The damaged run was handed out all the same.
				if (kind != pool_kind::threads) {
					EXPECT_GT(pooled.tasks, 0u);
				}
			}
		}
	}
}

// -- Face runs and passed-over runs --------------------------------------------------

// Small pieces, rounds and runs, so that a model of a few hundred
// kilobytes is cut into many tasks over many rounds of the read window,
// the cut points falling anywhere in a line.
struct small_text_tasks {
	orvoi_text_task_sizes saved = orvoi_text_task_tuning;
	small_text_tasks()
	{
		orvoi_text_task_tuning.min_run = 256;
		orvoi_text_task_tuning.piece = 97;
		orvoi_text_task_tuning.window = 1531;
	}
	~small_text_tasks() { orvoi_text_task_tuning = saved; }
};

// A grid of `side` x `side` records ("v", "vt", "vn") with `vertex_insert`
// put between the texture coordinates every `spacing` records, then one
// run of quads over it written in corner style `style`, with
// `face_insert` put between the faces every `spacing` faces.
std::string face_run_model(uint32_t side, const char *style, const char *face_insert, const char *vertex_insert,
                           uint32_t spacing, const char *eol)
{
	std::string text = std::string("mtllib none.mtl") + eol + "o Grid" + eol + "usemtl plain" + eol;
	uint32_t records = side * side;
	for (uint32_t i = 0; i < records; i++) {
		text += "v " + std::to_string(i % side) + ".5 " + std::to_string(i / side) + " 0.25" + eol;
	}
	for (uint32_t i = 0; i < records; i++) {
		if (*vertex_insert && i % spacing == spacing / 2) text += std::string(vertex_insert) + eol;
		text += "vt 0." + std::to_string(i % side) + " 0." + std::to_string(i / side) + eol;
	}
	for (uint32_t i = 0; i < records; i++) text += "vn 0 0 1" + std::string(eol);
	uint32_t face = 0;
	for (uint32_t y = 0; y + 1 < side; y++) {
		for (uint32_t x = 0; x + 1 < side; x++, face++) {
			if (*face_insert && face % spacing == spacing / 2) text += std::string(face_insert) + eol;
			uint64_t q[4] = {y * side + x + 1, y * side + x + 2, (y + 1) * side + x + 2, (y + 1) * side + x + 1};
			text += "f";
			for (uint64_t c : q) {
				std::string i = std::to_string(c);
				std::string r = "-" + std::to_string(records + 1 - c);
				if (strcmp(style, "v") == 0) text += " " + i;
				if (strcmp(style, "v/t") == 0) text += " " + i + "/" + i;
				if (strcmp(style, "v//n") == 0) text += " " + i + "//" + i;
				if (strcmp(style, "v/t/n") == 0) text += " " + i + "/" + i + "/" + i;
				if (strcmp(style, "relative") == 0) text += " " + r + "/" + r + "/" + r;
			}
			text += eol;
		}
	}
	return text;
}

// The scene of a load, or its failure.
std::string outcome(const load_result &r)
{
	if (!r.scene) return "failed: " + r.message() + " " + r.detail();
	return scene_bytes(r.scene);
}

// Every line that breaks a run of faces (or of passed-over texture
// coordinates) in the middle of it: the faces around it go to tasks, the
// line itself to the loading thread, and the scene, its warnings and the
// faces' smoothing, materials and groups are those of a load without a
// pool, with every corner attribute kept and with positions only.
TEST(WorkerPoolObj, FaceRunsEqualPlainLoads)
{
	struct face_case {
		const char *what;
		const char *style;
		const char *face_insert;
		const char *vertex_insert;
		const char *eol;
	};
	const face_case cases[] = {
	    {"plain corners", "v/t/n", "", "", "\n"},
	    {"positions only", "v", "", "", "\n"},
	    {"positions and texture coordinates", "v/t", "", "", "\n"},
	    {"positions and normals", "v//n", "", "", "\n"},
	    {"relative corners, CR LF", "relative", "", "", "\r\n"},
	    {"comments between faces", "v/t/n", "# a comment", "", "\n"},
	    {"empty faces", "v/t/n", "f", "", "\n"},
	    {"a face of forty corners", "v", "f 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 "
	                                "32 33 34 35 36 37 38 39 40", "", "\n"},
	    {"smoothing switched", "v/t/n", "s 1", "", "\n"},
	    {"groups", "v/t/n", "g part", "", "\n"},
	    {"materials switched", "v/t/n", "usemtl other", "", "\n"},
	    {"an index past 32 bits", "v", "f 1 2 4294967999", "", "\n"},
	    // Repaired corners: the warning names the line of the first one.
	    {"an index past the last record", "v/t/n", "f 1/1/1 2/2/2 99999/3/3", "", "\n"},
	    {"an index 0", "v/t/n", "f 0/1/1 2/2/2 3/3/3", "", "\n"},
	    {"a relative index before the first record", "v/t/n", "f -99999/1/1 2/2/2 3/3/3", "", "\n"},
	    {"stray characters in a corner", "v/t/n", "f 1.5/1/1 2/2/2 3/3/3", "", "\n"},
	    {"a continued face", "v/t/n", "f 1/1/1 2/2/2 \\\n 3/3/3", "", "\n"},
	    {"a continued face, CR LF", "v/t/n", "f 1/1/1 2/2/2 \\\r\n 3/3/3", "", "\r\n"},
	    {"continued and odd texture coordinates", "v/t/n", "", "vt 0.5 \\\n 0.25", "\n"},
	    {"texture coordinates with exponents", "v/t/n", "", "vt 1e-1 2.5E+0", "\n"},
	    {"unknown directive among texture coordinates", "v/t/n", "", "vtx 1 2", "\n"},
	};
	small_text_tasks sizes;
	orvo_load_options all = {};
	orvo_load_options positions = {};
	positions.skip_vertex_attributes = true;
	const orvo_load_options *option_sets[] = {&all, &positions};
	size_t turn = 0;
	for (const face_case &c : cases) {
		std::string text = face_run_model(40, c.style, c.face_insert, c.vertex_insert, 37, c.eol);
		// Every case with the two pools that decide when tasks run, and
		// with real threads, of each worker count in turn.
		const pool_kind kinds[] = {pool_kind::late, pool_kind::eager, thread_pools[turn++ % std::size(thread_pools)]};
		for (const orvo_load_options *opts : option_sets) {
			for (const input_mode &mode : input_modes) {
				SCOPED_TRACE(std::string(c.what) + ", " + mode.name + (opts == &positions ? ", positions only" : ""));
				load_result plain;
				load(&plain, text, mode, pool_kind::none, *opts);
				// An index past 32 bits fails the load where a mesh is built.
				bool fails = strstr(c.what, "32 bits") != nullptr;
				ASSERT_EQ(plain.scene == nullptr, fails) << plain.message() << " " << plain.detail();
				std::string expected = outcome(plain);
				for (pool_kind kind : kinds) {
					SCOPED_TRACE(pool_kind_name(kind));
					load_result pooled;
					load(&pooled, text, mode, kind, *opts);
					EXPECT_TRUE(outcome(pooled) == expected) << pooled.message() << " " << pooled.detail();
					if (!on_threads(kind)) {
						EXPECT_GT(pooled.tasks, 0u);
					}
				}
			}
		}
	}
}

// A face line the general path fails on, inside a run of faces, fails the
// pooled load with the plain load's message and line, whichever piece it
// falls in.
TEST(WorkerPoolObj, DamagedFacesFailAsWithoutPool)
{
	small_text_tasks sizes;
	const uint32_t places[] = {3, 400, 1520};
	for (uint32_t place : places) {
		std::string text = face_run_model(40, "v/t/n", "", "", 37, "\n");
		// Replace face `place` (0-based) with one whose index has too many
		// digits.
		size_t at = text.find("\nf ");
		for (uint32_t i = 0; i < place; i++) at = text.find("\nf ", at + 1);
		ASSERT_NE(at, std::string::npos);
		size_t end = text.find('\n', at + 1);
		text.replace(at + 1, end - at - 1, "f 1/1/1 2/2/2 123456789012345678901234567890/3/3");
		for (const input_mode &mode : input_modes) {
			SCOPED_TRACE("face " + std::to_string(place) + ", " + mode.name);
			load_result plain;
			load(&plain, text, mode, pool_kind::none);
			ASSERT_FALSE(plain.scene);
			EXPECT_EQ(plain.message(), "Index too large");
			for (pool_kind kind : pooled_kinds) {
				SCOPED_TRACE(pool_kind_name(kind));
				load_result pooled;
				load(&pooled, text, mode, kind);
				EXPECT_FALSE(pooled.scene);
				EXPECT_EQ(pooled.message(), plain.message());
				EXPECT_EQ(pooled.detail(), plain.detail());
				if (kind != pool_kind::threads) {
					EXPECT_GT(pooled.tasks, 0u);
				}
			}
		}
	}
}

// A stream that fails part way fails a pooled load as it fails a plain
// one, wherever the failed read falls: in a window the tasks read, or
// while the window after it is read ahead.
TEST(WorkerPoolObj, ReadFailuresFailAsWithoutPool)
{
	small_text_tasks sizes;
	std::string text = face_run_model(40, "v/t/n", "", "", 37, "\n");
	const size_t fail_points[] = {1000, 40000, text.size() / 2, text.size() - 100};
	for (size_t fail_at : fail_points) {
		for (const input_mode &mode : input_modes) {
			if (!mode.streamed) continue;
			SCOPED_TRACE(std::string(mode.name) + ", failing at byte " + std::to_string(fail_at));
			load_result plain;
			load(&plain, text, mode, pool_kind::none, orvo_load_options{}, fail_at);
			ASSERT_FALSE(plain.scene);
			EXPECT_EQ(plain.message(), "IO error");
			for (pool_kind kind : pooled_kinds) {
				SCOPED_TRACE(pool_kind_name(kind));
				load_result pooled;
				load(&pooled, text, mode, kind, orvo_load_options{}, fail_at);
				EXPECT_FALSE(pooled.scene);
				EXPECT_EQ(pooled.message(), plain.message());
				EXPECT_EQ(pooled.error.code, plain.error.code);
			}
		}
	}
}

} // namespace
