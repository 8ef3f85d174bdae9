// The STL writer: encodes the triangles of the shared triangle walk as
// 50-byte records into a fixed buffer and writes them to a new file beside
// the output. Memory use does not grow with the number of triangles.
#include "app/stl_writer.h"

#include <bit>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "app/platform.h"
#include "app/tessaro.h"
#include "app/triangle_walk.h"
#include "orvo/orvo.h"

bool g_stl_background_writes = true;

namespace {

constexpr const char *k_stl_header_text = "tessaro - tessaro.example";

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

void put_f32(unsigned char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	put_u32(p, bits);
}

// The facet normal is the cross product of two edges scaled to unit
// length. It is made in two steps: the cross product per triangle as the
// record is filled, the length and the division for a whole buffer at once
// before it is written. A square root and three divisions are slow to
// wait for one triangle at a time; a loop of nothing else lets the
// processor work on many triangles' at once. The values are the same.
orvo_vec3 edge_cross(const orvo_vec3 &p0, const orvo_vec3 &p1, const orvo_vec3 &p2)
{
	orvo_vec3 e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
	orvo_vec3 e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	return orvo_vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

// The unit normal of a cross product; (0, 0, 1) for a zero or not-a-number
// length (a triangle without area, or beyond the double range).
orvo_vec3 unit_normal(const orvo_vec3 &n)
{
	double length = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
	if (!(length > 0.0)) return orvo_vec3{0.0, 0.0, 1.0};
	return orvo_vec3{n.x / length, n.y / length, n.z / length};
}

// Fills the normal field of `count` records from their cross products.
void put_normals(unsigned char *records, const orvo_vec3 *cross, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		orvo_vec3 normal = unit_normal(cross[i]);
		unsigned char *record = records + i * STL_RECORD_SIZE;
		put_f32(record + 0, to_float(normal.x));
		put_f32(record + 4, to_float(normal.y));
		put_f32(record + 8, to_float(normal.z));
	}
}

void report_cannot_write(const char *output_name)
{
	fprintf(stderr, "  ! cannot write %s\n", output_name);
	const char *reason = output_failure_reason(output_name);
	if (reason) fprintf(stderr, "      (%s)\n", reason);
}

bool write_with_stdio(void *, FILE *file, const void *data, size_t size)
{
	return fwrite(data, 1, size, file) == size;
}

constexpr stl_write_hook k_stdio_hook = {write_with_stdio, nullptr};

// A fresh value for each name tried; unpredictable where the system
// offers it. The name need not be secret: the file is created exclusively,
// so a file planted under a guessed name is never written through.
uint32_t temp_name_salt()
{
	static uint32_t counter = 0;
	uint32_t salt = ++counter * 0x9E3779B9u;
	salt ^= (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
	try {
		std::random_device device;
		salt ^= device();
	} catch (...) {
		// No entropy source: the clock and the counter still differ per try.
	}
	return salt;
}

// The STL under construction: a new file beside the output. Whatever
// happens, it is closed and removed again unless it was moved over the
// output, so every failure path has nothing to clean up by hand.
class temp_output {
public:
	temp_output() = default;
	~temp_output()
	{
		if (file_) fclose(file_);
		if (name_) platform_remove_file(name_);
		free(name_);
	}
	temp_output(const temp_output &) = delete;
	temp_output &operator=(const temp_output &) = delete;

	// Creates "<output>.<8 hex digits>.tmp", trying other digits while
	// the name is taken.
	bool create(const char *output_name)
	{
		constexpr int k_tries = 64;
		size_t size = strlen(output_name) + sizeof(".12345678.tmp");
		name_ = (char *)malloc(size);
		if (!name_) return false;
		for (int i = 0; i < k_tries; i++) {
			snprintf(name_, size, "%s.%08x.tmp", output_name, (unsigned)temp_name_salt());
			bool exists = false;
			file_ = platform_create_new_file(name_, &exists);
			if (file_) return true;
			if (!exists) break;
		}
		free(name_);
		name_ = nullptr;
		return false;
	}

	FILE *file() const { return file_; }

	// The file is buffered: a full disk may only show when the last bytes
	// are flushed by the close.
	bool close()
	{
		FILE *file = file_;
		file_ = nullptr;
		return fclose(file) == 0;
	}

	// Moves the closed file over the output; from then on it is the
	// output's and no longer removed.
	bool replace(const char *output_name)
	{
		if (!platform_replace_file(name_, output_name)) return false;
		free(name_);
		name_ = nullptr;
		return true;
	}

private:
	FILE *file_ = nullptr;
	char *name_ = nullptr;
};

struct free_deleter {
	void operator()(void *p) const { free(p); }
};

// Writes one filled buffer on a thread of its own while the walk encodes
// the next one into the other buffer, so that encoding and the file's
// writes overlap on a second core. The order of the writes, and so the
// file, is the same as without it.
class background_writer {
public:
	background_writer() = default;
	~background_writer() { finish(); }
	background_writer(const background_writer &) = delete;
	background_writer &operator=(const background_writer &) = delete;

	bool running() const { return thread_.joinable(); }

	// False when no thread can be started; the caller then writes itself.
	bool start(const stl_write_hook *hook, FILE *out)
	{
		hook_ = hook;
		out_ = out;
		try {
			thread_ = std::thread([this] { run(); });
		} catch (...) {
			return false;
		}
		return true;
	}

	// Waits until the buffer handed over last is written. False when that
	// write, or any before it, failed.
	bool wait_idle()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		changed_.wait(lock, [this] { return !pending_; });
		return !failed_;
	}

	// Hands over `size` bytes at `data`, which stay untouched until the next
	// `wait_idle` returns. Call only after `wait_idle`.
	void post(const unsigned char *data, size_t size)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		data_ = data;
		size_ = size;
		pending_ = true;
		changed_.notify_all();
	}

	// Waits for the last write and ends the thread. False when any write
	// failed.
	bool finish()
	{
		if (!running()) return !failed_;
		bool ok = wait_idle();
		{
			std::lock_guard<std::mutex> lock(mutex_);
			quit_ = true;
			changed_.notify_all();
		}
		thread_.join();
		return ok;
	}

private:
	const stl_write_hook *hook_ = nullptr;
	FILE *out_ = nullptr;
	std::thread thread_;
	std::mutex mutex_;
	std::condition_variable changed_;
	const unsigned char *data_ = nullptr;
	size_t size_ = 0;
	bool pending_ = false;
	bool quit_ = false;
	bool failed_ = false;

	void run()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			changed_.wait(lock, [this] { return pending_ || quit_; });
			if (!pending_) return;
			const unsigned char *data = data_;
			size_t size = size_;
			bool skip = failed_; // after a failure nothing more is written
			lock.unlock();
			bool written = skip || hook_->write(hook_->user, out_, data, size);
			lock.lock();
			if (!written) failed_ = true;
			pending_ = false;
			changed_.notify_all();
		}
	}
};

// Receives the walk's triangles and turns them into records.
struct record_writer {
	stl_counts *counts;
	FILE *out;
	const stl_write_hook *hook;
	unsigned char *buffer;
	// The edge cross products of the records in `buffer`, turned into
	// their normals just before the buffer is written.
	orvo_vec3 *cross;
	// The owner of a second buffer and the thread that writes one buffer
	// while the other fills; started at the first full buffer, so a small
	// file never starts a thread.
	std::unique_ptr<unsigned char, free_deleter> *spare;
	background_writer *background;
	unsigned char *other = nullptr; // the buffer being written meanwhile
	bool background_tried = false;
	size_t buffered = 0; // records waiting in `buffer`
	bool write_failed = false;

	void mesh(const orvo_node *) { counts->meshes++; }

	void degenerate_face() { counts->degenerate_faces++; }

	void try_background()
	{
		background_tried = true;
		if (!g_stl_background_writes || std::thread::hardware_concurrency() < 2) return;
		spare->reset((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
		other = spare->get();
		if (other) background->start(hook, out);
	}

	bool flush()
	{
		if (buffered == 0) return true;
		put_normals(buffer, cross, buffered);
		size_t bytes = buffered * STL_RECORD_SIZE;
		if (background->running()) {
			if (!background->wait_idle()) {
				write_failed = true;
				return false;
			}
			background->post(buffer, bytes);
			// Fill the other buffer meanwhile.
			std::swap(buffer, other);
		} else if (!hook->write(hook->user, out, buffer, bytes)) {
			write_failed = true;
			return false;
		}
		counts->buffer_writes++;
		buffered = 0;
		return true;
	}

	// Writes what is left and waits for every write. False when one failed.
	bool finish()
	{
		if (!flush()) return false;
		if (!background->finish()) {
			write_failed = true;
			return false;
		}
		return true;
	}

	bool triangle(const orvo_vec3 corners[3])
	{
		// A corner at NaN or infinity, also one beyond the float range that
		// would become infinite in the file, makes the whole model unusable
		// to a slicer (its size becomes NaN): such triangles are left out
		// and counted.
		float c[9];
		for (int i = 0; i < 3; i++) {
			c[3 * i + 0] = to_float(corners[i].x);
			c[3 * i + 1] = to_float(corners[i].y);
			c[3 * i + 2] = to_float(corners[i].z);
		}
		bool finite = true;
		for (float v : c) finite &= (bool)isfinite(v);
		if (!finite) {
			counts->non_finite_triangles++;
			return true;
		}

		if (buffered == STL_BUFFER_RECORDS) {
			if (!background_tried) try_background();
			if (!flush()) return false;
		}
		cross[buffered] = edge_cross(corners[0], corners[1], corners[2]);
		unsigned char *record = buffer + buffered * STL_RECORD_SIZE;
		if constexpr (std::endian::native == std::endian::little) {
			memcpy(record + 12, c, sizeof(c));
		} else {
			for (int i = 0; i < 9; i++) put_f32(record + 12 + 4 * i, c[i]);
		}
		put_u16(record + 48, 0);
		buffered++;

		// Updated in a local copy: the record's byte stores above could
		// alias the counts, so the compiler would otherwise reload them.
		// Written as selections, which compile to min and max instructions
		// instead of branches; every value is finite here.
		stl_extent e = counts->extent;
		if (counts->triangles == 0) {
			for (int a = 0; a < 3; a++) e.min[a] = e.max[a] = c[a];
		}
		for (int i = 0; i < 9; i++) {
			int a = i % 3;
			e.min[a] = c[i] < e.min[a] ? c[i] : e.min[a];
			e.max[a] = c[i] > e.max[a] ? c[i] : e.max[a];
		}
		counts->extent = e;
		counts->triangles++;
		return true;
	}

	bool face_done(size_t face)
	{
		if (face != 0 && face % k_progress_faces == 0) {
			printf("    %llu triangles written...\n", (unsigned long long)counts->triangles);
			fflush(stdout);
		}
		return true;
	}
};

} // namespace

uint32_t stl_count_field(uint64_t triangles)
{
	return triangles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)triangles;
}

bool write_stl(const orvo_scene *scene, const char *output_name, stl_counts *counts, const stl_write_hook *hook)
{
	*counts = stl_counts{};
	if (!hook) hook = &k_stdio_hook;

	temp_output temp;
	std::unique_ptr<unsigned char, free_deleter> buffer((unsigned char *)malloc(STL_BUFFER_RECORDS * STL_RECORD_SIZE));
	std::unique_ptr<orvo_vec3, free_deleter> cross((orvo_vec3 *)malloc(STL_BUFFER_RECORDS * sizeof(orvo_vec3)));
	if (!buffer || !cross) {
		fprintf(stderr, "  ! out of memory\n");
		return false;
	}
	if (!temp.create(output_name)) {
		report_cannot_write(output_name);
		return false;
	}

	// The count is written as 0 first and patched once the walk is over:
	// the total is not known before.
	unsigned char header[STL_HEADER_SIZE] = {};
	memcpy(header, k_stl_header_text, strlen(k_stl_header_text));
	if (!hook->write(hook->user, temp.file(), header, sizeof(header))) {
		fprintf(stderr, "  ! cannot write %s\n", output_name);
		return false;
	}

	// Declared after the buffers it writes from, so that its thread has
	// ended before they are released.
	std::unique_ptr<unsigned char, free_deleter> spare;
	background_writer background;
	record_writer writer{counts, temp.file(), hook, buffer.get(), cross.get(), &spare, &background};
	triangle_walk walk(g_scale);
	walk_result walked = walk.run(scene, writer);
	if (walked == walk_result::out_of_memory) {
		fprintf(stderr, "  ! out of memory\n");
		return false;
	}
	// Nothing to write: the temporary file goes, an earlier output stays.
	if (walked == walk_result::done && counts->triangles == 0) return true;

	bool ok = walked == walk_result::done && writer.finish();
	if (ok) ok = fseek(temp.file(), 80, SEEK_SET) == 0;
	if (ok) {
		if (counts->triangles > 0xFFFFFFFFull) {
			fprintf(stderr, "  ! %llu triangles exceeds the STL format limit (4.29 billion)\n",
			        (unsigned long long)counts->triangles);
		}
		unsigned char count_field[4];
		put_u32(count_field, stl_count_field(counts->triangles));
		ok = hook->write(hook->user, temp.file(), count_field, sizeof(count_field));
	}
	if (!temp.close()) ok = false;
	if (!ok) {
		fprintf(stderr, "  ! write failed (disk full?)\n");
		return false;
	}
	if (!temp.replace(output_name)) {
		report_cannot_write(output_name);
		return false;
	}
	return true;
}
