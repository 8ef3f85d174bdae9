// Recognising an FBX file from its first bytes or its name: the binary
// encoding by its signature, the ASCII one by the comment of its first line
// or by the header section that follows it.

#include "orvo/fbx/fbx_format.h"

#include "orvo/core/pattern_match.h"

#include <string.h>

namespace {

constexpr char fbx_binary_signature[] = "Kaydara FBX Binary  \x00\x1a";
constexpr size_t fbx_binary_signature_size = 22;
static_assert(sizeof(fbx_binary_signature) == fbx_binary_signature_size + 1, "signature is 22 bytes");

constexpr const char *fbx_line_patterns[] = {
    ";\\s*FBX\\s*\\d+\\.\\d+\\.\\d+\\s*project\\s+file",
    "FBXHeaderExtension:.*",
};

} // namespace

bool orvoi_is_fbx(const char *data, size_t size)
{
	if (size >= fbx_binary_signature_size && memcmp(data, fbx_binary_signature, fbx_binary_signature_size) == 0)
		return true;
	return orvoi_any_line_matches(data, size, fbx_line_patterns);
}
