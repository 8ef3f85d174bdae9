// Writes the seed inputs of the stored fuzz corpora from the shared test
// fixtures: `make_seeds <corpus folder>` fills <folder>/<target>/seed_*.
// Run by scripts/fuzz.sh seeds; the output is committed, so the generator
// is needed again only when the fixtures change.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "tests/gltf_writer.h"
#include "tests/ply_writer.h"
#include "tests/zip_builder.h"

namespace {

// The result is the stream's state after the write, so a file that could not be opened gives
// false. A folder that already exists is no error, which lets several seeds share one.
bool write(const std::filesystem::path &folder, const std::string &name, const fixtures::Bytes &bytes)
{
	std::filesystem::create_directories(folder);
	// Binary mode keeps platforms with a text mode from changing newline bytes inside the seeds;
	// opening also empties an existing file, so a second run replaces the seeds.
	std::ofstream out(folder / name, std::ios::binary);
	out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
	return (bool)out;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_seeds <corpus folder>\n");
		return 2;
	}
	const std::filesystem::path root = argv[1];
	struct binary_seed {
		const char *name;
		fixtures::binary_variant variant;
	};
	static constexpr binary_seed k_binary[] = {
	    {"seed_7400", {7400, false, false}},
	    {"seed_7400_zlib", {7400, false, true}},
	    {"seed_7500_zlib", {7500, false, true}},
	    {"seed_7400_big_endian", {7400, true, false}},
	    {"seed_6100", {6100, false, false}},
	};
	bool ok = true;
	for (const binary_seed &seed : k_binary) {
		fixtures::Bytes bytes = fixtures::binary_fbx(seed.variant);
		ok &= write(root / "fuzz_fbx_binary", std::string(seed.name) + ".fbx", bytes);
		ok &= write(root / "fuzz_detect", std::string(seed.name) + ".fbx", bytes);
	}
	const fixtures::Bytes legacy = fixtures::legacy_binary_fbx();
	ok &= write(root / "fuzz_fbx_binary", "seed_5800.fbx", legacy);
	ok &= write(root / "fuzz_detect", "seed_5800.fbx", legacy);
	const fixtures::Bytes ascii_5800 = fixtures::text_bytes(fixtures::k_ascii_fbx_5800);
	ok &= write(root / "fuzz_fbx_ascii", "seed_5800.fbx", ascii_5800);
	const fixtures::Bytes ascii_7400 = fixtures::text_bytes(fixtures::k_ascii_fbx_7400);
	const fixtures::Bytes ascii_6100 = fixtures::text_bytes(fixtures::k_ascii_fbx_6100);
	const fixtures::Bytes obj = fixtures::text_bytes(fixtures::k_obj);
	const fixtures::Bytes mtl = fixtures::text_bytes(fixtures::k_mtl);
	ok &= write(root / "fuzz_fbx_ascii", "seed_7400.fbx", ascii_7400);
	ok &= write(root / "fuzz_fbx_ascii", "seed_6100.fbx", ascii_6100);
	ok &= write(root / "fuzz_obj", "seed.obj", obj);
	ok &= write(root / "fuzz_mtl", "seed.mtl", mtl);
	ok &= write(root / "fuzz_detect", "seed_7400_ascii.fbx", ascii_7400);
	ok &= write(root / "fuzz_detect", "seed.obj", obj);
	ok &= write(root / "fuzz_detect", "seed.mtl", mtl);

	// glTF: the smallest model in each container, and one using sparse
	// accessors, strips, materials, instancing and a node tree.
	gltfw::Doc triangle = gltfw::triangle_doc();
	gltfw::Doc rich = gltfw::rich_doc();
	auto bytes_of = [](const std::string &s) { return fixtures::Bytes(s.begin(), s.end()); };
	ok &= write(root / "fuzz_gltf", "seed_triangle.glb", bytes_of(triangle.glb()));
	ok &= write(root / "fuzz_gltf", "seed_triangle_unpadded.glb", bytes_of(triangle.glb(false)));
	ok &= write(root / "fuzz_gltf", "seed_triangle.gltf", bytes_of(triangle.embedded()));
	ok &= write(root / "fuzz_gltf", "seed_rich.glb", bytes_of(rich.glb()));
	ok &= write(root / "fuzz_gltf", "seed_rich.gltf", bytes_of(rich.embedded()));
	ok &= write(root / "fuzz_detect", "seed_triangle.glb", bytes_of(triangle.glb()));
	ok &= write(root / "fuzz_detect", "seed_triangle.gltf", bytes_of(triangle.embedded()));
	ok &= write(root / "fuzz_gltf_json", "seed_rich.json", bytes_of(rich.embedded()));
	ok &= write(root / "fuzz_gltf_json", "seed_escapes.json",
	            bytes_of("[\"a\\u00e9\\uD83D\\uDE00\\n\", -1.5e-3, 0, true, false, null, {\"k\": [[], {}]}]"));

	// STL: both encodings, a binary header that starts with "solid", and
	// a count that disagrees with the records.
	ok &= write(root / "fuzz_stl", "seed_ascii.stl", fixtures::text_bytes(fixtures::k_ascii_stl));
	ok &= write(root / "fuzz_stl", "seed_binary.stl", fixtures::binary_stl_square());
	ok &= write(root / "fuzz_stl", "seed_binary_count.stl",
	            fixtures::binary_stl("COLOR=\x80\x40\x20\xff", 7, {{{0, 0, 0, 1, 0, 0, 0, 1, 0}, 0x801f}}));
	ok &= write(root / "fuzz_stl", "seed_four_vertices.stl",
	            fixtures::text_bytes("solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
	                                 "vertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n"));
	// PLY: every encoding, lists of several widths, an element the reader
	// reads past, strips, and a failing header.
	for (const char *format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
		std::vector<plyw::Element> elements = plyw::square("double", "ushort", "uint");
		elements.insert(elements.begin(), plyw::Element{"camera", {{"float", "", "k"}, {"int", "uchar", "ids"}}, {{1, 2, 5, 6}}});
		elements.push_back(plyw::Element{"tristrips", {{"int", "int", "vertex_indices"}}, {{6, 0, 1, 2, -1, 2, 3}}});
		ok &= write(root / "fuzz_ply", std::string("seed_") + format + ".ply", plyw::write(format, elements));
	}
	ok &= write(root / "fuzz_ply", "seed_no_version.ply", fixtures::text_bytes("ply\nformat ascii\nelement vertex 0\nend_header\n"));
	ok &= write(root / "fuzz_detect", "seed_ascii.ply", plyw::write("ascii", plyw::square()));
	ok &= write(root / "fuzz_off", "seed.off", fixtures::text_bytes(fixtures::k_off));
	ok &= write(root / "fuzz_off", "seed_short_face.off", fixtures::text_bytes("OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1\n"));
	ok &= write(root / "fuzz_detect", "seed.off", fixtures::text_bytes(fixtures::k_off));
	ok &= write(root / "fuzz_detect", "seed_ascii.stl", fixtures::text_bytes(fixtures::k_ascii_stl));

	// 3MF: the sample package stored and deflated with data descriptors,
	// ZIP64, and its model part alone (which the target wraps in a
	// package).
	zipfix::Archive zip64 = zipfix::sample_package(false, false);
	zip64.zip64 = true;
	ok &= write(root / "fuzz_3mf", "seed_stored.3mf", zipfix::sample_package(false, false).bytes());
	ok &= write(root / "fuzz_3mf", "seed_deflated.3mf", zipfix::sample_package(true, true).bytes());
	ok &= write(root / "fuzz_3mf", "seed_zip64.3mf", zip64.bytes());
	const std::string part = zipfix::sample_package(false, false).entries[2].data;
	ok &= write(root / "fuzz_3mf", "seed_model.xml", bytes_of(part));
	ok &= write(root / "fuzz_detect", "seed_stored.3mf", zipfix::sample_package(false, false).bytes());

	if (!ok) {
		fprintf(stderr, "make_seeds: cannot write below %s\n", argv[1]);
		return 1;
	}
	return 0;
}
