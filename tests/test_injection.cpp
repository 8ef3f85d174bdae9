// Fault injection across the input formats: every allocation call made to
// fail in turn (with every later call failing too, and with only that one
// call failing), every read call made to fail in turn, and every input cut
// short at every offset. A load must either succeed or report exactly the
// injected fault, and must give back every block it took.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fixtures.h"
#include "gltf_writer.h"
#include "ply_writer.h"
#include "zip_builder.h"
#include "orvo/orvo.h"

namespace {

using fixtures::Bytes;

// A caller allocator that counts calls and remembers every live block with
// its size, so that a leak, a double release or a release with the wrong
// size shows up after the load. The call numbered `fail_call` (1-based,
// 0 = never) fails on its own, as a heap that is briefly exhausted would.
struct counting_allocator {
	size_t calls = 0;
	size_t fail_call = 0;
	size_t retired = 0;
	size_t bad_releases = 0;
	std::map<void *, size_t> live;

	static void *allocate(void *user, size_t size)
	{
		counting_allocator *a = (counting_allocator *)user;
		if (++a->calls == a->fail_call) return nullptr;
		void *block = malloc(size);
		if (block) a->live[block] = size;
		return block;
	}
	static void *reallocate(void *user, void *old_block, size_t old_size, size_t new_size)
	{
		counting_allocator *a = (counting_allocator *)user;
		if (old_block) {
			auto it = a->live.find(old_block);
			if (it == a->live.end() || it->second != old_size) a->bad_releases++;
		}
		// A failed resize leaves the old block with the caller.
		if (++a->calls == a->fail_call) return nullptr;
		void *block = realloc(old_block, new_size);
		if (!block) return nullptr;
		if (old_block) a->live.erase(old_block);
		a->live[block] = new_size;
		return block;
	}
	static void release(void *user, void *block, size_t size)
	{
		counting_allocator *a = (counting_allocator *)user;
		auto it = a->live.find(block);
		if (it == a->live.end() || it->second != size) {
			a->bad_releases++;
			return;
		}
		a->live.erase(it);
		free(block);
	}
	static void retire(void *user) { ((counting_allocator *)user)->retired++; }

	void attach(orvo_allocator_settings &s)
	{
		s.allocate = allocate;
		s.reallocate = reallocate;
		s.release = release;
		s.release_allocator = retire;
		s.user = this;
	}
};

// A stream over a byte block with injected faults: the read call numbered
// `fail_at_read` (1-based, 0 = never) returns SIZE_MAX, and the input ends
// after `end_at` bytes. Reads are at most `chunk` bytes, so that a small
// fixture still takes many read calls.
struct faulty_stream {
	const Bytes *bytes = nullptr;
	size_t position = 0;
	size_t end_at = SIZE_MAX;
	size_t fail_at_read = 0;
	size_t chunk = 64;
	size_t reads = 0;
	size_t closes = 0;

	static size_t read(void *user, void *data, size_t size)
	{
		faulty_stream *s = (faulty_stream *)user;
		s->reads++;
		if (s->reads == s->fail_at_read) return SIZE_MAX;
		size_t end = s->end_at < s->bytes->size() ? s->end_at : s->bytes->size();
		size_t n = end - s->position;
		if (n > size) n = size;
		if (n > s->chunk) n = s->chunk;
		if (n) memcpy(data, s->bytes->data() + s->position, n);
		s->position += n;
		return n;
	}
	static void close(void *user) { ((faulty_stream *)user)->closes++; }

	orvo_stream stream()
	{
		orvo_stream st = {};
		st.read = read;
		st.close = close;
		st.user = this;
		return st;
	}
};

enum class cut_outcome {
	always_truncated, // a prefix fails unless it holds the closing record
	may_succeed,      // a prefix may be a complete file of its own
	never_complete,   // no prefix is a whole file; every cut fails with a named reason
};

struct fixture_case {
	const char *name;
	Bytes bytes;
	orvo_file_format format;
	Bytes mtl;        // material library given through the options
	size_t min_faces; // faces the complete load must yield, over all meshes
	cut_outcome cuts;
	Bytes buffer = {}; // the file every external file name opens (glTF buffers)
};

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Opens the fixture's buffer for any name, as a file beside the model would.
bool open_fixture_buffer(void *user, orvo_stream *stream, const char *, size_t, const orvo_open_file_info *)
{
	const Bytes *buffer = (const Bytes *)user;
	orvo_open_memory_options options = {};
	options.no_copy = true;
	return orvo_open_memory(stream, buffer->data(), buffer->size(), &options, nullptr);
}

std::vector<fixture_case> fixture_cases()
{
	using fixtures::binary_fbx;
	using fixtures::text_bytes;
	return {
	    {"binary 7400", binary_fbx({7400, false, false}), ORVO_FILE_FORMAT_FBX, {}, 2, cut_outcome::always_truncated},
	    {"binary 7500 zlib", binary_fbx({7500, false, true}), ORVO_FILE_FORMAT_FBX, {}, 2,
	     cut_outcome::always_truncated},
	    {"binary 7400 big-endian", binary_fbx({7400, true, true}), ORVO_FILE_FORMAT_FBX, {}, 2,
	     cut_outcome::always_truncated},
	    {"binary 5800 (older layout)", fixtures::legacy_binary_fbx(), ORVO_FILE_FORMAT_FBX, {}, 3,
	     cut_outcome::always_truncated},
	    {"ascii 5800 (older layout)", text_bytes(fixtures::k_ascii_fbx_5800), ORVO_FILE_FORMAT_FBX, {}, 2,
	     cut_outcome::may_succeed},
	    {"ascii 7400", text_bytes(fixtures::k_ascii_fbx_7400), ORVO_FILE_FORMAT_FBX, {}, 2, cut_outcome::may_succeed},
	    {"ascii 6100", text_bytes(fixtures::k_ascii_fbx_6100), ORVO_FILE_FORMAT_FBX, {}, 1, cut_outcome::may_succeed},
	    {"obj", text_bytes(fixtures::k_obj), ORVO_FILE_FORMAT_OBJ, {}, 4, cut_outcome::may_succeed},
	    {"obj with mtl", text_bytes(fixtures::k_obj), ORVO_FILE_FORMAT_OBJ, text_bytes(fixtures::k_mtl), 4,
	     cut_outcome::may_succeed},
	    {"stl binary", fixtures::binary_stl_square(), ORVO_FILE_FORMAT_STL, {}, 2, cut_outcome::may_succeed},
	    {"stl ascii", text_bytes(fixtures::k_ascii_stl), ORVO_FILE_FORMAT_STL, {}, 3, cut_outcome::may_succeed},
	    {"ply ascii", plyw::write("ascii", plyw::square()), ORVO_FILE_FORMAT_PLY, {}, 2, cut_outcome::may_succeed},
	    {"ply big-endian", plyw::write("binary_big_endian", plyw::square("double", "ushort", "uint")),
	     ORVO_FILE_FORMAT_PLY, {}, 2, cut_outcome::never_complete},
	    {"off", text_bytes(fixtures::k_off), ORVO_FILE_FORMAT_OFF, {}, 5, cut_outcome::may_succeed},
	    {"glb", bytes_of(gltfw::rich_doc().glb()), ORVO_FILE_FORMAT_GLTF, {}, 3, cut_outcome::never_complete},
	    {"gltf with an external buffer", bytes_of(gltfw::rich_doc().json("rich.bin")), ORVO_FILE_FORMAT_GLTF, {}, 3,
	     cut_outcome::never_complete, bytes_of(gltfw::rich_doc().bin)},
	    {"3mf stored", zipfix::sample_package(false, false).bytes(), ORVO_FILE_FORMAT_3MF, {}, 24,
	     cut_outcome::never_complete},
	    {"3mf deflated with data descriptors", zipfix::sample_package(true, true).bytes(), ORVO_FILE_FORMAT_3MF, {}, 24,
	     cut_outcome::never_complete},
	};
}

orvo_load_options base_options(const fixture_case &c)
{
	orvo_load_options opts = {};
	opts.compute_missing_normals = true;
	opts.output_axes = orvo_axes_right_handed_z_up;
	opts.format_hint = c.format;
	// A name makes the load record the file and its folder in the scene;
	// one this long needs fresh memory of its own in the string pool.
	static const std::string name = "models/" + std::string(6000, 'n') + ".bin";
	opts.source_name = orvo_string{name.data(), name.size()};
	if (!c.mtl.empty()) opts.obj_mtl_bytes = orvo_blob{c.mtl.data(), c.mtl.size()};
	if (!c.buffer.empty()) opts.on_open_file = orvo_open_file_cb{&open_fixture_buffer, (void *)&c.buffer};
	return opts;
}

size_t count_faces(const orvo_scene *scene)
{
	size_t faces = 0;
	for (size_t i = 0; i < scene->meshes.count; i++) faces += scene->meshes.data[i]->faces.count;
	return faces;
}

// What a load made of its input, in enough detail that a load which
// quietly lost part of it (a name, a material, a mesh's normals) differs
// from the fault-free one.
std::string scene_digest(const orvo_scene *scene)
{
	std::ostringstream out;
	out.precision(17);
	const orvo_metadata &m = scene->metadata;
	// The file names are long: their lengths tell enough.
	out << "file " << m.source_file.length << " folder " << m.source_folder.length << " creator "
	    << std::string(m.creator.data, m.creator.length) << " warnings " << m.warning_list.count << "\n";
	out << "elements " << scene->elements.count << " nodes " << scene->nodes.count << " meshes "
	    << scene->meshes.count << " materials " << scene->materials.count << "\n";
	for (size_t i = 0; i < scene->elements.count; i++) {
		const orvo_element *e = scene->elements.data[i];
		out << e->type << " " << std::string(e->name.data, e->name.length) << " props " << e->props.props.count
		    << "\n";
	}
	for (size_t i = 0; i < scene->nodes.count; i++) {
		const orvo_node *n = scene->nodes.data[i];
		out << "node " << i << " mesh " << (n->mesh ? (long)n->mesh->element.typed_id : -1L);
		for (double v : n->mesh_to_world.v) out << " " << v;
		out << "\n";
	}
	for (size_t i = 0; i < scene->meshes.count; i++) {
		const orvo_mesh *mesh = scene->meshes.data[i];
		out << "mesh " << mesh->num_vertices << " " << mesh->num_indices << " " << mesh->num_faces << " "
		    << mesh->num_triangles << " normals " << mesh->vertex_normal.values.count << " uvs "
		    << mesh->vertex_uv.values.count << " materials " << mesh->materials.count << " parts "
		    << mesh->material_parts.count << "\n";
		for (const orvo_vec3 &v : mesh->vertices) out << " " << v.x << "," << v.y << "," << v.z;
		out << "\n";
	}
	return out.str();
}

std::string message_of(const orvo_error &error)
{
	return error.message.data ? std::string(error.message.data, error.message.length) : std::string();
}

// The outcome of one load: whether it succeeded with how many faces in its
// meshes, the allocation calls it made, and its error record.
struct load_result {
	bool loaded = false;
	size_t faces = 0;
	std::string digest;
	size_t temp_calls = 0;
	size_t result_calls = 0;
	orvo_error error = {};
};

// One load (from memory, or from `stream` when given) through two counting
// allocators, of which the given calls fail on their own. Checks that every
// block has been given back, both allocators were retired and the stream
// closed once the scene is gone.
load_result load_counted(const fixture_case &c, orvo_load_options opts, faulty_stream *stream,
                         size_t temp_fail_call = 0, size_t result_fail_call = 0)
{
	counting_allocator temp, result;
	temp.fail_call = temp_fail_call;
	result.fail_call = result_fail_call;
	temp.attach(opts.temp_memory);
	result.attach(opts.result_memory);
	load_result r;
	orvo_scene *scene;
	if (stream) {
		orvo_stream st = stream->stream();
		scene = orvo_load_stream(&st, &opts, &r.error);
	} else {
		scene = orvo_load_memory(c.bytes.data(), c.bytes.size(), &opts, &r.error);
	}
	if (scene) {
		r.loaded = true;
		r.faces = count_faces(scene);
		r.digest = scene_digest(scene);
		orvo_free_scene(scene);
	}
	r.temp_calls = temp.calls;
	r.result_calls = result.calls;
	EXPECT_TRUE(temp.live.empty()) << temp.live.size() << " temp blocks left";
	EXPECT_TRUE(result.live.empty()) << result.live.size() << " result blocks left";
	EXPECT_EQ(temp.bad_releases + result.bad_releases, 0u);
	EXPECT_EQ(temp.retired, 1u);
	EXPECT_EQ(result.retired, 1u);
	if (stream) {
		EXPECT_EQ(stream->closes, 1u);
	}
	return r;
}

} // namespace

TEST(FaultInjection, EveryFixtureLoadsCompletelyWithoutFaults)
{
	for (const fixture_case &c : fixture_cases()) {
		SCOPED_TRACE(c.name);
		load_result r = load_counted(c, base_options(c), nullptr);
		ASSERT_TRUE(r.loaded) << message_of(r.error);
		EXPECT_GE(r.faces, c.min_faces);
		EXPECT_GT(r.temp_calls, 0u);
		EXPECT_GT(r.result_calls, 0u);
	}
}

// A load makes the same calls every time, so a limit below the number of
// calls a full load makes must fail the load with exactly the allocator's
// message, and a limit at that number must let it finish.
TEST(FaultInjection, EveryAllocationCallFailsCleanly)
{
	for (const fixture_case &c : fixture_cases()) {
		SCOPED_TRACE(c.name);
		const load_result full = load_counted(c, base_options(c), nullptr);
		ASSERT_TRUE(full.loaded);
		for (int which = 0; which < 2; which++) {
			SCOPED_TRACE(which == 0 ? "temp" : "result");
			const size_t needed = which == 0 ? full.temp_calls : full.result_calls;
			// A call limit of 0 means no limit: that run is the full load.
			for (size_t limit = 1; limit <= needed; limit++) {
				orvo_load_options opts = base_options(c);
				(which == 0 ? opts.temp_memory : opts.result_memory).call_limit = limit;
				load_result r = load_counted(c, opts, nullptr);
				if (limit == needed) {
					ASSERT_TRUE(r.loaded) << "limit " << limit << ": " << message_of(r.error);
					EXPECT_EQ(r.faces, full.faces);
				} else {
					ASSERT_FALSE(r.loaded) << "limit " << limit;
					ASSERT_EQ(message_of(r.error), "Allocation limit exceeded") << "limit " << limit;
					ASSERT_EQ(r.error.code, ORVO_ERROR_ALLOCATION_LIMIT);
				}
			}
		}
	}
}

// With only one call failing, a routine that drops the failure carries on
// as if nothing happened, where with every later call failing the next
// allocation would have reported it. Every single failed call must either
// fail the load with exactly the allocator's message, or (where a routine
// can do without the memory) leave the result as it is without faults.
// Besides the converter's options, a set that turns on the optional stages
// (helper nodes, the kept document tree, renormalisation, axis conversion,
// OBJ groups as meshes), each of which allocates in its own way.
TEST(FaultInjection, EverySingleFailedAllocationFailsCleanly)
{
	struct option_variant {
		const char *name;
		void (*apply)(orvo_load_options &opts);
	};
	const option_variant variants[] = {
	    {"converter options", [](orvo_load_options &) {}},
	    {"optional stages",
	     [](orvo_load_options &opts) {
		     opts.keep_document_tree = true;
		     opts.pivot_mode = 1;
		     opts.geometry_offset_mode = 1;
		     opts.inherit_mode_policy = 1;
		     opts.axis_conversion_mode = 1;
		     opts.renormalize_normals = true;
		     opts.renormalize_tangents = true;
		     opts.obj_split_by_group = true;
	     }},
	};
	for (const fixture_case &c : fixture_cases()) {
		for (const option_variant &variant : variants) {
			for (bool streamed : {false, true}) {
				SCOPED_TRACE(std::string(c.name) + ", " + variant.name + (streamed ? ", streamed" : ", in memory"));
				orvo_load_options opts = base_options(c);
				variant.apply(opts);
				// A streamed load refills a window smaller than the file.
				if (streamed) opts.read_buffer_bytes = 32;
				auto load = [&](size_t temp_fail_call, size_t result_fail_call) {
					faulty_stream s;
					s.bytes = &c.bytes;
					return load_counted(c, opts, streamed ? &s : nullptr, temp_fail_call, result_fail_call);
				};
				const load_result full = load(0, 0);
				ASSERT_TRUE(full.loaded) << message_of(full.error);
				for (int which = 0; which < 2; which++) {
					SCOPED_TRACE(which == 0 ? "temp" : "result");
					const size_t calls = which == 0 ? full.temp_calls : full.result_calls;
					size_t failed = 0;
					for (size_t k = 1; k <= calls; k++) {
						load_result r = load(which == 0 ? k : 0, which == 1 ? k : 0);
						if (r.loaded) {
							ASSERT_EQ(r.digest, full.digest) << "call " << k;
							continue;
						}
						failed++;
						ASSERT_EQ(message_of(r.error), "Out of memory") << "call " << k;
						ASSERT_EQ(r.error.code, ORVO_ERROR_OUT_OF_MEMORY) << "call " << k;
					}
					EXPECT_GT(failed, 0u);
				}
			}
		}
	}
}

TEST(FaultInjection, EveryReadCallFailsWithIoError)
{
	for (const fixture_case &c : fixture_cases()) {
		SCOPED_TRACE(c.name);
		faulty_stream clean;
		clean.bytes = &c.bytes;
		const load_result full = load_counted(c, base_options(c), &clean);
		ASSERT_TRUE(full.loaded) << message_of(full.error);
		EXPECT_EQ(full.faces, load_counted(c, base_options(c), nullptr).faces);
		ASSERT_GT(clean.reads, c.bytes.size() / clean.chunk);
		for (size_t k = 1; k <= clean.reads; k++) {
			faulty_stream s;
			s.bytes = &c.bytes;
			s.fail_at_read = k;
			load_result r = load_counted(c, base_options(c), &s);
			ASSERT_FALSE(r.loaded) << "read " << k;
			ASSERT_EQ(message_of(r.error), "IO error") << "read " << k;
			ASSERT_EQ(r.error.code, ORVO_ERROR_IO);
		}
	}
}

// Every prefix of every fixture, once as a memory block of exactly that
// size (so that the sanitizer sees any read past its end) and once as a
// stream that ends there. A binary file needs every byte up to its closing
// record: where the reader asks for bytes that are missing, the input layer
// names it "Truncated file"; where the end had already been seen (a later
// refill, a direct read into an array) the load fails without a name, which
// inside the version header reports "Unsupported version"; and a streamed
// compressed array that ends early is bad DEFLATE data. A text prefix may
// be a complete shorter file.
TEST(FaultInjection, EveryCutOfTheInputFailsOrLoadsCleanly)
{
	constexpr size_t binary_header_size = 27;
	for (const fixture_case &c : fixture_cases()) {
		for (bool streamed : {false, true}) {
			SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", in memory"));
			size_t loaded = 0, truncated = 0;
			bool tail_loaded = false;
			for (size_t end = 1; end < c.bytes.size(); end++) {
				load_result r;
				if (streamed) {
					faulty_stream s;
					s.bytes = &c.bytes;
					s.end_at = end;
					// A window smaller than the file, so that the end is
					// met by the read that needs the missing bytes.
					orvo_load_options opts = base_options(c);
					opts.read_buffer_bytes = 32;
					r = load_counted(c, opts, &s);
				} else {
					fixture_case cut = c;
					cut.bytes.assign(c.bytes.begin(), c.bytes.begin() + (ptrdiff_t)end);
					cut.bytes.shrink_to_fit();
					r = load_counted(cut, base_options(c), nullptr);
				}
				const std::string message = message_of(r.error);
				if (r.loaded) {
					loaded++;
					tail_loaded = true;
					continue;
				}
				ASSERT_NE(r.error.code, ORVO_ERROR_NONE) << "cut at " << end;
				ASSERT_NE(message, "IO error") << "cut at " << end;
				if (c.cuts == cut_outcome::never_complete) {
					ASSERT_NE(message, "Failed to load") << "cut at " << end << ": every failure names its reason";
				}
				if (message == "Truncated file") truncated++;
				if (c.cuts == cut_outcome::always_truncated) {
					// Only bytes after the closing record may go missing.
					ASSERT_FALSE(tail_loaded) << "cut at " << end << " fails after a shorter cut loaded";
					const bool allowed = message == "Truncated file" || message == "Failed to load" ||
					                     (message == "Bad DEFLATE data" && streamed) ||
					                     (message == "Unsupported version" && end < binary_header_size);
					ASSERT_TRUE(allowed) << "cut at " << end << ": " << message;
				}
			}
			if (c.cuts == cut_outcome::always_truncated) {
				EXPECT_GT(truncated, 0u);
			} else if (c.cuts == cut_outcome::never_complete) {
				EXPECT_EQ(loaded, 0u);
			} else {
				EXPECT_GT(loaded, 0u);
			}
		}
	}
}
