// Arbitrary bytes through the glTF loader's JSON reader alone, with every
// value of the tree it returns visited, so that a list or string pointing
// past its memory is caught as well as a crash in the reader.
#include <stdio.h>
#include <stdlib.h>

#include "orvo/load/stages.h"
#include "orvo/gltf/json.h"

namespace {

[[noreturn]] void fail(const char *what)
{
	fprintf(stderr, "fuzz: %s\n", what);
	abort();
}

size_t visit(const orvoi_json_value &v, uint32_t depth)
{
	if (depth > ORVOI_JSON_MAX_DEPTH + 1) fail("deeper than the limit");
	size_t sum = v.line;
	switch (v.type) {
	case ORVOI_JSON_STRING:
		if (v.string[v.length] != '\0') fail("string not terminated");
		for (size_t i = 0; i < v.length; i++) sum += (unsigned char)v.string[i];
		break;
	case ORVOI_JSON_ARRAY:
		for (size_t i = 0; i < v.length; i++) sum += visit(v.items[i], depth + 1);
		break;
	case ORVOI_JSON_OBJECT:
		for (size_t i = 0; i < v.length; i++) {
			const orvoi_json_member &m = v.members[i];
			if (m.key[m.key_length] != '\0') fail("key not terminated");
			sum += m.key_length + visit(m.value, depth + 1);
		}
		break;
	default: break;
	}
	return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	orvoi_context *ctx = new orvoi_context();
	ctx->opts.temp_memory.byte_limit = (size_t)256 << 20;
	orvoi_init_context_memory(ctx);
	orvoi_json json = {};
	if (orvoi_json_parse(ctx, &json, (const char *)data, size)) {
		volatile size_t sum = visit(json.root, 0);
		(void)sum;
	} else if (!ctx->error.message.data) {
		fail("failure without a reason");
	}
	orvoi_json_free(&json);
	orvoi_free_warnings(&ctx->warnings);
	orvoi_free_string_pool(&ctx->string_pool);
	orvoi_buf_free(&ctx->string_pool.buf);
	orvoi_retire_allocator(&ctx->ator_tmp);
	orvoi_retire_allocator(&ctx->ator_result);
	delete ctx;
	return 0;
}
