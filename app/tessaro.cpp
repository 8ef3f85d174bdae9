// tessaro: converts FBX and OBJ models into binary STL files.
//
// Started without file names it converts every .fbx and .obj file of the
// current folder (the double-click case); started with names (typed, or
// files dropped onto the program) it converts those; given a model and a
// name ending in ".stl" it writes that one file. Every path ends by waiting
// for Enter so that a console window opened by the system stays readable.
//
// The STL output is streamed through a fixed buffer, so memory use does not
// grow with the number of triangles written.
#include "app/tessaro.h"

#include <bit>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/platform.h"
#include "app/worker_pool.h"
#include "orvo/orvo.h"

double g_scale = 1.0;
int g_keep_axes = 0;

namespace {

constexpr const char *k_banner = "tessaro 1.0  -  tessaro.example";
constexpr const char *k_stl_header_text = "tessaro - tessaro.example";
constexpr const char *k_closing_hint =
	"Tip: drop the .stl file into https://tessaro.example/split to separate the model into parts.";

constexpr size_t k_scratch_start_triangles = 64;
// Progress is shown every 2^20 faces of a mesh: often enough to show life
// on huge models, rare enough to cost nothing.
constexpr uint64_t k_progress_faces = (uint64_t)1 << 20;

void put_u16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)(v >> 8);
}

void put_u32(unsigned char *p, uint32_t v)
{
	// STL is little-endian: on such a host one plain store does it, which
	// the compiler does not find by itself from the byte stores below.
	if constexpr (std::endian::native == std::endian::little) {
		memcpy(p, &v, sizeof(v));
		return;
	}
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)((v >> 8) & 0xFF);
	p[2] = (unsigned char)((v >> 16) & 0xFF);
	p[3] = (unsigned char)(v >> 24);
}

// Rounds to the nearest float32 as IEEE arithmetic does. Values beyond the
// float range are handled here because converting them with a plain cast is
// undefined in C++: below the midpoint between FLT_MAX and 2^128 they round
// down to FLT_MAX, from it on they become infinity.
float to_float(double v)
{
	double a = fabs(v);
	if (a > (double)FLT_MAX) {
		constexpr double k_overflow_midpoint = 0x1.ffffffp127;
		float limit = a < k_overflow_midpoint ? FLT_MAX : INFINITY;
		return v < 0.0 ? -limit : limit;
	}
	return (float)v; // also carries NaN through
}

void put_f32(unsigned char *p, double v)
{
	float f = to_float(v);
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	put_u32(p, bits);
}

orvo_vec3 facet_normal(const orvo_vec3 &p0, const orvo_vec3 &p1, const orvo_vec3 &p2)
{
	orvo_vec3 e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
	orvo_vec3 e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	orvo_vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
	double length = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
	// Written as "not above zero" so that a NaN length (a corner at NaN or
	// infinity) also gets the fixed up vector.
	if (!(length > 0.0)) return orvo_vec3{0.0, 0.0, 1.0};
	return orvo_vec3{n.x / length, n.y / length, n.z / length};
}

void fill_record(unsigned char *record, const orvo_vec3 &normal, const orvo_vec3 corners[3])
{
	put_f32(record + 0, normal.x);
	put_f32(record + 4, normal.y);
	put_f32(record + 8, normal.z);
	for (int c = 0; c < 3; c++) {
		put_f32(record + 12 + 12 * c, corners[c].x);
		put_f32(record + 16 + 12 * c, corners[c].y);
		put_f32(record + 20 + 12 * c, corners[c].z);
	}
	put_u16(record + 48, 0);
}

// The triangulator only hands out indices into the mesh's own index space;
// anything else means the scene is corrupt, and reading on would read
// outside the mesh. Stays active in release builds for that reason.
void check_corner_index(uint32_t index, size_t count)
{
	if (index < count) return;
	fprintf(stderr, "tessaro: internal error: corner index %u outside the %zu indices of its mesh\n", index, count);
	abort();
}

bool ends_with_stl(const char *name, size_t length)
{
	return length >= 4 && same_file_name(name + length - 4, ".stl");
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

} // namespace

bool same_file_name(const char *a, const char *b)
{
	for (;; a++, b++) {
		if (ascii_lower(*a) != ascii_lower(*b)) return false;
		if (*a == '\0') return true;
	}
}

bool is_model_name(const char *name)
{
	const char *dot = strrchr(name, '.');
	if (!dot) return false;
	// At most 7 characters are looked at: enough to tell "fbx" from any
	// longer extension.
	char extension[8] = {};
	for (size_t i = 0; i < 7 && dot[1 + i] != '\0'; i++) extension[i] = ascii_lower(dot[1 + i]);
	return strcmp(extension, "fbx") == 0 || strcmp(extension, "obj") == 0;
}

bool is_stl_name(const char *name)
{
	size_t length = strlen(name);
	return length > 4 && ends_with_stl(name, length);
}

output_name_result derive_output_name(char *output, size_t output_size, const char *input_name)
{
	size_t length = strlen(input_name);
	if (output_size == 0) return OUTPUT_NAME_TOO_LONG;
	output[0] = '\0';
	// A name cut to fit the buffer would name some other file, possibly an
	// existing one or the input itself: refuse it instead.
	if (length >= output_size) return OUTPUT_NAME_TOO_LONG;
	memcpy(output, input_name, length + 1);

	char *dot = strrchr(output, '.');
	if (dot) {
		const char *slash = strrchr(output, '/');
		const char *backslash = strrchr(output, '\\');
		const char *separator = slash > backslash ? slash : backslash;
		// A dot in a folder name ("old.files/model") is not an extension.
		if (!separator || dot > separator) *dot = '\0';
	}

	size_t base = strlen(output);
	if (output_size - base < sizeof(".stl")) return OUTPUT_NAME_TOO_LONG;
	memcpy(output + base, ".stl", sizeof(".stl"));

	// Only an input that already ends in ".stl" can come back as itself;
	// compared without case because Windows file names ignore it.
	if (same_file_name(output, input_name)) return OUTPUT_NAME_SAME_AS_INPUT;
	return OUTPUT_NAME_OK;
}

void format_size(char *text, uint64_t bytes)
{
	static constexpr const char *k_units[] = {"B", "KB", "MB", "GB"};
	double value = (double)bytes;
	int unit = 0;
	while (value >= 1024.0 && unit < 3) {
		value *= 1.0 / 1024.0;
		unit++;
	}
	snprintf(text, 32, "%.1f %s", value, k_units[unit]);
}

uint32_t stl_count_field(uint64_t triangles)
{
	return triangles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)triangles;
}

void report_units(const orvo_scene *scene)
{
	double u = scene->file_settings.meters_per_unit;
	if (!(u > 0.0)) return;
	struct known_unit {
		double meters;
		const char *name;
	};
	static constexpr known_unit k_units[] = {
		{0.001, " (mm)"},
		{0.01, " (cm)"},
		{1.0, " (m)"},
		{0.0254, " (inch)"},
	};
	const char *name = "";
	for (const known_unit &known : k_units) {
		if (fabs(u - known.meters) < 1e-6) {
			name = known.name;
			break;
		}
	}
	const char *hint = g_scale == 1.0 ? "   (use --scale to rescale)" : "";
	printf("  file units: 1 unit = %g m%s%s\n", u, name, hint);
}

orvo_vec3 to_output_space(const orvo_matrix &to_world, orvo_vec3 p)
{
	p = orvo_transform_position(&to_world, p);
	if (g_scale != 1.0) {
		p.x *= g_scale;
		p.y *= g_scale;
		p.z *= g_scale;
	}
	return p;
}

// Recently placed positions of the current mesh and node. Most position
// values are shared by several corners (six triangle corners each in a grid
// of quads) that come close to one another in face order, so a small table
// saves most of the transforms without holding a copy of the whole mesh.
// Slot i holds only keys whose low bits are i; an empty slot holds a key
// that belongs elsewhere and so never matches.
constexpr uint32_t k_position_slots = 4096;

struct position_cache {
	uint32_t key[k_position_slots];
	orvo_vec3 value[k_position_slots];
};

void clear_position_cache(position_cache *cache)
{
	for (uint32_t i = 0; i < k_position_slots; i++) cache->key[i] = i ^ 1u;
}

orvo_vec3 placed_position(position_cache *cache, const orvo_vertex_vec3 &positions, const orvo_matrix &to_world,
                          uint32_t key)
{
	uint32_t slot = key & (k_position_slots - 1);
	if (cache->key[slot] == key) return cache->value[slot];
	// Read as signed: 0xFFFFFFFF selects the zero value in front of
	// `values`.
	orvo_vec3 p = to_output_space(to_world, positions.values.data[(int32_t)key]);
	cache->key[slot] = key;
	cache->value[slot] = p;
	return p;
}

bool write_stl(const orvo_scene *scene, const char *output_name, stl_counts *counts)
{
	*counts = stl_counts{};

	FILE *out = platform_open_file(output_name, "wb");
	if (!out) {
		fprintf(stderr, "  ! cannot write %s\n", output_name);
		return false;
	}
	unsigned char *buffer = (unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE);
	if (!buffer) {
		fclose(out);
		fprintf(stderr, "  ! cannot write %s\n", output_name);
		return false;
	}

	// The count is written as 0 first and patched once the walk is over:
	// the total is not known before.
	unsigned char header[STL_HEADER_SIZE] = {};
	memcpy(header, k_stl_header_text, strlen(k_stl_header_text));
	if (fwrite(header, 1, sizeof(header), out) != sizeof(header)) {
		fprintf(stderr, "  ! cannot write %s\n", output_name);
		fclose(out);
		free(buffer);
		return false;
	}

	// Triangle indices of one face; reused for every face and only grown.
	size_t scratch_triangles = k_scratch_start_triangles;
	uint32_t *scratch = (uint32_t *)malloc(scratch_triangles * 3 * sizeof(uint32_t));
	if (!scratch) {
		fprintf(stderr, "  ! out of memory\n");
		fclose(out);
		free(buffer);
		return false;
	}

	position_cache *cache = (position_cache *)malloc(sizeof(position_cache));
	if (!cache) {
		fprintf(stderr, "  ! out of memory\n");
		fclose(out);
		free(scratch);
		free(buffer);
		return false;
	}

	size_t buffered = 0; // records waiting in `buffer`
	bool walk_ok = true;
	for (size_t node_index = 0; walk_ok && node_index < scene->nodes.count; node_index++) {
		const orvo_node *node = scene->nodes.data[node_index];
		if (!node->mesh || node->is_scene_root) continue;
		const orvo_mesh *mesh = node->mesh;
		counts->meshes++;

		const orvo_matrix to_world = node->mesh_to_world;
		// A mirroring placement (negative determinant, e.g. a scale of
		// (-1, 1, 1)) reverses the turning sense of every face, and so does
		// a negative output scale. Swapping two corners restores it, so that
		// the facets of a closed part keep facing outward.
		bool mirrored = orvo_matrix_determinant(&to_world) < 0.0;
		if (g_scale < 0.0) mirrored = !mirrored;
		const orvo_vertex_vec3 &positions = mesh->vertex_position;
		clear_position_cache(cache);

		for (size_t f = 0; f < mesh->faces.count; f++) {
			const orvo_face face = mesh->faces.data[f];
			if (face.num_indices < 3) {
				counts->degenerate_faces++;
				continue;
			}
			if (scratch_triangles < (size_t)face.num_indices - 2) {
				size_t grown = face.num_indices;
				uint32_t *larger = (uint32_t *)realloc(scratch, grown * 3 * sizeof(uint32_t));
				if (!larger) {
					fprintf(stderr, "  ! out of memory\n");
					free(cache);
					free(scratch);
					fclose(out);
					free(buffer);
					return false;
				}
				scratch = larger;
				scratch_triangles = grown;
			}

			uint32_t num_triangles;
			if (face.num_indices == 3) {
				// A triangle stays as it is; no need to ask the triangulator.
				scratch[0] = face.first_index;
				scratch[1] = face.first_index + 1;
				scratch[2] = face.first_index + 2;
				num_triangles = 1;
			} else {
				num_triangles = orvo_triangulate_face(scratch, scratch_triangles * 3, mesh, face);
			}
			for (uint32_t t = 0; t < num_triangles; t++) {
				orvo_vec3 corners[3];
				for (int c = 0; c < 3; c++) {
					uint32_t index = scratch[t * 3 + c];
					check_corner_index(index, positions.indices.count);
					corners[c] = placed_position(cache, positions, to_world, positions.indices.data[index]);
				}
				if (mirrored) {
					orvo_vec3 swap = corners[1];
					corners[1] = corners[2];
					corners[2] = swap;
				}
				orvo_vec3 normal = facet_normal(corners[0], corners[1], corners[2]);

				if (buffered == STL_BUFFER_RECORDS) {
					if (fwrite(buffer, STL_RECORD_SIZE, STL_BUFFER_RECORDS, out) != STL_BUFFER_RECORDS) {
						fprintf(stderr, "  ! write failed (disk full?)\n");
						walk_ok = false;
						break;
					}
					counts->buffer_writes++;
					buffered = 0;
				}
				fill_record(buffer + buffered * STL_RECORD_SIZE, normal, corners);
				buffered++;
				counts->triangles++;
			}
			if (!walk_ok) break;

			if (f != 0 && f % k_progress_faces == 0) {
				printf("    %llu triangles written...\n", (unsigned long long)counts->triangles);
				fflush(stdout);
			}
		}
	}
	free(scratch);
	free(cache);

	if (!walk_ok) {
		fclose(out);
		free(buffer);
		return false;
	}

	bool ok = true;
	if (buffered > 0) {
		ok = fwrite(buffer, STL_RECORD_SIZE, buffered, out) == buffered;
		if (ok) counts->buffer_writes++;
	}
	if (ok) ok = fseek(out, 80, SEEK_SET) == 0;
	if (ok) {
		if (counts->triangles > 0xFFFFFFFFull) {
			fprintf(stderr, "  ! %llu triangles exceeds the STL format limit (4.29 billion)\n",
			        (unsigned long long)counts->triangles);
		}
		unsigned char count_field[4];
		put_u32(count_field, stl_count_field(counts->triangles));
		ok = fwrite(count_field, 1, sizeof(count_field), out) == sizeof(count_field);
	}
	// The file is buffered: a full disk may only show when the last bytes
	// are flushed by the close.
	if (fclose(out) != 0) ok = false;
	free(buffer);
	if (!ok) {
		fprintf(stderr, "  ! write failed (disk full?)\n");
		return false;
	}
	return true;
}

int report_stl(const char *output_name, const stl_counts *counts)
{
	if (counts->triangles == 0) {
		fprintf(stderr, "  ! no triangles found (file has no mesh geometry)\n");
		return 0;
	}
	uint64_t size = 0;
	FILE *written = platform_open_file(output_name, "rb");
	if (written) {
		if (!platform_file_size(written, &size)) size = 0;
		fclose(written);
	}
	char size_text[32];
	format_size(size_text, size);
	printf("  OK  %s  (%llu triangles from %llu mesh%s, %s)\n", output_name, (unsigned long long)counts->triangles,
	       (unsigned long long)counts->meshes, counts->meshes == 1 ? "" : "es", size_text);
	if (counts->degenerate_faces > 0) {
		printf("      (%llu degenerate face%s skipped)\n", (unsigned long long)counts->degenerate_faces,
		       counts->degenerate_faces == 1 ? "" : "s");
	}
	return 1;
}

int convert_scene(const orvo_scene *scene, const char *output_name)
{
	stl_counts counts;
	if (!write_stl(scene, output_name, &counts)) return 0;
	return report_stl(output_name, &counts);
}

int convert(const char *input_name, const char *output_name)
{
	FILE *input = platform_open_file(input_name, "rb");
	if (!input) {
		fprintf(stderr, "  ! cannot open %s\n", input_name);
		return 0;
	}
	uint64_t input_size = 0;
	if (!platform_file_size(input, &input_size)) input_size = 0;
	fclose(input);

	char size_text[32];
	format_size(size_text, input_size);
	printf("  reading %s ...\n", size_text);
	fflush(stdout);

	// Zero selects every default; coordinates stay in the file's unit.
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	// The STL facet normal is taken from the corners: normals computed by
	// the library would never be read.
	options.compute_missing_normals = false;
	if (!g_keep_axes) options.output_axes = orvo_axes_right_handed_z_up;
	// Big inputs decode their arrays on the other cores too.
	worker_pool pool;
	if (input_size >= TESSARO_POOL_MIN_INPUT_BYTES) {
		worker_pool_lend(&pool, worker_pool_default_threads(), &options.worker_pool);
	}

	orvo_error error;
	memset(&error, 0, sizeof(error));
	orvo_scene *scene = orvo_load_file(input_name, &options, &error);
	if (!scene) {
		char error_text[1024];
		orvo_format_error(error_text, sizeof(error_text), &error);
		fprintf(stderr, "  ! failed to parse:\n%s\n", error_text);
		return 0;
	}

	report_units(scene);
	if (g_scale != 1.0) printf("  scaling output by %g\n", g_scale);
	fflush(stdout);

	stl_counts counts;
	bool written = write_stl(scene, output_name, &counts);
	// Released before the report: the report only needs the counts.
	orvo_free_scene(scene);
	if (!written) return 0;
	return report_stl(output_name, &counts);
}

void pause_if_windows()
{
	puts("\nPress Enter to close.");
	fflush(stdout);
	getchar();
}

#ifndef TESSARO_NO_MAIN

namespace {

// Names found by the folder scan; each is a heap copy owned by the list.
struct name_list {
	char **names;
	size_t count;
	size_t capacity;
};

char *copy_name(const char *name)
{
	size_t size = strlen(name) + 1;
	char *copy = (char *)malloc(size);
	if (copy) memcpy(copy, name, size);
	return copy;
}

void free_name_list(name_list *list)
{
	for (size_t i = 0; i < list->count; i++) free(list->names[i]);
	free(list->names);
	*list = name_list{};
}

// Collects the .fbx and .obj files of the current folder, in listing order.
// False when nothing could be listed at all; when the list cannot grow, the
// names kept so far stand.
bool scan_folder(name_list *list)
{
	*list = name_list{};
	list->names = (char **)malloc(32 * sizeof(char *));
	if (!list->names) return false;
	list->capacity = 32;

	platform_folder *folder = platform_open_folder();
	if (!folder) return false;
	platform_entry entry;
	while (platform_next_entry(folder, &entry)) {
		if (entry.is_directory || !is_model_name(entry.name)) continue;
		if (list->count == list->capacity) {
			if (list->capacity > (size_t)-1 / 2 / sizeof(char *)) break;
			char **larger = (char **)realloc(list->names, list->capacity * 2 * sizeof(char *));
			if (!larger) break;
			list->names = larger;
			list->capacity *= 2;
		}
		char *copy = copy_name(entry.name);
		if (!copy) break;
		list->names[list->count++] = copy;
	}
	platform_close_folder(folder);
	return true;
}

void print_usage()
{
	puts("\nUsage:");
	puts("  Double-click       convert every .fbx / .obj in this folder");
	puts("  Drag files onto it convert just those files");
	puts("  tessaro a.fbx b.fbx");
	puts("  tessaro a.fbx out.stl\n");
	puts("Options:");
	puts("  --scale N     multiply all coordinates (e.g. --scale 0.01 for cm to m)");
	puts("  --keep-axes   do not convert to Z-up (keep the file's own axes)");
}

void print_no_models()
{
	puts("\nNo .fbx or .obj files found in this folder.\n");
	puts("Put this program in the same folder as your model and double-click it,");
	puts("or drag model files onto it.");
}

// Prints the name of a file about to be converted. Flushed so that error
// lines on stderr appear after it on a shared console.
void print_input_name(const char *input_name)
{
	printf("\n%s\n", input_name);
	fflush(stdout);
}

void print_refusal(output_name_result result, const char *input_name)
{
	if (result == OUTPUT_NAME_TOO_LONG) {
		fprintf(stderr, "  ! output name too long for %s\n", input_name);
	} else {
		fprintf(stderr, "  ! output name would overwrite the input %s\n", input_name);
	}
}

} // namespace

int main(int argc, char **argv)
{
	platform_startup(&argc, &argv);

	puts(k_banner);
	puts("Converts FBX / OBJ to binary STL. No file-size limit.");

	// Names from the command line are not copied: they live as long as argv.
	static const char *work_list[TESSARO_WORK_LIST_SIZE];
	size_t work_count = 0;
	for (int i = 1; i < argc; i++) {
		const char *arg = argv[i];
		if (strcmp(arg, "--keep-axes") == 0) {
			g_keep_axes = 1;
		} else if (strcmp(arg, "--scale") == 0 && i + 1 < argc) {
			// The next argument is the number, whatever it looks like.
			g_scale = atof(argv[++i]);
		} else if (strncmp(arg, "--scale=", 8) == 0) {
			g_scale = atof(arg + 8);
		} else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
			print_usage();
			pause_if_windows();
			return 0;
		} else if (work_count < TESSARO_WORK_LIST_SIZE) {
			work_list[work_count++] = arg;
		}
	}

	const char *const *names = work_list;
	size_t name_count = work_count;
	name_list scanned = {};
	if (name_count == 0) {
		if (!scan_folder(&scanned) || scanned.count == 0) {
			free_name_list(&scanned);
			print_no_models();
			pause_if_windows();
			return 1;
		}
		printf("\nFound %d model file%s in this folder.\n", (int)scanned.count, scanned.count == 1 ? "" : "s");
		// Every name found is converted, also beyond the size of the
		// command-line work list: the scan list itself serves as the list.
		names = scanned.names;
		name_count = scanned.count;
	}

	size_t files = name_count;
	size_t failed = 0;
	if (name_count == 2 && is_stl_name(names[1])) {
		files = 1;
		// Pair mode: the user named the output. Even so the input is never
		// replaced by its own conversion.
		print_input_name(names[0]);
		if (same_file_name(names[0], names[1])) {
			print_refusal(OUTPUT_NAME_SAME_AS_INPUT, names[0]);
			failed++;
		} else if (!convert(names[0], names[1])) {
			failed++;
		}
	} else {
		static char output_name[TESSARO_OUTPUT_NAME_SIZE];
		for (size_t i = 0; i < name_count; i++) {
			output_name_result result = derive_output_name(output_name, sizeof(output_name), names[i]);
			print_input_name(names[i]);
			if (result != OUTPUT_NAME_OK) {
				print_refusal(result, names[i]);
				failed++;
			} else if (!convert(names[i], output_name)) {
				failed++;
			}
		}
	}

	size_t converted = files - failed;
	printf("\n%d file%s converted, %d failed.\n", (int)converted, converted == 1 ? "" : "s", (int)failed);
	if (failed == 0) puts(k_closing_hint);

	free_name_list(&scanned);
	pause_if_windows();
	return failed > 0 ? 1 : 0;
}

#endif
