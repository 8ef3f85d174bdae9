// The size a model is fitted to, the box it is fitted by, and the names of
// the files of its parts.
#include "app/model_fit.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "app/triangle_walk.h"

namespace {

struct fit_unit {
	const char *suffix;
	double meters;
};
constexpr fit_unit k_fit_units[] = {{"mm", 0.001}, {"cm", 0.01}, {"m", 1.0}, {"in", 0.0254}};

// Widens a box by the finite corners of the walk's triangles.
struct extent_visitor {
	// Starts inside out, so the first finite corner replaces both bounds on every axis; the box
	// means nothing until `any` is set.
	stl_extent box = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
	bool any = false;

	void mesh(const orvo_node *) {}
	void degenerate_face() {}
	bool triangle(const placed_corner &a, const placed_corner &b, const placed_corner &c)
	{
		// One corner that is not finite drops the whole triangle, so its finite corners do not
		// widen the box either.
		if (!(a.finite & b.finite & c.finite)) return true;
		any = true;
		for (const placed_corner *p : {&a, &b, &c}) {
			for (int k = 0; k < 3; k++) {
				box.min[k] = p->file[k] < box.min[k] ? p->file[k] : box.min[k];
				box.max[k] = p->file[k] > box.max[k] ? p->file[k] : box.max[k];
			}
		}
		return true;
	}
	bool face_done(size_t) { return true; }
};

bool is_reserved_device(const char *name, size_t length)
{
	// Reserved with any extension too: "con.stl" names the console.
	size_t stem = 0;
	while (stem < length && name[stem] != '.') stem++;
	// Zero-filled and longer than the longest stem let through (4), so `strcmp` finds a terminator
	// although `name` is read by length alone.
	char upper[8] = {};
	if (stem < 3 || stem > 4) return false;
	for (size_t i = 0; i < stem; i++) upper[i] = (char)toupper((unsigned char)name[i]);
	static constexpr const char *k_devices[] = {"CON", "PRN", "AUX", "NUL"};
	for (const char *d : k_devices) {
		if (strcmp(upper, d) == 0) return true;
	}
	return stem == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) && upper[3] >= '1' && upper[3] <= '9';
}

} // namespace

const char *parse_fit(const char *text, fit_size *fit)
{
	// `strtod` would skip leading blanks and accept " 5mm", so they are refused before it runs.
	if (isspace((unsigned char)text[0])) return "not a size (use e.g. 120mm or 4in)";
	char *end = nullptr;
	double value = strtod(text, &end);
	if (!end || end == text) return "not a size (use e.g. 120mm or 4in)";
	// `strtod` also reads "inf" and "nan", and turns "1e999" into infinity.
	if (!isfinite(value) || !(value > 0.0)) return "the size must be a finite number above zero";
	double meters = 0.0;
	if (*end != '\0') {
		for (const fit_unit &u : k_fit_units) {
			// The whole rest must match, so "m" cannot claim "120mm", and "120 mm" is refused for
			// its blank.
			if (strcmp(end, u.suffix) == 0) meters = u.meters;
		}
		if (meters == 0.0) return "unknown unit (use mm, cm, m or in, or none for the output's unit)";
	}
	*fit = fit_size{value, meters};
	return nullptr;
}

bool placed_extent(const orvo_scene *scene, double scale, stl_extent *box)
{
	extent_visitor visitor;
	triangle_walk walk(scale);
	if (walk.run(scene, visitor) != walk_result::done || !visitor.any) return false;
	*box = visitor.box;
	return true;
}

double fit_factor(const stl_extent &box, double size)
{
	double largest = 0.0;
	for (int a = 0; a < 3; a++) {
		// Widened before subtracting, so the difference of two large floats cannot overflow. Sides
		// of 30, 120 and 45 with a `size` of 60 give a factor of 0.5.
		double side = (double)box.max[a] - box.min[a];
		largest = side > largest ? side : largest;
	}
	return largest > 0.0 ? size / largest : 0.0;
}

void safe_part_name(char *out, const char *name, size_t length)
{
	constexpr size_t k_most = 64;
	size_t n = 0;
	bool gap = false;
	for (size_t i = 0; i < length && n < k_most; i++) {
		unsigned char c = (unsigned char)name[i];
		bool keep = isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80;
		if (!keep) {
			// The "_" waits for the next kept byte, so runs at either end leave nothing: " a  b "
			// becomes "a_b".
			gap = n > 0;
			continue;
		}
		if (gap && n < k_most) out[n++] = '_';
		gap = false;
		// The "_" may just have taken the last of the 64 places, so the room is tested again.
		if (n < k_most) out[n++] = (char)c;
	}
	// A cut in the middle of a UTF-8 sequence would leave a broken name.
	if (n == k_most) {
		size_t end = n;
		while (end > 0 && ((unsigned char)out[end - 1] & 0xC0) == 0x80) end--;
		if (end > 0 && (unsigned char)out[end - 1] >= 0xC0) n = end - 1;
	}
	size_t start = 0;
	while (start < n && out[start] == '.') start++;
	while (n > start && out[n - 1] == '.') n--;
	memmove(out, out + start, n - start);
	n -= start;
	if (n == 0) {
		// Five bytes, to include the terminator.
		memcpy(out, "part", 5);
		return;
	}
	out[n] = '\0';
	// Windows takes the stem alone: "lpt1.x" is the printer too.
	if (is_reserved_device(out, n)) {
		size_t stem = 0;
		while (stem < n && out[stem] != '.') stem++;
		// Moves the terminator along too: "lpt1.x" has a stem of 4, so three bytes shift and the
		// name becomes "lpt1_.x".
		memmove(out + stem + 1, out + stem, n - stem + 1);
		out[stem] = '_';
	}
}
