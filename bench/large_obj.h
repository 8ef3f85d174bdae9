// The large OBJ file of the benchmarks: one object per mesh, each a grid
// of quads over a gently curved surface, with a texture coordinate and a
// normal per vertex and every corner written `v/vt/vn`. Coordinates carry
// six decimals, as most exporters write them.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace large_obj {

struct options {
	uint32_t grid = 260; // quads along each side of a mesh
	uint32_t meshes = 8;
};

inline uint64_t triangle_count(const options &o) { return (uint64_t)o.meshes * o.grid * o.grid * 2; }

// Appends printf output to `out`.
template <typename... Args> void appendf(std::string *out, const char *fmt, Args... args)
{
	char line[256];
	int n = snprintf(line, sizeof(line), fmt, args...);
	if (n > 0) out->append(line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
}

// Appends mesh `m` of the file; `sink(text)` is called now and then with
// the text so far, which it takes over (and clears).
template <typename Sink> void write_mesh(std::string *out, const options &o, uint32_t m, Sink sink)
{
	const uint32_t grid = o.grid, side = grid + 1;
	const uint64_t first_vertex = (uint64_t)m * side * side;
	const double offset = 1.25 * grid * m;
	appendf(out, "o grid_%u\n", m);
	for (uint32_t y = 0; y < side; y++) {
		for (uint32_t x = 0; x < side; x++) {
			double px = offset + x * 1.0137, py = y * 0.9871;
			appendf(out, "v %.6f %.6f %.6f\n", px, py, 0.75 * sin(px * 0.173) * cos(py * 0.121));
		}
		sink(out);
	}
	for (uint32_t y = 0; y < side; y++) {
		for (uint32_t x = 0; x < side; x++) appendf(out, "vt %.6f %.6f\n", (double)x / grid, (double)y / grid);
		sink(out);
	}
	for (uint32_t y = 0; y < side; y++) {
		for (uint32_t x = 0; x < side; x++) {
			double px = offset + x * 1.0137, py = y * 0.9871;
			// The gradient of the height field gives the surface normal.
			double dx = 0.75 * 0.173 * cos(px * 0.173) * cos(py * 0.121);
			double dy = -0.75 * 0.121 * sin(px * 0.173) * sin(py * 0.121);
			double len = sqrt(dx * dx + dy * dy + 1.0);
			appendf(out, "vn %.6f %.6f %.6f\n", -dx / len, -dy / len, 1.0 / len);
		}
		sink(out);
	}
	for (uint32_t y = 0; y < grid; y++) {
		for (uint32_t x = 0; x < grid; x++) {
			unsigned long long a = first_vertex + (uint64_t)y * side + x + 1;
			unsigned long long b = a + 1, c = a + side + 1, d = a + side;
			appendf(out, "f %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu\n", a, a, a, b, b, b, c, c, c, d,
			        d, d);
		}
		sink(out);
	}
}

// Writes the whole file through `sink`.
template <typename Sink> void write_file(const options &o, Sink sink)
{
	std::string text;
	appendf(&text, "# grid of quads, %u meshes of %u x %u\n", o.meshes, o.grid, o.grid);
	for (uint32_t m = 0; m < o.meshes; m++) write_mesh(&text, o, m, sink);
	sink(&text);
}

} // namespace large_obj
