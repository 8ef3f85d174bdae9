// CPU quotas from the texts of Linux control groups; see cpu_quota.h.
#include "app/cpu_quota.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A whole decimal number that fills `text` up to blanks or a line end;
// false for anything else (a quota file never holds anything else).
bool read_whole(const char *text, const char **end, int64_t *value)
{
	const char *p = text;
	bool negative = *p == '-';
	if (negative) p++;
	// At least one digit must follow the optional minus sign, so an empty text, a lone "-" and
	// "max" all fail here, before the outputs are touched.
	if (*p < '0' || *p > '9') return false;
	int64_t v = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		// Checked before each digit is added: the largest `v` let through, times 10 plus 9, still
		// fits in int64_t, and so does its negation.
		if (v > (INT64_MAX - 9) / 10) return false;
		v = v * 10 + (*p - '0');
	}
	// "1.5" or "100us" fails as a whole instead of giving its leading digits. `*end` is left on
	// the terminator itself, so the caller can tell a blank from a line end.
	if (*p != '\0' && *p != ' ' && *p != '\n') return false;
	*value = negative ? -v : v;
	*end = p;
	return true;
}

// Copies `length` bytes and a NUL; false when they do not fit.
bool copy_text(char *to, size_t size, const char *from, size_t length)
{
	// A length equal to `size` is refused too, since the NUL needs a byte: 8 bytes hold at most 7
	// characters.
	if (length >= size) return false;
	memcpy(to, from, length);
	to[length] = '\0';
	return true;
}

// True when the comma-separated `list` of `length` bytes holds `name`.
bool list_holds(const char *list, size_t length, const char *name)
{
	size_t name_length = strlen(name);
	const char *end = list + length;
	for (const char *p = list; p < end;) {
		const char *comma = (const char *)memchr(p, ',', (size_t)(end - p));
		const char *item_end = comma ? comma : end;
		// Whole items are compared, so "cpu" does not match "cpuacct" or "cpuset".
		if ((size_t)(item_end - p) == name_length && memcmp(p, name, name_length) == 0) return true;
		// After the last item this is `end + 1`, which is why the loop tests `p < end` and not
		// inequality.
		p = item_end + 1;
	}
	return false;
}

// The `index`th blank-separated field of the line [line, line_end).
bool field_of(const char *line, const char *line_end, int index, const char **start, size_t *length)
{
	const char *p = line;
	for (int i = 0;; i++) {
		while (p < line_end && *p == ' ') p++;
		if (p == line_end) return false;
		const char *field_end = p;
		while (field_end < line_end && *field_end != ' ') field_end++;
		if (i == index) {
			*start = p;
			*length = (size_t)(field_end - p);
			return true;
		}
		p = field_end;
	}
}

} // namespace

unsigned cpu_quota_cores(int64_t quota, int64_t period)
{
	if (quota <= 0 || period <= 0) return 0;
	// 150000 / 100000 is 1 with a remainder, so 2. Adding `period - 1` before dividing could
	// overflow for a huge quota.
	int64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
	return cores > 0xFFFF ? 0xFFFFu : (unsigned)cores;
}

unsigned cgroup2_cpu_max_cores(const char *text)
{
	int64_t quota = 0, period = 0;
	const char *p = text;
	if (!read_whole(p, &p, &quota) || *p != ' ') return 0; // "max" or unreadable: no quota
	// `p` stands on the blank after the quota; exactly one is skipped, as read_whole accepts no
	// leading blanks.
	if (!read_whole(p + 1, &p, &period)) return 0;
	return cpu_quota_cores(quota, period);
}

unsigned cgroup1_cfs_quota_cores(const char *quota_text, const char *period_text)
{
	int64_t quota = 0, period = 0;
	const char *end;
	// "-1" is read as a number like any other; cpu_quota_cores then turns it into 0.
	if (!read_whole(quota_text, &end, &quota) || !read_whole(period_text, &end, &period)) return 0;
	return cpu_quota_cores(quota, period);
}

bool cgroup_path_in(const char *proc_cgroup, const char *controller, char *path, size_t size)
{
	// Lines of "hierarchy-ID:controller-list:path".
	for (const char *line = proc_cgroup; *line != '\0';) {
		const char *line_end = strchr(line, '\n');
		if (!line_end) line_end = line + strlen(line);
		const char *first = (const char *)memchr(line, ':', (size_t)(line_end - line));
		const char *second = first ? (const char *)memchr(first + 1, ':', (size_t)(line_end - first - 1)) : nullptr;
		if (second) {
			const char *list = first + 1;
			size_t list_length = (size_t)(second - list);
			bool wanted = controller ? list_holds(list, list_length, controller)
			                         : list_length == 0 && first - line == 1 && line[0] == '0';
			// The path runs to the line end, so colons inside it are kept. The first matching line
			// decides, even when its path does not fit.
			if (wanted) return copy_text(path, size, second + 1, (size_t)(line_end - second - 1));
		}
		line = *line_end ? line_end + 1 : line_end;
	}
	return false;
}

bool cgroup_mount_in(const char *mountinfo, const char *controller, char *mount_point, char *root, size_t size)
{
	// "ID parent major:minor root mount-point options [optional...] - type source super-options"
	for (const char *line = mountinfo; *line != '\0';) {
		const char *line_end = strchr(line, '\n');
		if (!line_end) line_end = line + strlen(line);
		const char *dash = strstr(line, " - ");
		// strstr does not stop at the line end, so a separator found in a later line is rejected
		// here.
		if (dash && dash < line_end) {
			const char *type, *options, *root_field, *mount_field;
			size_t type_length, options_length, root_length, mount_length;
			// The optional fields vary in number, so the type is counted from the separator and
			// only the root and mount point from the line's start.
			bool fields = field_of(dash + 3, line_end, 0, &type, &type_length) &&
			              field_of(line, dash, 3, &root_field, &root_length) &&
			              field_of(line, dash, 4, &mount_field, &mount_length);
			bool wanted = false;
			if (fields && !controller) {
				wanted = type_length == 7 && memcmp(type, "cgroup2", 7) == 0;
			} else if (fields && type_length == 6 && memcmp(type, "cgroup", 6) == 0) {
				wanted = field_of(dash + 3, line_end, 2, &options, &options_length) &&
				         list_holds(options, options_length, controller);
			}
			if (wanted) {
				// `size` holds for both buffers. If only the root is too long, `mount_point` is
				// already written, so use neither after false.
				return copy_text(mount_point, size, mount_field, mount_length) &&
				       copy_text(root, size, root_field, root_length);
			}
		}
		line = *line_end ? line_end + 1 : line_end;
	}
	return false;
}

unsigned cpu_count_within_quota(unsigned cpus, unsigned quota_cores)
{
	unsigned count = quota_cores != 0 && quota_cores < cpus ? quota_cores : cpus;
	// Zero `cpus` gives 1.
	return count > 0 ? count : 1;
}
