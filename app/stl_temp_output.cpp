// The temporary output file; see stl_temp_output.h.
#include "app/stl_temp_output.h"

#include "app/tessaro.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <random>

namespace {

// A fresh value for each name tried; unpredictable where the system
// offers it. The name need not be secret: the file is created exclusively,
// so a file planted under a guessed name is never written through.
uint32_t temp_name_salt()
{
	// Conversions on several threads at once each take their own count.
	static std::atomic<uint32_t> counter{0};
	uint32_t salt = (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B9u;
	salt ^= (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
	try {
		std::random_device device;
		salt ^= device();
	} catch (...) {
		// No entropy source: the clock and the counter still differ per try.
	}
	return salt;
}

} // namespace

bool temp_output::create(const char *output_name)
{
	// The output would be replaced by a rename, which a read-only file
	// does not stop: such a file is the user's wish to keep it, as `cp`
	// takes it.
	if (platform_is_read_only(output_name)) return false;
	constexpr int k_tries = 64;
	size_t size = strlen(output_name) + sizeof(".12345678.tmp");
	name_ = (char *)malloc(size);
	if (!name_) return false;
	for (int i = 0; i < k_tries; i++) {
		snprintf(name_, size, "%s.%08x.tmp", output_name, (unsigned)temp_name_salt());
		bool exists = false;
		file_ = platform_create_new_file(name_, &exists);
		if (file_) {
			cleanup_slot_ = interrupt_cleanup_add(name_);
			return true;
		}
		if (!exists) break;
	}
	free(name_);
	name_ = nullptr;
	return false;
}


void report_cannot_write(console_block *console, const char *output_name)
{
	platform_failure failure = platform_last_failure();
	console_err(console, "  ! cannot write %s\n", output_name);
	const char *reason = output_failure_reason(output_name, &failure);
	if (reason) console_err(console, "      (%s)\n", reason);
}

bool finish_temp_output(console_block *console, temp_output *temp, bool ok, const char *output_name)
{
	if (!temp->close()) ok = false;
	if (!ok) {
		console_err(console, "  ! write failed (disk full?)\n");
		return false;
	}
	if (!temp->replace(output_name)) {
		report_cannot_write(console, output_name);
		return false;
	}
	return true;
}
