// The 3MF writer: its ZIP container, the deflate pieces, the model text and
// the package, read back by the tests' own reader (tests/tmf_reader.h).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/deflate_pieces.h"
#include "app/tmf_package.h"
#include "app/zip_writer.h"
#include "test_converter_util.h"
#include "tmf_reader.h"

using namespace tessaro_test;

namespace {

// Output into memory, optionally failing from the `fail_at`-th write on.
struct memory_output {
	std::vector<uint8_t> bytes;
	int calls = 0;
	int fail_at = 0;

	static bool write(void *user, const void *data, size_t size)
	{
		memory_output *m = (memory_output *)user;
		m->calls++;
		if (m->fail_at != 0 && m->calls >= m->fail_at) return false;
		m->bytes.insert(m->bytes.end(), (const uint8_t *)data, (const uint8_t *)data + size);
		return true;
	}
	zip_output sink() { return zip_output{write, this}; }
};

// A heap that fails its `fail_at`-th allocation (counted from 1) and
// counts what is still held, from any thread.
struct failing_memory {
	std::atomic<int> calls{0};
	std::atomic<int> held{0};
	int fail_at = 0;

	static void *allocate(void *user, size_t size)
	{
		failing_memory *m = (failing_memory *)user;
		int n = ++m->calls;
		if (m->fail_at != 0 && n == m->fail_at) return nullptr;
		void *p = malloc(size);
		if (p) m->held++;
		return p;
	}
	static void release(void *user, void *block)
	{
		failing_memory *m = (failing_memory *)user;
		m->held--;
		free(block);
	}
	output_memory record() { return output_memory{allocate, release, this}; }
};

std::string deflated_entry_text(const std::vector<std::string> &pieces, int level)
{
	memory_output out;
	zip_writer zip;
	zip_start(&zip, out.sink(), zip_dos_timestamp(2026, 12, 31, 16, 30, 0));
	deflate_coder coder;
	EXPECT_TRUE(deflate_coder_start(&coder, level, &k_heap_memory));
	EXPECT_TRUE(zip_begin_entry(&zip, "a.txt", false));
	for (const std::string &p : pieces) {
		byte_buffer deflated = make_byte_buffer(&k_heap_memory);
		uint32_t crc = 0;
		EXPECT_TRUE(deflate_piece(&coder, (const unsigned char *)p.data(), p.size(), &deflated, &crc));
		EXPECT_TRUE(zip_put_deflated(&zip, deflated.data, deflated.size, crc, p.size()));
		byte_buffer_free(&deflated);
	}
	deflate_coder_end(&coder);
	EXPECT_TRUE(zip_end_entry(&zip));
	EXPECT_TRUE(zip_finish(&zip));
	zip_read read = read_zip(out.bytes);
	EXPECT_TRUE(read.ok) << read.error;
	if (!read.ok || read.entries.size() != 1) return "(unreadable)";
	return read.entries[0].data;
}

} // namespace

TEST(ZipWriter, PiecesDeflatedApartReadBackAsOneEntry)
{
	// Texts cut anywhere, also into empty pieces and pieces of one byte,
	// and at every level: the joined stream inflates to the whole text.
	std::string text;
	for (int i = 0; i < 20000; i++) text += "<vertex x=\"" + std::to_string(i * 0.37) + "\"/>\n";
	const std::vector<std::vector<size_t>> cuts = {{}, {0}, {1}, {text.size() / 2}, {5, 6, 7, 70000, 70001}};
	for (int level : {1, 6, 9}) {
		for (const std::vector<size_t> &cut : cuts) {
			std::vector<std::string> pieces;
			size_t at = 0;
			for (size_t c : cut) {
				pieces.push_back(text.substr(at, c - at));
				at = c;
			}
			pieces.push_back(text.substr(at));
			EXPECT_EQ(deflated_entry_text(pieces, level), text) << "level " << level << ", " << cut.size() << " cuts";
		}
	}
	EXPECT_EQ(deflated_entry_text({}, 6), "");
	EXPECT_EQ(deflated_entry_text({""}, 6), "");
}

TEST(ZipWriter, Zip64EntriesAndEndRecordsReadBack)
{
	for (bool zip64 : {false, true}) {
		memory_output out;
		zip_writer zip;
		zip_start(&zip, out.sink(), zip_dos_timestamp(2026, 1, 2, 3, 4, 6));
		deflate_coder coder;
		ASSERT_TRUE(deflate_coder_start(&coder, 6, &k_heap_memory));
		const char *names[2] = {"first.txt", "3D/second.model"};
		for (const char *name : names) {
			std::string text = std::string("contents of ") + name;
			byte_buffer deflated = make_byte_buffer(&k_heap_memory);
			uint32_t crc = 0;
			ASSERT_TRUE(deflate_piece(&coder, (const unsigned char *)text.data(), text.size(), &deflated, &crc));
			ASSERT_TRUE(zip_begin_entry(&zip, name, zip64));
			ASSERT_TRUE(zip_put_deflated(&zip, deflated.data, deflated.size, crc, text.size()));
			ASSERT_TRUE(zip_end_entry(&zip));
			byte_buffer_free(&deflated);
		}
		deflate_coder_end(&coder);
		ASSERT_TRUE(zip_finish(&zip));
		zip_read read = read_zip(out.bytes);
		ASSERT_TRUE(read.ok) << read.error;
		EXPECT_EQ(read.end64, zip64);
		ASSERT_EQ(read.entries.size(), 2u);
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(read.entries[i].name, names[i]);
			EXPECT_EQ(read.entries[i].data, std::string("contents of ") + names[i]);
			EXPECT_EQ(read.entries[i].local_zip64, zip64);
			EXPECT_EQ(read.entries[i].flags & 8, 8);
		}
		// The MS-DOS time: 2026-01-02 03:04:06.
		EXPECT_EQ(out.bytes[10] | (out.bytes[11] << 8), (3 << 11) | (4 << 5) | 3);
		EXPECT_EQ(out.bytes[12] | (out.bytes[13] << 8), ((2026 - 1980) << 9) | (1 << 5) | 2);
	}
}

TEST(ZipWriter, RefusesWhatItCannotWrite)
{
	memory_output out;
	zip_writer zip;
	zip_start(&zip, out.sink(), zip_dos_timestamp(1970, 1, 1, 0, 0, 0));
	EXPECT_FALSE(zip_begin_entry(&zip, std::string(ZIP_MAX_NAME_BYTES, 'n').c_str(), false));
	EXPECT_FALSE(zip_end_entry(&zip)); // none open
	ASSERT_TRUE(zip_begin_entry(&zip, "a", false));
	EXPECT_FALSE(zip_begin_entry(&zip, "b", false)); // "a" still open
	EXPECT_FALSE(zip_finish(&zip));
	// A 32-bit entry that would pass 4 GiB fails at its end rather than
	// write sizes that do not fit.
	zip.entries[0].uncompressed = ZIP_32_LIMIT;
	EXPECT_FALSE(zip_end_entry(&zip));
	EXPECT_FALSE(zip_finish(&zip));
	// Years before 1980 have no MS-DOS form: 1980-01-01 stands for them.
	EXPECT_EQ(zip.dos_date, (1 << 5) | 1);
}

TEST(NumberText, ShortestTextReadsBackToTheSameValue)
{
	const float floats[] = {0.0f, -0.0f, 1.0f, 0.1f, -2.5f, 1e-45f, 3.4028235e38f, 1.17549435e-38f, 123456.79f, 16777217.0f};
	for (float f : floats) {
		char text[32];
		size_t n = tmf_float_text(text, f);
		std::string s(text, n);
		double back = 0.0;
		EXPECT_TRUE(tmf_number(s, &back)) << s;
		EXPECT_EQ((float)strtod(s.c_str(), nullptr), f) << s;
	}
	char text[32];
	EXPECT_EQ(std::string(text, tmf_float_text(text, 0.1f)), "0.1");
	EXPECT_EQ(std::string(text, tmf_float_text(text, 100.0f)), "100");
	EXPECT_EQ(std::string(text, tmf_double_text(text, 0.1)), "0.1");
	EXPECT_EQ(std::string(text, tmf_double_text(text, -1e300)), "-1e+300");
}

namespace {

tmf_write_settings test_settings(unsigned threads = 1, uint64_t piece_items = 0)
{
	tmf_write_settings s = {};
	s.plan.scale = 1.0;
	s.plan.piece_items = piece_items;
	s.plan.metadata = tmf_metadata{"model & <name>", "tessaro 1.0", "2026-12-31"};
	s.level = 6;
	s.threads = threads;
	s.when = zip_dos_timestamp(2026, 12, 31, 12, 0, 0);
	return s;
}

std::vector<uint8_t> package_bytes(const orvo_scene *scene, const tmf_write_settings &settings, tmf_counts *counts = nullptr)
{
	memory_output out;
	tmf_counts ignored;
	EXPECT_EQ(tmf_write_package(scene, &settings, out.sink(), counts ? counts : &ignored), tmf_failure::none);
	return out.bytes;
}

// The STL records of the scene as the STL writer writes them.
std::vector<stl_record> stl_triangles(const orvo_scene *scene)
{
	scratch_folder dir;
	stl_counts counts;
	std::string path = dir.file("reference.stl");
	if (!write_stl(console_stdio(), scene, path.c_str(), &counts)) return {};
	return read_stl(path).records;
}

bool has_repeated_corner(const stl_record &r)
{
	auto same = [](const stl_vec &a, const stl_vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
	return same(r.corners[0], r.corners[1]) || same(r.corners[1], r.corners[2]) || same(r.corners[0], r.corners[2]);
}

// Compares the placed triangles of a package with the STL's, in order:
// the STL's triangles that repeat a corner may be missing from the package
// (3MF forbids them). Corners agree within `tolerance` times the size of
// the model. Returns the first difference, or "".
std::string compare_with_stl(const tmf_read_model &model, const std::vector<stl_record> &stl, double tolerance)
{
	std::vector<tmf_placed_triangle> placed = model.placed();
	double size = 1.0;
	for (const stl_record &r : stl) {
		for (const stl_vec &c : r.corners) size = std::max({size, (double)fabsf(c.x), (double)fabsf(c.y), (double)fabsf(c.z)});
	}
	size_t k = 0;
	for (size_t i = 0; i < stl.size(); i++) {
		const stl_record &r = stl[i];
		bool match = k < placed.size();
		for (int c = 0; c < 3 && match; c++) {
			const float s[3] = {r.corners[c].x, r.corners[c].y, r.corners[c].z};
			for (int a = 0; a < 3; a++) match = match && fabs(placed[k].c[c][a] - s[a]) <= tolerance * size;
		}
		if (match) {
			k++;
		} else if (!has_repeated_corner(r)) {
			return "STL triangle " + std::to_string(i) + " is not triangle " + std::to_string(k) + " of the package" +
			       (k < placed.size() ? " (object " + placed[k].object + ")" : "");
		}
	}
	if (k != placed.size()) return "the package has " + std::to_string(placed.size() - k) + " triangles more";
	return "";
}

// Two boxes, the second placed twice and once mirrored, a third mesh with a
// pentagon, a triangle that repeats a vertex, one of two vertices at one
// position, and a line.
struct instanced_scene {
	std::unique_ptr<test_mesh> box = make_mesh(fixture_box({0, 0, 0}, {1, 2, 3}), fixture_box_faces());
	std::unique_ptr<test_mesh> small = make_mesh(fixture_box({0, 0, 0}, {0.5, 0.5, 0.5}), fixture_box_faces());
	std::unique_ptr<test_mesh> odd = make_mesh({{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}, {2, 0, 0}},
	                                          {{0, 1, 2, 3, 4}, {0, 1, 1}, {0, 1, 5}, {2, 3}});
	test_scene scene;

	instanced_scene()
	{
		orvo_node *a = scene.add_node(&box->mesh, translation_matrix(10, 0, 0));
		a->element.name = orvo_string{"part", 4};
		orvo_node *b = scene.add_node(&small->mesh, translation_matrix(0, 5, 0));
		b->element.name = orvo_string{"part", 4};
		orvo_node *c = scene.add_node(&small->mesh, translation_matrix(0, -5, 1));
		c->element.name = orvo_string{"other", 5};
		orvo_node *d = scene.add_node(&small->mesh, scale_matrix(-1, 1, 1));
		d->element.name = orvo_string{"part (2)", 8};
		scene.add_node(&odd->mesh, identity_matrix());
	}

	static std::vector<orvo_vec3> fixture_box(orvo_vec3 lo, orvo_vec3 hi)
	{
		return {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
		        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
	}
	static std::vector<std::vector<int32_t>> fixture_box_faces()
	{
		return {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
	}
};

} // namespace

TEST(TmfPackage, ObjectsItemsAndNamesOfPlacedMeshes)
{
	instanced_scene s;
	const orvo_scene *scene = s.scene.get();
	tmf_counts counts;
	tmf_read_model model = read_tmf(package_bytes(scene, test_settings(), &counts));
	ASSERT_TRUE(model.ok) << model.error;
	EXPECT_EQ(model.unit, "millimeter");
	EXPECT_EQ(model.metadata["Title"], "model & <name>");
	EXPECT_EQ(model.metadata["Application"], "tessaro 1.0");
	EXPECT_EQ(model.metadata["CreationDate"], "2026-12-31");
	std::vector<std::string> entries;
	for (const zip_read_entry &e : model.zip.entries) entries.push_back(e.name);
	EXPECT_EQ(entries, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "3D/3dmodel.model"}));

	// The box placed once and the mirrored small box are objects of their
	// own; the small box's two plain placements share one object. The
	// names stay unique: the second "part" skips "part (2)", which the
	// mirrored one has already.
	ASSERT_EQ(model.objects.size(), 4u);
	EXPECT_EQ(model.objects[0].name, "part");
	EXPECT_EQ(model.objects[1].name, "part (3)");
	EXPECT_EQ(model.objects[2].name, "part (2)");
	EXPECT_EQ(model.objects[3].name, "mesh");
	ASSERT_EQ(model.items.size(), 5u);
	EXPECT_FALSE(model.items[0].has_transform); // placed once: written in place
	EXPECT_TRUE(model.items[1].has_transform);
	EXPECT_EQ(model.items[1].object_id, model.items[2].object_id);
	EXPECT_FALSE(model.items[3].has_transform);
	EXPECT_EQ(model.objects[1].vertices.size(), 8u); // written once
	EXPECT_EQ(counts.meshes, 5u);
	EXPECT_EQ(counts.objects, 4u);
	// The line, the triangle that repeats a vertex and the one whose
	// corners meet at one position are counted, not written.
	EXPECT_EQ(counts.degenerate, 3u);
	EXPECT_EQ(model.objects[3].triangles.size(), 3u);
	// Triangles as placed, as the STL output counts them.
	EXPECT_EQ(counts.triangles, 12u * 4 + 3);

	EXPECT_EQ(compare_with_stl(model, stl_triangles(scene), 1e-6), "");
	// The mirrored box still faces outward.
	std::vector<stl_record> records;
	for (const tmf_placed_triangle &t : model.placed()) {
		if (t.object != "part (2)") continue;
		stl_record r = {};
		for (int c = 0; c < 3; c++) r.corners[c] = {(float)t.c[c][0], (float)t.c[c][1], (float)t.c[c][2]};
		records.push_back(r);
	}
	EXPECT_NEAR(signed_volume(records), 0.125, 1e-9);
}

TEST(TmfPackage, BytesAreTheSameForEveryThreadCount)
{
	instanced_scene s;
	const orvo_scene *scene = s.scene.get();
	std::vector<uint8_t> one = package_bytes(scene, test_settings(1, 5));
	for (unsigned threads : {2u, 3u, 7u, 16u}) {
		EXPECT_EQ(package_bytes(scene, test_settings(threads, 5)), one) << threads << " threads";
	}
	// Pieces of five items still make the same model as one piece.
	tmf_read_model cut = read_tmf(one), whole = read_tmf(package_bytes(scene, test_settings(1, 0)));
	ASSERT_TRUE(cut.ok) << cut.error;
	ASSERT_TRUE(whole.ok) << whole.error;
	EXPECT_EQ(cut.zip.entries[2].data, whole.zip.entries[2].data);
}

TEST(TmfPackage, EveryFailedAllocationAndWriteFailsCleanly)
{
	instanced_scene s;
	const orvo_scene *scene = s.scene.get();
	for (unsigned threads : {1u, 3u}) {
		std::vector<uint8_t> expected = package_bytes(scene, test_settings(threads, 5));
		for (int n = 1;; n++) {
			failing_memory memory;
			memory.fail_at = n;
			output_memory record = memory.record();
			tmf_write_settings settings = test_settings(threads, 5);
			settings.memory = &record;
			memory_output out;
			tmf_counts counts;
			tmf_failure result = tmf_write_package(scene, &settings, out.sink(), &counts);
			EXPECT_EQ(memory.held.load(), 0) << "allocation " << n;
			if (memory.calls.load() < n) {
				EXPECT_EQ(result, tmf_failure::none);
				EXPECT_EQ(out.bytes, expected);
				break;
			}
			EXPECT_EQ(result, tmf_failure::out_of_memory) << "allocation " << n << ", " << threads << " threads";
		}
		for (int n = 1;; n++) {
			memory_output out;
			out.fail_at = n;
			tmf_counts counts;
			tmf_write_settings settings = test_settings(threads, 5);
			tmf_failure result = tmf_write_package(scene, &settings, out.sink(), &counts);
			if (out.calls < n) {
				EXPECT_EQ(result, tmf_failure::none);
				break;
			}
			EXPECT_EQ(result, tmf_failure::write_failed) << "write " << n;
			EXPECT_EQ(out.calls, n) << "no write after the failed one";
		}
	}
}

TEST(TmfPackage, LargeModelTakesZip64FormWhereItsBoundReachesTheLimit)
{
	instanced_scene s;
	tmf_write_settings settings = test_settings();
	settings.zip64_from = 1000; // as if the text could pass 4 GiB
	tmf_read_model model = read_tmf(package_bytes(s.scene.get(), settings));
	ASSERT_TRUE(model.ok) << model.error;
	EXPECT_TRUE(model.zip.end64);
	EXPECT_FALSE(model.zip.entries[0].local_zip64);
	EXPECT_TRUE(model.zip.entries[2].local_zip64);
	EXPECT_EQ(compare_with_stl(model, stl_triangles(s.scene.get()), 1e-6), "");
}
