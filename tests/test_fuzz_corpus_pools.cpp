// The stored fuzz inputs of the formats whose loads hand work to tasks,
// loaded without a pool and with the converter's pool of real threads: 1,
// 2, 3, 7, 16 or 64 workers, one count per input in turn. The fuzz targets
// compare with a pool whose tasks all run on the loading thread; here the
// workers take them whenever they get to them, and the outcome (success,
// error code, message, detail, triangles) must still be the plain load's.
// Text is cut into pieces of a few bytes, as the fuzz targets cut it, so
// that these small inputs reach the tasks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "orvo/core/text_pieces.h"
#include "orvo/orvo.h"
#include "fuzz_corpus_files.h"
#include "test_pools.h"

namespace {


struct outcome {
	bool loaded = false;
	size_t triangles = 0;
	orvo_error_code code = ORVO_ERROR_NONE;
	std::string message, detail;
};

outcome load(const std::vector<unsigned char> &bytes, test_pools::pool_kind kind, bool streamed)
{
	test_pools::test_pool pool;
	orvo_load_options opts = {};
	opts.temp_memory.byte_limit = (size_t)512 << 20;
	opts.result_memory.byte_limit = (size_t)512 << 20;
	pool.lend(kind, &opts.worker_pool);
	orvo_error error = {};
	orvo_scene *scene;
	if (streamed) {
		fuzz::chunked_stream state = {bytes.data(), bytes.size(), 0, 0};
		orvo_stream stream = {};
		stream.read = fuzz::chunked_stream::read;
		stream.skip = fuzz::chunked_stream::skip;
		stream.user = &state;
		opts.read_buffer_bytes = 32;
		scene = orvo_load_stream(&stream, &opts, &error);
	} else {
		scene = orvo_load_memory(bytes.data(), bytes.size(), &opts, &error);
	}
	outcome o;
	o.loaded = scene != nullptr;
	o.code = error.code;
	if (error.message.data) o.message.assign(error.message.data, error.message.length);
	o.detail.assign(error.detail, error.detail_length);
	if (scene) {
		for (size_t m = 0; m < scene->meshes.count; m++) o.triangles += scene->meshes.data[m]->num_triangles;
	}
	orvo_free_scene(scene);
	return o;
}

TEST(FuzzCorpusPools, RealThreadsLoadAsWithoutPool)
{
	const orvoi_text_task_sizes saved = orvoi_text_task_tuning;
	orvoi_text_task_tuning = orvoi_text_task_sizes{4, 5, 64};
	size_t inputs = 0, turn = 0;
	for (const char *target : {"fuzz_fbx_binary", "fuzz_fbx_ascii", "fuzz_obj", "fuzz_gltf", "fuzz_ply", "fuzz_stl"}) {
		std::string dir = std::string(ORVO_TEST_FUZZ_CORPUS_DIR) + "/" + target;
		for (const std::string &name : list_dir(dir)) {
			std::vector<unsigned char> bytes = read_file(dir + "/" + name);
			test_pools::pool_kind kind = test_pools::thread_pools[turn++ % std::size(test_pools::thread_pools)];
			for (bool streamed : {false, true}) {
				SCOPED_TRACE(std::string(target) + "/" + name + ", " + test_pools::pool_kind_name(kind) +
				             (streamed ? ", streamed" : ""));
				outcome plain = load(bytes, test_pools::pool_kind::none, streamed);
				outcome pooled = load(bytes, kind, streamed);
				EXPECT_EQ(pooled.loaded, plain.loaded);
				EXPECT_EQ(pooled.code, plain.code);
				EXPECT_EQ(pooled.message, plain.message);
				EXPECT_EQ(pooled.detail, plain.detail);
				EXPECT_EQ(pooled.triangles, plain.triangles);
			}
			inputs++;
		}
	}
	orvoi_text_task_tuning = saved;
	// The corpus is there: a missing folder would make this pass on nothing.
	EXPECT_GT(inputs, 500u);
}

} // namespace
