// The stable sort used by finalization (connections, nodes, names, face
// lists). Stability matters: equal keys keep the order in which the file
// gave them, and that order is visible in the scene's lists.
#pragma once

#include <string.h>

// Insertion sort on runs of 32 items, then bottom-up merging of the runs,
// alternating between `data` and `scratch` (both `count` items); the result
// ends in `data`. `less(a, b)` is a strict ordering. Items are copied as
// bytes, so T must be a plain record.
template <typename T, typename Less> void orvoi_stable_sort(T *data, size_t count, T *scratch, Less less)
{
	constexpr size_t run = 32;
	for (size_t start = 0; start < count; start += run) {
		size_t end = count - start < run ? count : start + run;
		for (size_t i = start + 1; i < end; i++) {
			T item = data[i];
			size_t j = i;
			for (; j > start && less(item, data[j - 1]); j--) data[j] = data[j - 1];
			data[j] = item;
		}
	}

	T *src = data, *dst = scratch;
	for (size_t width = run; width < count; width *= 2) {
		for (size_t lo = 0; lo < count; lo += 2 * width) {
			size_t mid = count - lo < width ? count : lo + width;
			size_t hi = count - lo < 2 * width ? count : lo + 2 * width;
			size_t a = lo, b = mid, out = lo;
			// Taking from the left run unless the right item is strictly
			// smaller keeps equal items in their order.
			while (a < mid && b < hi) dst[out++] = less(src[b], src[a]) ? src[b++] : src[a++];
			while (a < mid) dst[out++] = src[a++];
			while (b < hi) dst[out++] = src[b++];
		}
		T *swap = src;
		src = dst;
		dst = swap;
	}
	if (src != data) memcpy((void *)data, (const void *)src, count * sizeof(T));
}
