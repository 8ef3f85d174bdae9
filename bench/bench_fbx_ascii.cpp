// Loading a large ASCII FBX file whose geometry arrays hold millions of
// numbers, against a plain reader that finds the same arrays and converts
// every number with strtod / strtoll. The loader's number reading should
// stay well ahead of the C library's, even with the rest of its work
// (node records, mesh building) counted on its side.
//
// Usage: bench_fbx_ascii [megabytes of text, default 60] [runs, default 7] [only]
//   only: "orvo" or "strtod" runs that reader alone, each run in a fresh
//   forked copy (for profiling)

#include "bench_timing.h"
#include "orvo/orvo.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Appends printf output to a string.
void appendf(std::string *out, const char *format, double value)
{
	char text[64];
	int n = snprintf(text, sizeof(text), format, value);
	out->append(text, (size_t)n);
}

// One long "a:" line broken after a comma now and then, as exporters wrap
// their array lines.
struct array_writer {
	std::string *out;
	size_t line_start;
	bool first = true;

	array_writer(std::string *o, const char *name, size_t count) : out(o)
	{
		out->append("\t\t").append(name).append(": *").append(std::to_string(count)).append(" {\n\t\t\ta: ");
		line_start = out->size();
	}
	void separator()
	{
		if (first) {
			first = false;
			return;
		}
		out->push_back(',');
		if (out->size() - line_start > 1000) {
			out->push_back('\n');
			line_start = out->size();
		}
	}
	void real(double v)
	{
		separator();
		appendf(out, "%.15g", v);
	}
	void integer(int64_t v)
	{
		separator();
		out->append(std::to_string(v));
	}
	void close() { out->append("\n\t\t} \n"); }
};

struct Fixture {
	std::string text;
	size_t num_reals = 0;
	size_t num_integers = 0;
};

// Grid meshes with positions of full double precision (negative ones
// among them), quad indices with their negative end markers and a normal
// per corner written the short way, until the text reaches `megabytes`.
Fixture make_fixture(size_t megabytes)
{
	Fixture fx;
	std::string &t = fx.text;
	t.reserve(megabytes * 1000000 + 1000000);
	t += "; FBX 7.4.0 project file\n; Created by a benchmark\n"
	     "; ----------------------------------------------------\n\n"
	     "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n"
	     "\tCreator: \"FBX SDK/FBX Plugins version 2020.3\"\n}\n"
	     "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
	     "\t\tP: \"UpAxis\", \"int\", \"Integer\", \"\",1\n"
	     "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n\t}\n}\n"
	     "Objects:  {\n";
	const uint32_t side = 128;
	uint32_t seed = 12345;
	std::string connections;
	for (uint32_t m = 0; t.size() < megabytes * 1000000; m++) {
		char head[160];
		snprintf(head, sizeof(head), "\tGeometry: %u, \"Geometry::Grid%u\", \"Mesh\" {\n", 1000 + m, m);
		t += head;
		array_writer v(&t, "Vertices", (size_t)side * side * 3);
		for (uint32_t y = 0; y < side; y++) {
			for (uint32_t x = 0; x < side; x++) {
				seed = seed * 1664525u + 1013904223u;
				double noise = ((double)(seed >> 8) / 16777216.0 - 0.5) * 1e-3;
				v.real(((double)x - 64.0) * 0.731 + noise);
				v.real(((double)y - 64.0) * -0.577 + noise * 3.0);
				v.real(sin((double)(x * 7 + y * 3 + m)) * 12.5);
				fx.num_reals += 3;
			}
		}
		v.close();
		const uint32_t quads = (side - 1) * (side - 1);
		array_writer p(&t, "PolygonVertexIndex", (size_t)quads * 4);
		for (uint32_t y = 0; y + 1 < side; y++) {
			for (uint32_t x = 0; x + 1 < side; x++) {
				int64_t i = (int64_t)(y * side + x);
				p.integer(i);
				p.integer(i + 1);
				p.integer(i + side + 1);
				p.integer(-(i + side) - 1);
				fx.num_integers += 4;
			}
		}
		p.close();
		t += "\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 102\n\t\t\tName: \"\"\n"
		     "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n"
		     "\t\t\tReferenceInformationType: \"Direct\"\n";
		array_writer n(&t, "Normals", (size_t)quads * 4 * 3);
		for (uint32_t c = 0; c < quads * 4; c++) {
			seed = seed * 1664525u + 1013904223u;
			double a = (double)(seed >> 8) / 16777216.0 * 6.283;
			n.real(cos(a) * 0.6);
			n.real(sin(a) * 0.6);
			n.real(-0.8);
			fx.num_reals += 3;
		}
		n.close();
		t += "\t\t}\n\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n"
		     "\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n\t}\n";
		snprintf(head, sizeof(head), "\tModel: %u, \"Model::Part%u\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n",
		         2000000 + m, m);
		t += head;
		snprintf(head, sizeof(head), "\tC: \"OO\",%u,%u\n\tC: \"OO\",%u,0\n", 1000 + m, 2000000 + m, 2000000 + m);
		connections += head;
	}
	t += "}\nConnections:  {\n" + connections + "}\n";
	return fx;
}

// The plain reader: every line holding "*<count> {" starts an array whose
// numbers follow "a:" up to the closing brace; each number goes through
// strtod (or strtoll when the array's name says indices) into its own
// growing array. Other lines are skipped. The text must end in a NUL.
struct plain_result {
	size_t reals = 0;
	size_t integers = 0;
	double checksum = 0.0;
};

bool is_index_array(const char *name_start, const char *name_end)
{
	size_t length = (size_t)(name_end - name_start);
	static const char k_suffix[] = "Index";
	return length >= 5 && memcmp(name_end - 5, k_suffix, 5) == 0;
}

plain_result read_plain(const std::string &text)
{
	plain_result r;
	const char *p = text.c_str();
	const char *end = p + text.size();
	// Every array is kept until the end, as a loaded scene keeps them.
	std::vector<std::vector<double>> real_arrays;
	std::vector<std::vector<int64_t>> integer_arrays;
	while (p < end) {
		const char *line_end = (const char *)memchr(p, '\n', (size_t)(end - p));
		if (!line_end) line_end = end;
		const char *star = (const char *)memchr(p, '*', (size_t)(line_end - p));
		if (!star) {
			p = line_end + 1;
			continue;
		}
		const char *name_start = p;
		while (*name_start == ' ' || *name_start == '\t') name_start++;
		const char *name_end = (const char *)memchr(name_start, ':', (size_t)(star - name_start));
		bool indices = name_end && is_index_array(name_start, name_end);
		char *after = nullptr;
		long long count = strtoll(star + 1, &after, 10);
		const char *q = strstr(after, "a:");
		if (!q) break;
		q += 2;
		std::vector<double> *reals = nullptr;
		std::vector<int64_t> *integers = nullptr;
		if (indices) {
			integers = &integer_arrays.emplace_back();
			integers->reserve((size_t)count);
		} else {
			reals = &real_arrays.emplace_back();
			reals->reserve((size_t)count);
		}
		for (;;) {
			while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == ',') q++;
			if (*q == '}' || *q == '\0') break;
			char *number_end = nullptr;
			if (indices) {
				integers->push_back(strtoll(q, &number_end, 10));
			} else {
				reals->push_back(strtod(q, &number_end));
			}
			if (number_end == q) {
				fprintf(stderr, "plain reader: not a number\n");
				exit(1);
			}
			q = number_end;
		}
		p = q + 1;
	}
	for (const std::vector<double> &a : real_arrays) {
		r.reals += a.size();
		if (!a.empty()) r.checksum += a.back();
	}
	for (const std::vector<int64_t> &a : integer_arrays) {
		r.integers += a.size();
		if (!a.empty()) r.checksum += (double)a.back();
	}
	return r;
}

Timing time_plain(const Fixture &fx)
{
	Timer timer;
	plain_result r = read_plain(fx.text);
	Timing t = timer.stop();
	if (r.reals != fx.num_reals || r.integers != fx.num_integers) {
		fprintf(stderr, "plain reader read %zu reals and %zu integers, expected %zu and %zu\n", r.reals, r.integers,
		        fx.num_reals, fx.num_integers);
		exit(1);
	}
	return t;
}

Timing time_orvo(const Fixture &fx)
{
	Timer timer;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_memory(fx.text.data(), fx.text.size(), nullptr, &error);
	Timing t = timer.stop();
	if (!scene) {
		char text[512];
		orvo_format_error(text, sizeof(text), &error);
		fprintf(stderr, "load failed: %s", text);
		exit(1);
	}
	size_t corners = 0;
	for (const orvo_mesh *mesh : scene->meshes) corners += mesh->num_indices;
	if (corners != fx.num_integers) {
		fprintf(stderr, "orvo read %zu corners, expected %zu\n", corners, fx.num_integers);
		exit(1);
	}
	orvo_free_scene(scene);
	return t;
}

// Runs one timed reading in a forked copy of this process: each reading
// then starts from the same heap and pays for first touching the memory it
// fills, as a program loading one file does, instead of reusing what an
// earlier run left behind (which favours whoever the allocator keeps
// memory for).
template <typename F> Timing in_child(F reading)
{
	int fds[2];
	if (pipe(fds) != 0) {
		perror("pipe");
		exit(1);
	}
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
		close(fds[0]);
		Timing t = reading();
		_exit(write(fds[1], &t, sizeof(t)) == (ssize_t)sizeof(t) ? 0 : 1);
	}
	close(fds[1]);
	Timing t = {0.0, 0.0};
	ssize_t got = read(fds[0], &t, sizeof(t));
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	if (got != (ssize_t)sizeof(t) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "a timed reading failed\n");
		exit(1);
	}
	return t;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char **argv)
{
	size_t megabytes = argc > 1 ? (size_t)atoi(argv[1]) : 60;
	int runs = argc > 2 ? atoi(argv[2]) : 7;
	if (runs < 1) runs = 1;
	Fixture fx = make_fixture(megabytes);
	double mb = (double)fx.text.size() / 1e6;
	printf("file %.1f MB of ASCII FBX, %zu reals and %zu integers in arrays\n", mb, fx.num_reals, fx.num_integers);

	const char *only = argc > 3 ? argv[3] : "";
	if (strcmp(only, "orvo") == 0 || strcmp(only, "strtod") == 0) {
		for (int r = 0; r < runs; r++) {
			Timing t = in_child([&] { return only[0] == 'o' ? time_orvo(fx) : time_plain(fx); });
			printf("run %d: %s %.3f s (cpu)\n", r + 1, only, t.cpu);
		}
		return 0;
	}

	// Two settings, each reader in turn going first so that load from other
	// work on the machine falls on both:
	// - cold: each reading in a forked copy of this process, paying for the
	//   first touch of every page it fills, as a program loading one file
	//   does;
	// - warm: in this process after an untimed first round, so that the
	//   allocator hands back memory already touched and only the reading
	//   itself is timed.
	struct series {
		std::vector<double> plain_cpu, orvo_cpu, plain_wall, orvo_wall, ratio_cpu;
		void add(Timing plain, Timing orvo)
		{
			plain_cpu.push_back(plain.cpu);
			orvo_cpu.push_back(orvo.cpu);
			plain_wall.push_back(plain.wall);
			orvo_wall.push_back(orvo.wall);
			ratio_cpu.push_back(plain.cpu / orvo.cpu);
		}
		void print(const char *name, double mb) const
		{
			double p = median(plain_cpu), o = median(orvo_cpu);
			printf("%s, median of %zu runs (cpu time):\n", name, plain_cpu.size());
			printf("  strtod reader  %7.3f s  %6.1f MB/s\n", p, mb / p);
			printf("  orvo load      %7.3f s  %6.1f MB/s\n", o, mb / o);
			printf("  median ratio strtod / orvo: %.2f cpu, %.2f wall (goal: at least 3)\n", median(ratio_cpu),
			       median(plain_wall) / median(orvo_wall));
		}
	};
	series cold, warm;
	time_plain(fx);
	time_orvo(fx);
	for (int r = 0; r < runs; r++) {
		Timing plain, orvo, plain_warm, orvo_warm;
		if (r % 2 == 0) {
			plain = in_child([&] { return time_plain(fx); });
			orvo = in_child([&] { return time_orvo(fx); });
			plain_warm = time_plain(fx);
			orvo_warm = time_orvo(fx);
		} else {
			orvo = in_child([&] { return time_orvo(fx); });
			plain = in_child([&] { return time_plain(fx); });
			orvo_warm = time_orvo(fx);
			plain_warm = time_plain(fx);
		}
		cold.add(plain, orvo);
		warm.add(plain_warm, orvo_warm);
		printf("run %d: cold strtod %.3f s, orvo %.3f s; warm strtod %.3f s, orvo %.3f s (cpu)\n", r + 1, plain.cpu,
		       orvo.cpu, plain_warm.cpu, orvo_warm.cpu);
	}
	cold.print("cold", mb);
	warm.print("warm", mb);
	return 0;
}
