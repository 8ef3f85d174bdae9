// Writes large text models for the end-to-end comparison: an ASCII FBX
// file with normals and UVs, or an OBJ file of quads written `v/vt/vn`.
// Both hold grid meshes on a wavy surface with six decimals per number, as
// exporters write them.
//
// Usage: make_large_text_models fbx|obj OUT [--grid N] [--meshes K]
//   default: 8 meshes of 260 x 260 quads (1.08 million triangles)
// Prints the number of triangles the file holds.

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Both output formats are streamed straight to the file from one analytic surface, so no mesh is
// ever held in memory. The entry point reads the format, path and sizes, then hands the stream to
// one of two writers. Each writer walks the same grid points row by row and asks the surface
// function for positions and normals. The FBX writer passes its arrays through a small list helper
// that places commas and line breaks, and it must state each array's length before writing the
// values.
struct grid {
	uint32_t quads; // along each side
	uint32_t meshes;
};

// Height and surface normal of the wavy surface at a grid point of mesh m.
void surface(uint32_t x, uint32_t y, uint32_t m, double p[3], double n[3])
{
	// Grid points lie 0.01 apart, so a mesh of 260 quads spans 2.6 units and the step of 3.0
	// between meshes leaves a gap of 0.4. Above 300 quads neighbouring meshes overlap in x.
	double fx = x * 0.01, fy = y * 0.01;
	double phase = m * 0.7;
	p[0] = fx + m * 3.0;
	p[1] = fy;
	p[2] = 0.25 * sin(fx * 5.0 + phase) * cos(fy * 3.0);
	// These are the partial derivatives of the height along x and y. The normal is (-dx, -dy, 1)
	// scaled to unit length; the 1.0 under the root keeps the length from ever being zero.
	double dx = 0.25 * 5.0 * cos(fx * 5.0 + phase) * cos(fy * 3.0);
	double dy = -0.25 * 3.0 * sin(fx * 5.0 + phase) * sin(fy * 3.0);
	double len = sqrt(dx * dx + dy * dy + 1.0);
	n[0] = -dx / len;
	n[1] = -dy / len;
	n[2] = 1.0 / len;
}

// Comma-separated numbers wrapped now and then, as exporters wrap the
// lines of their arrays.
struct list_writer {
	FILE *out;
	// Characters written since the last line break, summed from fprintf's return values. The text
	// before the first number is not counted.
	size_t column = 0;
	// Suppresses the comma before the first number, so each array needs a new writer.
	bool first = true;
	void real(double v)
	{
		if (!first) column += (size_t)fprintf(out, ",");
		first = false;
		// The comma is already out at this point, so a break falls between two numbers and never
		// inside one.
		if (column > 1000) {
			fputs("\n", out);
			column = 0;
		}
		column += (size_t)fprintf(out, "%.6f", v);
	}
	void integer(int64_t v)
	{
		if (!first) column += (size_t)fprintf(out, ",");
		first = false;
		if (column > 1000) {
			fputs("\n", out);
			column = 0;
		}
		column += (size_t)fprintf(out, "%lld", (long long)v);
	}
};

void write_fbx(FILE *out, const grid &g)
{
	const uint32_t side = g.quads + 1;
	const uint64_t quads = (uint64_t)g.quads * g.quads;
	fputs("; FBX 7.4.0 project file\n; ----------------------------------------------------\n\n"
	      "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n"
	      "\tCreator: \"FBX SDK/FBX Plugins version 2020.3\"\n}\n"
	      "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
	      "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",2\n"
	      "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n\t}\n}\n"
	      "Objects:  {\n",
	      out);
	for (uint32_t m = 0; m < g.meshes; m++) {
		fprintf(out, "\tGeometry: %u, \"Geometry::Grid%u\", \"Mesh\" {\n", 1000 + m, m);
		// The cast applies to the first factor, so the product is computed in 64 bits. For 260
		// quads, side is 261 and the count is 261 * 261 * 3 = 204363, which must match the loops
		// below.
		fprintf(out, "\t\tVertices: *%llu {\n\t\t\ta: ", (unsigned long long)side * side * 3);
		list_writer v{out};
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) {
				double p[3], n[3];
				surface(x, y, m, p, n);
				v.real(p[0]);
				v.real(p[1]);
				v.real(p[2]);
			}
		}
		fprintf(out, "\n\t\t} \n\t\tPolygonVertexIndex: *%llu {\n\t\t\ta: ", (unsigned long long)quads * 4);
		list_writer pi{out};
		for (uint32_t y = 0; y < g.quads; y++) {
			for (uint32_t x = 0; x < g.quads; x++) {
				int64_t i = (int64_t)y * side + x;
				pi.integer(i);
				pi.integer(i + 1);
				pi.integer(i + side + 1);
				// FBX marks the last corner of a polygon by storing its index as -index - 1. With
				// 260 quads the first face is written 0, 1, 262, -262, where -262 stands for
				// vertex 261.
				pi.integer(-(i + side) - 1);
			}
		}
		fputs("\n\t\t} \n\t\tGeometryVersion: 124\n", out);
		fputs("\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 102\n\t\t\tName: \"\"\n"
		      "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"Direct\"\n",
		      out);
		fprintf(out, "\t\t\tNormals: *%llu {\n\t\t\t\ta: ", (unsigned long long)quads * 12);
		list_writer nw{out};
		for (uint32_t y = 0; y < g.quads; y++) {
			for (uint32_t x = 0; x < g.quads; x++) {
				// Normals are stored per polygon corner, so this order must match the index list
				// above. Grid points shared by several quads are evaluated and written again for
				// each of them.
				const uint32_t corners[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
				for (const auto &c : corners) {
					double p[3], n[3];
					surface(c[0], c[1], m, p, n);
					nw.real(n[0]);
					nw.real(n[1]);
					nw.real(n[2]);
				}
			}
		}
		fputs("\n\t\t\t} \n\t\t}\n", out);
		fputs("\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"map1\"\n"
		      "\t\t\tMappingInformationType: \"ByVertice\"\n\t\t\tReferenceInformationType: \"Direct\"\n",
		      out);
		fprintf(out, "\t\t\tUV: *%llu {\n\t\t\t\ta: ", (unsigned long long)side * side * 2);
		list_writer uw{out};
		// One pair per vertex, in the order of the Vertices array, since the mapping is by vertex
		// without an index list.
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) {
				uw.real((double)x / g.quads);
				uw.real((double)y / g.quads);
			}
		}
		fputs("\n\t\t\t} \n\t\t}\n", out);
		fputs("\t\tLayer: 0 {\n\t\t\tVersion: 100\n"
		      "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n"
		      "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n"
		      "\t\t}\n\t}\n",
		      out);
		fprintf(out, "\tModel: %u, \"Model::Part%u\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n", 2000000 + m, m);
	}
	fputs("}\nConnections:  {\n", out);
	for (uint32_t m = 0; m < g.meshes; m++) {
		// The first link attaches the geometry to its model, the second attaches the model to the
		// scene root, whose id is 0. The ids must equal those written in Objects.
		fprintf(out, "\tC: \"OO\",%u,%u\n\tC: \"OO\",%u,0\n", 1000 + m, 2000000 + m, 2000000 + m);
	}
	fputs("}\n", out);
}

void write_obj(FILE *out, const grid &g)
{
	const uint32_t side = g.quads + 1;
	uint64_t base = 1; // OBJ indices start at 1 and run on across objects
	for (uint32_t m = 0; m < g.meshes; m++) {
		fprintf(out, "o Grid%u\n", m);
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) {
				double p[3], n[3];
				surface(x, y, m, p, n);
				fprintf(out, "v %.6f %.6f %.6f\n", p[0], p[1], p[2]);
			}
		}
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) fprintf(out, "vt %.6f %.6f\n", (double)x / g.quads, (double)y / g.quads);
		}
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) {
				double p[3], n[3];
				surface(x, y, m, p, n);
				fprintf(out, "vn %.6f %.6f %.6f\n", n[0], n[1], n[2]);
			}
		}
		for (uint32_t y = 0; y < g.quads; y++) {
			for (uint32_t x = 0; x < g.quads; x++) {
				unsigned long long i = base + (uint64_t)y * side + x;
				// One index serves position, texture coordinate and normal, because all three
				// lists hold one entry per grid point in the same order. With 260 quads the second
				// mesh starts at 1 + 261 * 261 = 68122.
				unsigned long long c[4] = {i, i + 1, i + side + 1, i + side};
				fprintf(out, "f %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu\n", c[0], c[0], c[0], c[1],
				        c[1], c[1], c[2], c[2], c[2], c[3], c[3], c[3]);
			}
		}
		base += (uint64_t)side * side;
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || (strcmp(argv[1], "fbx") != 0 && strcmp(argv[1], "obj") != 0)) {
		fprintf(stderr, "usage: make_large_text_models fbx|obj OUT [--grid N] [--meshes K]\n");
		return 2;
	}
	grid g = {260, 8};
	for (int i = 3; i + 1 < argc; i += 2) {
		if (strcmp(argv[i], "--grid") == 0) g.quads = (uint32_t)strtoul(argv[i + 1], nullptr, 10);
		else if (strcmp(argv[i], "--meshes") == 0) g.meshes = (uint32_t)strtoul(argv[i + 1], nullptr, 10);
		else {
			fprintf(stderr, "make_large_text_models: unknown argument %s\n", argv[i]);
			return 2;
		}
	}
	// strtoul gives 0 for text without a number, so such values are refused here too. The writers
	// divide by the quad count and rely on it being nonzero.
	if (g.quads == 0 || g.meshes == 0) {
		fprintf(stderr, "make_large_text_models: sizes must be positive\n");
		return 2;
	}
	FILE *out = fopen(argv[2], "wb");
	if (!out) {
		fprintf(stderr, "make_large_text_models: cannot write %s\n", argv[2]);
		return 1;
	}
	// The stream uses this buffer until fclose, and setvbuf has to come before the first write.
	static char buffer[1 << 20];
	setvbuf(out, buffer, _IOFBF, sizeof(buffer));
	if (strcmp(argv[1], "fbx") == 0) write_fbx(out, g);
	else write_obj(out, g);
	// Closing flushes what is still buffered, so the count is printed only after that has
	// succeeded.
	if (fclose(out) != 0) {
		fprintf(stderr, "make_large_text_models: cannot write %s\n", argv[2]);
		return 1;
	}
	printf("%llu\n", (unsigned long long)g.quads * g.quads * 2 * g.meshes);
	return 0;
}
