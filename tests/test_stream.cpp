// Input streams and the read window: refills from awkward streams, skipping
// in rounds, direct reads, progress and cancel, the file and memory
// openers, path conversion, and the file names of the metadata.
#include <gtest/gtest.h>

#include "orvo/load/stages.h"
#include "orvo/core/stream.h"

#include <algorithm>
#include <random>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A null message pointer means no error was set and gives an empty string, so tests can compare
// against "". The stored length is used instead of a terminator.
std::string message_of(const orvo_error &e) { return e.message.data ? std::string(e.message.data, e.message.length) : ""; }

// A caller stream over bytes that may be virtual (generated from the
// position), with knobs for short reads, errors and over-long answers, and
// a log of what the loader asked for.
struct TestStream {
	std::vector<unsigned char> bytes; // used when not virtual
	uint64_t virtual_size = 0;         // > 0: byte i is (i * 7) & 0xFF
	uint64_t pos = 0;
	size_t max_chunk = SIZE_MAX;      // most bytes returned per read
	uint64_t error_at = UINT64_MAX;   // reads at or past this position fail
	bool overlong = false;            // report one byte more than asked
	bool with_skip = true;
	std::vector<size_t> read_sizes;
	std::vector<size_t> skip_sizes;
	std::vector<const void *> read_targets;
	int closes = 0;

	uint64_t size() const { return virtual_size ? virtual_size : bytes.size(); }
	unsigned char at(uint64_t i) const { return virtual_size ? (unsigned char)(i * 7) : bytes[i]; }

	// Logs the request before deciding the outcome, so failed reads are counted too. The failure
	// test looks only at where a read starts: with `error_at` 100 and `max_chunk` 50, reads at 0
	// and 50 succeed and the one at 100 returns SIZE_MAX. With `overlong` the data and `pos` still
	// follow the real count; only the returned number is n + 1.
	static size_t read(void *user, void *data, size_t n)
	{
		TestStream *s = (TestStream *)user;
		s->read_sizes.push_back(n);
		s->read_targets.push_back(data);
		if (s->pos >= s->error_at) return SIZE_MAX;
		uint64_t left = s->size() - s->pos;
		size_t count = n < s->max_chunk ? n : s->max_chunk;
		if (count > left) count = (size_t)left;
		for (size_t i = 0; i < count; i++) ((unsigned char *)data)[i] = s->at(s->pos + i);
		s->pos += count;
		return s->overlong ? n + 1 : count;
	}
	// All or nothing: a request for more than what remains returns false and leaves `pos` where it
	// was, so there are no partial skips for the loader to account for.
	static bool skip(void *user, size_t n)
	{
		TestStream *s = (TestStream *)user;
		s->skip_sizes.push_back(n);
		if (s->size() - s->pos < n) return false;
		s->pos += n;
		return true;
	}
	// Gives the bytes remaining from the current position, not the whole length; the two agree
	// only before the first read or skip.
	static uint64_t size_fn(void *user)
	{
		TestStream *s = (TestStream *)user;
		return s->size() - s->pos;
	}
	static void close(void *user) { ((TestStream *)user)->closes++; }
};

// The same seed gives the same bytes on each run, since the output of mt19937 is fixed by the C++
// standard. Each byte is the low 8 bits of one generated number.
std::vector<unsigned char> random_bytes(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	std::vector<unsigned char> v(n);
	for (auto &b : v) b = (unsigned char)rng();
	return v;
}

// Fixture for the window functions, driven directly on a bare context without a full load. The
// context keeps raw pointers to its own `error` and to `stream`, so tests that loop over cases
// reset both members in place and run SetUp again; gtest's own TearDown then cleans up after the
// last case.
struct ReadTest : ::testing::Test {
	orvoi_context ctx = {};
	TestStream stream;

	void SetUp() override
	{
		orvoi_init_allocator(&ctx.ator_tmp, &ctx.error, nullptr, "temp");
		// A tiny buffer makes refills, joins and growth happen within a few hundred bytes of
		// input.
		ctx.opts.read_buffer_bytes = 64;
		// The step also limits how wide a window Yield hands out, so the largest value keeps
		// progress from influencing tests that are not about it.
		ctx.read.progress_interval = SIZE_MAX;
	}
	// The order matters: closing the input gives the read buffer back to `ator_tmp`, only then can
	// its size be checked for zero, and the allocator is retired last because releasing memory
	// still needs it.
	void TearDown() override
	{
		orvoi_close_input(&ctx);
		EXPECT_EQ(ctx.ator_tmp.current_size, 0u);
		orvoi_retire_allocator(&ctx.ator_tmp);
	}
	// Called by the test after it has set up `stream`, because `with_skip` is looked at only here.
	// The other knobs are read on each call to the stream, so a test may change them after
	// attaching.
	void attach()
	{
		ctx.read.read_fn = TestStream::read;
		ctx.read.skip_fn = stream.with_skip ? TestStream::skip : nullptr;
		ctx.read.size_fn = TestStream::size_fn;
		ctx.read.close_fn = TestStream::close;
		ctx.read.read_user = &stream;
	}
	// Sets only the window, not the callbacks. Used alone it makes the block the whole input; used
	// together with `attach` the block becomes a prefix that comes before the stream's bytes.
	void attach_memory(const void *data, size_t size)
	{
		ctx.read.data_begin = ctx.read.data = (const char *)data;
		ctx.read.data_size = size;
	}
	uint64_t position() const { return orvoi_input_position(&ctx); }
	// Consumes `n` bytes through the window and checks them against the
	// stream's content.
	void expect_bytes(size_t n)
	{
		// The input position doubles as the stream offset for the comparison, which holds only
		// when no prefix was attached. It is taken before the consume at the end, which moves it.
		// The function returns void because gtest's fatal assertions require that.
		uint64_t start = position();
		const char *p = orvoi_yield(&ctx, n);
		ASSERT_NE(p, nullptr) << message_of(ctx.error);
		ASSERT_GE(ctx.read.yield_size, n);
		for (size_t i = 0; i < n; i++) ASSERT_EQ((unsigned char)p[i], stream.at(start + i)) << "offset " << start + i;
		orvoi_consume(&ctx, n);
	}
};

TEST_F(ReadTest, OneBytePerReadStillFillsTheWindow)
{
	stream.bytes = random_bytes(5000, 1);
	stream.max_chunk = 1;
	attach();
	expect_bytes(100);
	// The buffer grows to the 100 bytes asked for and is filled a byte at a
	// time.
	EXPECT_EQ(stream.read_sizes.size(), 100u);
	// Items are 1 to 90 bytes and the last one starts at 4899 at the latest, so reading ends by
	// byte 4989 and the 5000 bytes cannot run out.
	std::mt19937 rng(2);
	while (position() < 4900) expect_bytes(1 + rng() % 90);
	EXPECT_EQ(ctx.error.message.data, nullptr);
}

TEST_F(ReadTest, WindowsReassembleTheInputWhateverTheChunking)
{
	// The chunk sizes lie on each side of the 64-byte buffer: single bytes, a size that does not
	// divide it, exactly one buffer, and more than a buffer can take.
	for (size_t chunk : {(size_t)1, (size_t)7, (size_t)64, (size_t)1000}) {
		// The previous state has to be torn down before `ctx` is overwritten, or its buffer and
		// allocator would be lost. On the first pass this undoes the SetUp that gtest ran itself.
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		stream.bytes = random_bytes(3000, (uint32_t)chunk);
		stream.max_chunk = chunk;
		attach();
		// Items reach 200 bytes, so they also outgrow the buffer. The loop goes on only while 200
		// more bytes are there, which keeps it clear of the end of the input.
		std::mt19937 rng(9);
		while (position() + 200 < 3000) expect_bytes(1 + rng() % 200);
		EXPECT_EQ(position() + ctx.read.yield_size + ctx.read.data_size <= 3000, true);
	}
}

TEST_F(ReadTest, BufferGrowsForItemsLargerThanIt)
{
	stream.bytes = random_bytes(1000, 3);
	attach();
	expect_bytes(10);
	expect_bytes(500); // more than the 64-byte buffer
	EXPECT_GE(ctx.read.read_buffer_size, 500u);
	// 10 + 500 + 490 is exactly the 1000 bytes of input, so the last item must end at the final
	// byte without being taken for a truncated file.
	expect_bytes(490);
}

// Reading ahead while tasks read the window: the window does not move, the
// stream is read past it, and the bytes then follow the held ones in order
// whether what is left of the window fits the room kept for it or not.
TEST_F(ReadTest, BytesReadAheadFollowTheHeldOnes)
{
	struct ahead_case {
		const char *what;
		size_t front; // room kept for the held bytes
		size_t left;  // held bytes left when the next refill comes
	};
	// The cases differ in how `left` compares with `front`: below it (12 of 20), equal (12 of 12),
	// zero, and above it (30 against 4), where the held bytes cannot be placed in front of the
	// ones read ahead.
	const ahead_case cases[] = {
	    {"held bytes fit the room", 20, 12},
	    {"held bytes fill the room", 12, 12},
	    {"nothing held", 10, 0},
	    {"more held than the room", 4, 30},
	};
	for (const ahead_case &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		stream.bytes = random_bytes(4000, 11);
		stream.max_chunk = 50;
		attach();
		expect_bytes(100);
		// Asks for 100 bytes without consuming them, so at least that many are held and the
		// largest `left`, 30, can be reached.
		ASSERT_NE(orvoi_yield(&ctx, 100), nullptr);
		const char *window = ctx.read.data;
		// A copy is kept because comparing the pointer alone would not notice the bytes behind it
		// being overwritten.
		std::vector<char> before(window, window + 100);
		uint64_t position_before = position();
		ASSERT_TRUE(orvoi_read_ahead(&ctx, c.front));
		// The window is as it was, and the stream is past it.
		EXPECT_EQ(ctx.read.data, window);
		EXPECT_TRUE(std::equal(before.begin(), before.end(), window));
		EXPECT_EQ(position(), position_before);
		EXPECT_GT(ctx.read.ahead_size, 0u);
		// Accounts for each byte taken from the stream: it was consumed, is still held in the
		// window, or waits in the part read ahead. A byte dropped or counted twice would break the
		// equality.
		EXPECT_EQ(stream.pos, position() + ctx.read.yield_size + ctx.read.data_size + ctx.read.ahead_size);
		// Consume up to the bytes left, then read on through the joins.
		size_t held = ctx.read.yield_size + ctx.read.data_size;
		ASSERT_GE(held, c.left);
		// This stays within the held bytes, so it leaves exactly `left` of them for the next
		// refill. With 100 held and 12 to leave it consumes 88, and the next 97-byte item then
		// needs 85 bytes from beyond the window.
		expect_bytes(held - c.left);
		while (position() + 100 < 4000 && !HasFatalFailure()) expect_bytes(97);
		EXPECT_EQ(ctx.error.message.data, nullptr);
	}
}

// A read that fails while reading ahead fails the load when the bytes read
// ahead are used up, with the message it would have had; the end of the
// input met there is the input's end.
TEST_F(ReadTest, ReadingAheadKeepsFailuresAndTheEndForTheirTurn)
{
	struct ending_case {
		const char *what;
		uint64_t error_at;
		bool overlong;
		size_t size;
		const char *message; // of a required read past what is there; "" = none
	};
	const ending_case cases[] = {
	    {"read error", 150, false, 1000, "IO error"},
	    {"over-long read", UINT64_MAX, true, 1000, "Bad stream read"},
	    {"end of input", UINT64_MAX, false, 140, "Truncated file"},
	};
	for (const ending_case &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		stream.bytes = random_bytes(c.size, 12);
		stream.max_chunk = 40;
		attach();
		expect_bytes(60);
		ASSERT_NE(orvoi_yield(&ctx, 4), nullptr);
		// The faults are switched on only now, because the over-long answer would already have
		// failed the first read and the test needs held bytes before it reads ahead.
		stream.error_at = c.error_at;
		stream.overlong = c.overlong;
		// Succeeds even when the stream fails underneath: the failure is kept back, and `error`
		// stays empty until a request needs bytes beyond those already obtained.
		ASSERT_TRUE(orvoi_read_ahead(&ctx, 8));
		EXPECT_EQ(ctx.error.message.data, nullptr);
		// Everything held is still readable.
		size_t held = ctx.read.yield_size + ctx.read.data_size;
		expect_bytes(held);
		size_t ahead = ctx.read.ahead_size;
		// The bytes obtained before an I/O error or the end must still come out correct. After an
		// over-long answer only the held bytes are checked, and the next request is expected to
		// fail.
		if (ahead > 0 && !c.overlong) expect_bytes(ahead);
		// In the end-of-input case the held and ahead bytes are used up by now, so 100 more cannot
		// come from an input of 140 bytes with at least 64 of them already consumed.
		EXPECT_EQ(orvoi_yield(&ctx, 100), nullptr);
		EXPECT_EQ(message_of(ctx.error), c.message);
	}
}

// Direct reads and skips take the bytes read ahead before the stream's.
TEST_F(ReadTest, DirectReadsTakeTheBytesReadAheadFirst)
{
	for (bool skip : {false, true}) {
		SCOPED_TRACE(skip ? "skip" : "direct read");
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		stream.bytes = random_bytes(3000, 13);
		stream.max_chunk = 30;
		attach();
		expect_bytes(50);
		ASSERT_NE(orvoi_yield(&ctx, 10), nullptr);
		ASSERT_TRUE(orvoi_read_ahead(&ctx, 16));
		ASSERT_GT(ctx.read.ahead_size, 0u);
		uint64_t start = position();
		size_t n = 400;
		if (skip) {
			ASSERT_TRUE(orvoi_skip(&ctx, n));
		} else {
			std::vector<unsigned char> dst(n);
			ASSERT_TRUE(orvoi_read_to(&ctx, dst.data(), n));
			for (size_t i = 0; i < n; i++) ASSERT_EQ(dst[i], stream.at(start + i)) << "offset " << start + i;
		}
		EXPECT_EQ(position(), start + n);
		// Checks that the stream and the window still agree. For the skip this is the only look at
		// the content: had the bytes read ahead not been counted towards the 400, the data found
		// here would come from too far along.
		expect_bytes(100);
	}
}

TEST_F(ReadTest, EndOfInputFailuresNameTheCase)
{
	struct Case {
		const char *name;
		size_t size;
		size_t ask;
		const char *message;
	};
	// The message depends on whether the input had any bytes at all: asking 1 of nothing is an
	// empty file, while asking 20 of 10 is a truncated one.
	const Case cases[] = {
	    {"nothing at all", 0, 1, "Empty file"},
	    {"too short", 10, 20, "Truncated file"},
	};
	for (const Case &c : cases) {
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		stream.bytes = random_bytes(c.size, 4);
		attach();
		EXPECT_EQ(orvoi_yield(&ctx, c.ask), nullptr) << c.name;
		EXPECT_EQ(message_of(ctx.error), c.message) << c.name;
	}
}

TEST_F(ReadTest, NotRequiredRefillReturnsTheRestThenTheEndIsFinal)
{
	stream.bytes = random_bytes(25, 5);
	attach();
	// With `false` a short result is accepted: 32 are asked for, 25 arrive, and the call succeeds
	// with `eof` set. The second refill requires 27, more than the 25 held, and must fail from the
	// remembered end alone.
	ASSERT_TRUE(orvoi_refill(&ctx, 32, false));
	EXPECT_EQ(ctx.read.data_size, 25u);
	EXPECT_TRUE(ctx.read.eof);
	size_t reads = stream.read_sizes.size();
	EXPECT_FALSE(orvoi_refill(&ctx, 27, true));
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
	EXPECT_STREQ(ctx.error.detail, "at byte 0");
	EXPECT_EQ(stream.read_sizes.size(), reads); // the stream is not asked again
}

TEST_F(ReadTest, ReadErrorIsIoError)
{
	stream.bytes = random_bytes(500, 6);
	stream.error_at = 100;
	stream.max_chunk = 50;
	attach();
	expect_bytes(60);
	ASSERT_NE(orvoi_yield(&ctx, 4), nullptr); // still held
	orvoi_consume(&ctx, 4);
	// Bytes up to 264 are needed here (60 + 4 + 200), but a read starting just below 100 can
	// deliver at most up to 149, so the failing read is certain to be reached.
	EXPECT_EQ(orvoi_yield(&ctx, 200), nullptr);
	EXPECT_EQ(message_of(ctx.error), "IO error");
}

TEST_F(ReadTest, ReadAnsweringMoreThanAskedIsABadStreamRead)
{
	stream.bytes = random_bytes(500, 7);
	stream.overlong = true;
	attach();
	EXPECT_EQ(orvoi_yield(&ctx, 10), nullptr);
	EXPECT_EQ(message_of(ctx.error), "Bad stream read");
	// The length must match the terminated text, since callers may use either form. The line after
	// it is a starts-with check, which leaves the numbers in the detail free.
	EXPECT_EQ(ctx.error.detail_length, strlen(ctx.error.detail));
	EXPECT_EQ(std::string(ctx.error.detail).rfind("asked for ", 0), 0u) << ctx.error.detail;
}

TEST_F(ReadTest, PrefixIsConsumedFirstAndNeverWritten)
{
	const std::string prefix = "PREFIX-BYTES";
	stream.bytes = random_bytes(200, 8);
	attach();
	// The window already holds the 12 prefix bytes while the callbacks stand ready for what
	// follows. After 8 are consumed, a request for 10 must join the last 4 with stream bytes, and
	// that join has to be made in the loader's own buffer because the prefix belongs to the
	// caller.
	attach_memory(prefix.data(), prefix.size());
	const char *p = orvoi_yield(&ctx, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p, 8), "PREFIX-B");
	orvoi_consume(&ctx, 8);
	p = orvoi_yield(&ctx, 10); // the rest of the prefix and 6 stream bytes
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p, 4), "YTES");
	EXPECT_EQ((unsigned char)p[4], stream.bytes[0]);
	EXPECT_EQ(prefix, "PREFIX-BYTES");
	// The second yield was not followed by a consume, so only the first 8 bytes count towards the
	// position.
	EXPECT_EQ(position(), 8u);
}

TEST_F(ReadTest, MemoryInputNeedsNoBufferAndEndsCleanly)
{
	const std::string block = "0123456789";
	attach_memory(block.data(), block.size());
	const char *p = orvoi_yield(&ctx, 10);
	// The same pointer comes back, which shows that memory input is handed out in place and not
	// copied.
	EXPECT_EQ(p, block.data());
	orvoi_consume(&ctx, 6);
	// 4 bytes remain and 5 are asked for. With no read function attached the block is the whole
	// input, so this is its end.
	EXPECT_EQ(orvoi_yield(&ctx, 5), nullptr);
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
	EXPECT_EQ(ctx.read.read_buffer_size, 0u);
}

TEST_F(ReadTest, EmptyMemoryInputIsEmptyFile)
{
	attach_memory(nullptr, 0);
	EXPECT_EQ(orvoi_yield(&ctx, 1), nullptr);
	EXPECT_EQ(message_of(ctx.error), "Empty file");
}

TEST_F(ReadTest, SkipsBeyondOneGibibyteGoInRoundsWithOneByteReads)
{
	struct Case {
		uint64_t amount;
		std::vector<size_t> skips;
		size_t one_byte_reads;
	};
	// One skip call covers at most 1073741823 bytes (2^30 - 1). If more remains after such a call,
	// one byte is read, making the round 2^30 bytes. So 2^30 - 1 needs no read, 2^30 is a skip
	// plus a read, 2^30 + 1 needs a further skip of 1, and 3 * 2^30 + 5 takes three full rounds
	// and a skip of 5.
	const Case cases[] = {
	    {1073741823ull, {1073741823}, 0},
	    {1073741824ull, {1073741823}, 1},
	    {1073741825ull, {1073741823, 1}, 1},
	    {3ull * 1073741824ull + 5, {1073741823, 1073741823, 1073741823, 5}, 3},
	};
	for (const Case &c : cases) {
		TearDown();
		ctx = {};
		stream = {};
		SetUp();
		// The content is computed from the position, so 4 GiB costs no memory and still leaves
		// room after the largest skip. As 7 is odd, 256 neighbouring positions have different byte
		// values, and landing one byte off is noticed.
		stream.virtual_size = 4ull * 1073741824ull;
		attach();
		ASSERT_TRUE(orvoi_skip(&ctx, c.amount)) << c.amount;
		EXPECT_EQ(stream.skip_sizes, c.skips) << c.amount;
		// Has to be checked before `expect_bytes`, which adds reads of its own to the log.
		EXPECT_EQ(stream.read_sizes.size(), c.one_byte_reads) << c.amount;
		EXPECT_EQ(position(), c.amount);
		expect_bytes(3); // the data after the skip is the right data
	}
}

TEST_F(ReadTest, SkipTakesHeldBytesBeforeAskingTheStream)
{
	stream.bytes = random_bytes(1000, 10);
	attach();
	expect_bytes(10); // 64 held, 54 left after this
	ASSERT_TRUE(orvoi_skip(&ctx, 100));
	ASSERT_EQ(stream.skip_sizes.size(), 1u);
	// 100 to skip less the 54 held bytes leaves 46 for the stream; asking it for the full 100
	// would lose 54 bytes.
	EXPECT_EQ(stream.skip_sizes[0], 46u);
	EXPECT_EQ(position(), 110u);
	expect_bytes(20);
	ASSERT_TRUE(orvoi_skip(&ctx, 5)); // entirely within the held bytes
	EXPECT_EQ(stream.skip_sizes.size(), 1u);
	expect_bytes(20);
}

TEST_F(ReadTest, SkipPastTheEndIsTruncated)
{
	stream.bytes = random_bytes(100, 11);
	attach();
	EXPECT_FALSE(orvoi_skip(&ctx, 101));
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
}

TEST_F(ReadTest, SkipWithoutSkipFunctionReadsAndDiscards)
{
	stream.bytes = random_bytes(5000, 12);
	stream.with_skip = false;
	attach();
	expect_bytes(3);
	// With no skip function the 4000 bytes have to pass through reads, many times the size of the
	// buffer. The later skip of 2000 starts at 4053, where only 947 bytes are left, so there the
	// end shows up as a short read and not as a refused skip.
	ASSERT_TRUE(orvoi_skip(&ctx, 4000));
	EXPECT_EQ(position(), 4003u);
	EXPECT_TRUE(stream.skip_sizes.empty());
	expect_bytes(50);
	EXPECT_FALSE(orvoi_skip(&ctx, 2000));
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
}

TEST_F(ReadTest, ReadToFillsDestinationStraightFromTheStream)
{
	stream.bytes = random_bytes(10000, 13);
	attach();
	expect_bytes(14); // 50 bytes stay held
	std::vector<unsigned char> dst(8000);
	ASSERT_TRUE(orvoi_read_to(&ctx, dst.data(), dst.size()));
	for (size_t i = 0; i < dst.size(); i++) ASSERT_EQ(dst[i], stream.bytes[14 + i]) << i;
	// The direct read went into the destination, after the 50 held bytes.
	EXPECT_EQ(stream.read_targets.back(), dst.data() + 50);
	// After the 50 held bytes are copied, the remaining 7950 are requested in a single read, not
	// in pieces of the 64-byte buffer. The stream has no chunk limit here, so that read is also
	// the last one.
	EXPECT_EQ(stream.read_sizes.back(), 8000u - 50u);
	EXPECT_EQ(position(), 8014u);
	expect_bytes(100);
}

TEST_F(ReadTest, ReadToPastTheEndIsATruncatedFile)
{
	stream.bytes = random_bytes(100, 14);
	attach();
	std::vector<char> dst(200);
	EXPECT_FALSE(orvoi_read_to(&ctx, dst.data(), dst.size()));
	EXPECT_EQ(message_of(ctx.error), "Truncated file");
	// The detail gives how much was lacking and where the input ended: 200 asked less 100
	// delivered, at position 100.
	EXPECT_STREQ(ctx.error.detail, "100 bytes missing at byte 100");
}

// Records each report and can cancel. The report is stored before the comparison, so `cancel_at`
// is the number of reports let through: 0 cancels the first, 2 the third, and the default cancels
// none.
struct ProgressLog {
	std::vector<orvo_progress_info> calls;
	size_t cancel_at = SIZE_MAX;
	static orvo_progress_result fn(void *user, const orvo_progress_info *info)
	{
		ProgressLog *log = (ProgressLog *)user;
		log->calls.push_back(*info);
		return log->calls.size() > log->cancel_at ? ORVO_PROGRESS_CANCEL : ORVO_PROGRESS_CONTINUE;
	}
};

TEST_F(ReadTest, ProgressReportsAboutOncePerStep)
{
	ProgressLog log;
	stream.bytes = random_bytes(2000, 15);
	ctx.opts.read_buffer_bytes = 1000; // several steps per buffer
	attach();
	ctx.read.progress_cb = {ProgressLog::fn, &log};
	ctx.read.progress_interval = 100;
	ASSERT_TRUE(orvoi_begin_progress(&ctx));
	EXPECT_EQ(ctx.read.progress_bytes_total, 2000u); // asked from the stream

	// Small items: the window is a step wide, so Yield is needed about once
	// per step.
	size_t yields = 0;
	// Works as a parser would, taking 4-byte items straight from the window and calling Yield only
	// when it runs dry. A 100-byte step holds 25 items, so 1900 bytes take about 19 calls; the
	// bounds leave some room. Each of these calls makes one report.
	while (position() < 1900) {
		if (ctx.read.yield_size < 4) {
			ASSERT_NE(orvoi_yield(&ctx, 4), nullptr);
			yields++;
		}
		orvoi_consume(&ctx, 4);
	}
	EXPECT_EQ(log.calls.size(), yields);
	EXPECT_GE(yields, 19u);
	EXPECT_LE(yields, 21u);
	for (size_t i = 1; i < log.calls.size(); i++) EXPECT_GT(log.calls[i].bytes_read, log.calls[i - 1].bytes_read);
	EXPECT_EQ(log.calls.back().bytes_total, 2000u);

	// Skip and Read to report only once the position moved a step.
	ASSERT_TRUE(orvoi_report_progress(&ctx));
	size_t before = log.calls.size();
	ASSERT_TRUE(orvoi_skip(&ctx, 10));
	EXPECT_EQ(log.calls.size(), before);
	char buf[80];
	ASSERT_TRUE(orvoi_read_to(&ctx, buf, 80));
	EXPECT_EQ(log.calls.size(), before);
	ASSERT_TRUE(orvoi_skip(&ctx, 10));
	EXPECT_EQ(log.calls.size(), before + 1);
	EXPECT_EQ(log.calls.back().bytes_read, position());
}

TEST_F(ReadTest, ProgressTotalNeverBelowPosition)
{
	ProgressLog log;
	stream.bytes = random_bytes(500, 16);
	attach();
	ctx.read.size_fn = nullptr; // unknown total
	ctx.read.progress_cb = {ProgressLog::fn, &log};
	ctx.read.progress_interval = 10;
	ASSERT_TRUE(orvoi_begin_progress(&ctx));
	expect_bytes(50);
	expect_bytes(50);
	ASSERT_FALSE(log.calls.empty());
	// With no size function the total is raised to the position, so a caller computing a fraction
	// from the two does not get more than 1.
	EXPECT_EQ(log.calls.back().bytes_total, log.calls.back().bytes_read);
	// The report comes from the second yield, before its own 50 bytes are consumed, and so shows
	// only the first 50.
	EXPECT_EQ(log.calls.back().bytes_read, 50u);
}

TEST_F(ReadTest, CancelFromProgressFailsTheRead)
{
	ProgressLog log;
	log.cancel_at = 0;
	stream.bytes = random_bytes(500, 17);
	attach();
	ctx.read.progress_cb = {ProgressLog::fn, &log};
	ctx.read.progress_interval = 10;
	EXPECT_EQ(orvoi_yield(&ctx, 4), nullptr);
	EXPECT_EQ(message_of(ctx.error), "Cancelled");
}

TEST_F(ReadTest, UnmeasurableStreamSizeFailsProgressStart)
{
	ProgressLog log;
	attach();
	// UINT64_MAX is how a size function says it cannot tell. That is a failure, unlike a missing
	// size function, with which progress still starts.
	ctx.read.size_fn = [](void *) -> uint64_t { return UINT64_MAX; };
	ctx.read.progress_cb = {ProgressLog::fn, &log};
	EXPECT_FALSE(orvoi_begin_progress(&ctx));
	EXPECT_EQ(message_of(ctx.error), "Stream size unknown");
}

TEST_F(ReadTest, CloseInputClosesOnceAndReleasesTheBuffer)
{
	stream.bytes = random_bytes(100, 18);
	attach();
	expect_bytes(10);
	EXPECT_GT(ctx.ator_tmp.current_size, 0u);
	orvoi_close_input(&ctx);
	// The second call must find nothing left to close, and TearDown makes a third. Clean-up code
	// can therefore call this without knowing whether it already ran.
	orvoi_close_input(&ctx);
	EXPECT_EQ(stream.closes, 1);
	EXPECT_EQ(ctx.ator_tmp.current_size, 0u);
}

// ---- Openers ---------------------------------------------------------------

struct TempFile {
	std::string path;
	explicit TempFile(const std::string &content)
	{
		// An array and not a literal, because mkstemp writes the unique name over the X
		// characters. It also creates and opens the file; fdopen takes over that descriptor, so
		// the fclose below closes both.
		char name[] = "/tmp/orvo_stream_XXXXXX";
		int fd = mkstemp(name);
		path = name;
		FILE *f = fdopen(fd, "wb");
		fwrite(content.data(), 1, content.size(), f);
		fclose(f);
	}
	~TempFile() { remove(path.c_str()); }
};

TEST(OpenFile, MissingFileReportsPathAsDetail)
{
	orvo_error error = {};
	orvo_stream stream = {};
	const char *path = "/nonexistent/dir/model.fbx";
	// SIZE_MAX as the length means that the path ends at its terminator.
	EXPECT_FALSE(orvo_open_file(&stream, path, SIZE_MAX, &error));
	EXPECT_EQ(error.code, ORVO_ERROR_FILE_NOT_FOUND);
	EXPECT_STREQ(error.detail, path);
	EXPECT_EQ(error.detail_length, strlen(path));
}

TEST(OpenFile, ReadsSkipsMeasuresAndCloses)
{
	TempFile file("0123456789abcdef");
	orvo_error error = {};
	orvo_stream s = {};
	// An explicit length: the name need not be terminated there.
	std::string padded = file.path + "XYZ";
	ASSERT_TRUE(orvo_open_file(&s, padded.data(), file.path.size(), &error)) << message_of(error);
	EXPECT_EQ(s.size(s.user), 16u);
	char buf[8];
	EXPECT_EQ(s.read(s.user, buf, 4), 4u);
	EXPECT_EQ(std::string(buf, 4), "0123");
	EXPECT_EQ(s.size(s.user), 12u); // remaining, and the position is kept
	// From position 4 this moves to 10, which leaves 6 of the 16 bytes. The next read asks for 8
	// and gets those 6, and the one after gets 0, which is the plain end and not the SIZE_MAX of
	// an error.
	EXPECT_TRUE(s.skip(s.user, 6));
	EXPECT_EQ(s.read(s.user, buf, 8), 6u);
	EXPECT_EQ(std::string(buf, 6), "abcdef");
	EXPECT_EQ(s.read(s.user, buf, 8), 0u);
	ASSERT_NE(s.close, nullptr);
	s.close(s.user);
}

TEST(OpenFile, PathWithZeroByteIsNotCutShort)
{
	TempFile file("x");
	// The explicit 7 counts the zero byte and the six letters; without it the string would end at
	// once. The part before the zero names an existing file, so an opener that passed the path on
	// as a C string would open it by mistake.
	std::string path = file.path + std::string("\0suffix", 7);
	orvo_error error = {};
	orvo_stream s = {};
	EXPECT_FALSE(orvo_open_file(&s, path.data(), path.size(), &error));
	EXPECT_EQ(error.code, ORVO_ERROR_FILE_NOT_FOUND);
}

TEST(OpenFile, DefaultOpenerAllocatesThroughTheLoadsAllocator)
{
	orvo_error error = {};
	orvoi_allocator ator;
	orvoi_init_allocator(&ator, &error, nullptr, "temp");
	orvo_open_file_context_data file_ctx = {&ator};
	orvo_open_file_info info = {};
	info.context = &file_ctx;
	std::string long_path = "/nonexistent/" + std::string(300, 'a') + ".obj";
	orvo_stream s = {};
	EXPECT_FALSE(orvo_default_open_file(nullptr, &s, long_path.c_str(), SIZE_MAX, &info));
	EXPECT_EQ(ator.num_allocs, 1u); // the terminated copy of the long path
	EXPECT_EQ(ator.current_size, 0u);
	EXPECT_EQ(ator.error, &error); // the borrowed allocator was given back
	// The opener only returns false here and writes no message. Turning that into a "File not
	// found" error is left to its caller, as the main file tests further down show.
	EXPECT_EQ(error.message.data, nullptr);
	orvoi_retire_allocator(&ator);
}

TEST(OpenFile, StdioStreamLeavesFileOpenWithoutClose)
{
	TempFile file("hello");
	FILE *f = fopen(file.path.c_str(), "rb");
	// Left uninitialised on purpose of the check below: the null `close` can only come from the
	// call, where `false` means the file stays the caller's to close.
	orvo_stream s;
	orvoi_stdio_stream(&s, f, false);
	EXPECT_EQ(s.close, nullptr);
	char buf[5];
	EXPECT_EQ(s.read(s.user, buf, 5), 5u);
	EXPECT_EQ(fseek(f, 0, SEEK_SET), 0); // still usable by the caller
	fclose(f);
}

struct CloseLog {
	void *data = nullptr;
	size_t size = 0;
	int calls = 0;
	static void fn(void *user, void *data, size_t size)
	{
		CloseLog *log = (CloseLog *)user;
		log->data = data;
		log->size = size;
		log->calls++;
	}
};

TEST(OpenMemory, NoCopyHandsCallersPointerToOnClose)
{
	static const char block[] = "memory stream contents";
	CloseLog log;
	orvo_open_memory_options opts = {};
	opts.no_copy = true;
	opts.on_close = {CloseLog::fn, &log};
	orvo_stream s = {};
	orvo_error error = {};
	ASSERT_TRUE(orvo_open_memory(&s, block, 22, &opts, &error));
	char buf[32];
	EXPECT_EQ(s.read(s.user, buf, 6), 6u);
	EXPECT_EQ(s.size(s.user), 22u);
	EXPECT_TRUE(s.skip(s.user, 10));
	// After reading 6 and skipping 10 of 22 bytes, 6 remain, so a skip of 7 is refused. The
	// refusal must not move the position, as the next read still returns all 6.
	EXPECT_FALSE(s.skip(s.user, 7));
	EXPECT_EQ(s.read(s.user, buf, 32), 6u);
	EXPECT_EQ(std::string(buf, 6), "ntents");
	EXPECT_EQ(s.read(s.user, buf, 32), 0u);
	s.close(s.user);
	EXPECT_EQ(log.calls, 1);
	EXPECT_EQ(log.data, (void *)block);
	EXPECT_EQ(log.size, 22u);
}

TEST(OpenMemory, CopyOutlivesTheCallersBlockAndReleasesEverything)
{
	// Counts bytes by the sizes passed in both directions, so `live` returns to zero only if each
	// block is released with the size it was allocated with.
	struct Heap {
		size_t live = 0;
		int retired = 0;
	} heap;
	orvo_open_memory_options opts = {};
	opts.allocator.allocate = [](void *user, size_t size) -> void * {
		((Heap *)user)->live += size;
		return malloc(size);
	};
	opts.allocator.release = [](void *user, void *block, size_t size) {
		((Heap *)user)->live -= size;
		free(block);
	};
	opts.allocator.release_allocator = [](void *user) { ((Heap *)user)->retired++; };
	opts.allocator.user = &heap;
	std::string data = "copied bytes";
	orvo_stream s = {};
	ASSERT_TRUE(orvo_open_memory(&s, data.data(), data.size(), &opts, nullptr));
	// More than the text is allocated, as the stream's own state comes from the same allocator.
	// The caller's bytes are then overwritten, so a stream that merely pointed at them would read
	// back '#'.
	EXPECT_GT(heap.live, data.size());
	data.assign(data.size(), '#');
	char buf[16];
	EXPECT_EQ(s.read(s.user, buf, 16), 12u);
	EXPECT_EQ(std::string(buf, 12), "copied bytes");
	s.close(s.user);
	EXPECT_EQ(heap.live, 0u);
	// Closing hands back the allocator itself too, exactly once and after its last release.
	EXPECT_EQ(heap.retired, 1);
}

TEST(OpenMemory, AllocatorLimitFailsTheOpen)
{
	orvo_open_memory_options opts = {};
	opts.allocator.byte_limit = 100;
	std::string data(500, 'x');
	orvo_stream s = {};
	orvo_error error = {};
	EXPECT_FALSE(orvo_open_memory(&s, data.data(), data.size(), &opts, &error));
	EXPECT_EQ(error.code, ORVO_ERROR_MEMORY_LIMIT);
	EXPECT_STREQ(error.detail, "file");
}

TEST(PathConversion, Utf8ToUtf16Table)
{
	struct Case {
		const char *name;
		std::string in;
		std::vector<uint16_t> out;
	};
	// One unit up to U+FFFF, two above: U+1F600 less 0x10000 is 0xF600, whose upper and lower 10
	// bits give 0xD83D and 0xDE00. A byte that cannot start a sequence becomes the pair 0xD7BF,
	// 0xDFFF. Continuation bytes are not checked: 0xC3 followed by 'A' (0x41) gives 3 << 6 | 1 and
	// swallows the 'A'. The literal is split there because A would otherwise be read as a hex
	// digit.
	const Case cases[] = {
	    {"ascii", "a/b.fbx", {'a', '/', 'b', '.', 'f', 'b', 'x'}},
	    {"cyrillic", "\xD0\x9C\xD0\xB8\xD1\x80", {0x041C, 0x0438, 0x0440}},
	    {"euro", "\xE2\x82\xAC", {0x20AC}},
	    {"astral", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
	    {"lone continuation", "\x80x", {0xD7BF, 0xDFFF, 'x'}},
	    {"invalid lead", "\xFF", {0xD7BF, 0xDFFF}},
	    {"cut sequence", "a\xE2\x82", {'a', (0x2 << 6) | 0x02}},
	    {"unchecked continuation", "\xC3" "A", {(0x3 << 6) | 0x01}},
	};
	for (const Case &c : cases) {
		// Two units per input byte is the most the conversion writes. The filler value makes a
		// unit that was counted but not written show up in the comparison.
		std::vector<uint16_t> out(c.in.size() * 2 + 1, 0xEEEE);
		size_t n = orvoi_utf8_to_utf16(out.data(), c.in.data(), c.in.size());
		out.resize(n);
		EXPECT_EQ(out, c.out) << c.name;
	}
	// Worst case: every byte invalid needs two units per byte.
	std::string bad(100, '\xFF');
	std::vector<uint16_t> out(200);
	EXPECT_EQ(orvoi_utf8_to_utf16(out.data(), bad.data(), bad.size()), 200u);
}

// ---- Main file and names -------------------------------------------------

struct NamesTest : ::testing::Test {
	orvoi_context ctx = {};
	void SetUp() override
	{
		// The allocators come first because the warnings and the string pool keep pointers to
		// them. Temporary and result memory are separate, so TearDown can require the temporary
		// side to be empty on its own.
		orvoi_init_allocator(&ctx.ator_tmp, &ctx.error, nullptr, "temp");
		orvoi_init_allocator(&ctx.ator_result, &ctx.error, nullptr, "result");
		ctx.result.ator = &ctx.ator_result;
		orvoi_init_warnings(&ctx.warnings, &ctx.error, &ctx.ator_tmp, &ctx.result);
		orvoi_init_string_pool(&ctx.string_pool, &ctx.error, &ctx.ator_tmp, &ctx.ator_result, &ctx.warnings,
		                       ORVO_UTF8_REPLACE_WITH_QUESTION);
		ctx.opts.path_separator_char = '\\';
	}
	void TearDown() override
	{
		orvoi_close_input(&ctx);
		orvoi_free_string_pool(&ctx.string_pool);
		orvoi_free_warnings(&ctx.warnings);
		orvoi_buf_free(&ctx.string_pool.buf);
		orvoi_buf_free(&ctx.result);
		EXPECT_EQ(ctx.ator_tmp.current_size, 0u);
		orvoi_retire_allocator(&ctx.ator_tmp);
		orvoi_retire_allocator(&ctx.ator_result);
	}
	std::string source_folder() const
	{
		const orvo_string &s = ctx.build.scene.metadata.source_folder;
		return std::string(s.data, s.length);
	}
	std::string resolve(const std::string &name, bool raw = false)
	{
		orvo_string text = {};
		orvo_blob blob = {};
		// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
		// returns a value.
		EXPECT_TRUE(orvoi_resolve_filename(&ctx, name.data(), name.size(), raw, &text, &blob));
		// An empty raw name has a null pointer, which must not reach the string constructor. Only
		// the text form is checked for a terminator.
		if (raw) return blob.data ? std::string((const char *)blob.data, blob.size) : "";
		EXPECT_EQ(text.data[text.length], '\0');
		return std::string(text.data, text.length);
	}
};

TEST_F(NamesTest, SourceFolderIsThePrefixBeforeTheLastSeparator)
{
	struct Case {
		const char *name;
		char separator;
		const char *file;
		const char *folder;
	};
	// The folder leaves out the separator itself, so "/car.fbx" gives the same empty folder as a
	// bare name. With '\\' configured, '/' counts as a separator too. The invalid byte becomes '?'
	// in the text names only.
	const Case cases[] = {
	    {"C:/models/car.fbx", '\\', "C:/models/car.fbx", "C:/models"},
	    {"C:\\models\\car.fbx", '\\', "C:\\models\\car.fbx", "C:\\models"},
	    {"dir/sub\\x.obj", '\\', "dir/sub\\x.obj", "dir/sub"},
	    {"dir/sub:x.obj", ':', "dir/sub:x.obj", "dir/sub"},
	    {"car.fbx", '\\', "car.fbx", ""},
	    {"/car.fbx", '\\', "/car.fbx", ""},
	    {"bad\xFF/x.fbx", '\\', "bad?/x.fbx", "bad?"},
	};
	for (const Case &c : cases) {
		ctx.opts.path_separator_char = c.separator;
		ctx.opts.source_name = {c.name, SIZE_MAX};
		ASSERT_TRUE(orvoi_set_file_names(&ctx));
		const orvo_metadata &m = ctx.build.scene.metadata;
		EXPECT_EQ(std::string(m.source_file.data, m.source_file.length), c.file);
		EXPECT_EQ(source_folder(), c.folder);
		// The raw names keep the bytes exactly.
		EXPECT_EQ(std::string((const char *)m.source_file_raw.data, m.source_file_raw.size), c.name);
	}
}

TEST_F(NamesTest, RawNameAloneGivesBothForms)
{
	static const char raw[] = "folder/n\xE4me.fbx";
	// The size leaves out the literal's terminator, which would otherwise become part of the name.
	ctx.opts.source_name_raw = {raw, sizeof(raw) - 1};
	ASSERT_TRUE(orvoi_set_file_names(&ctx));
	const orvo_metadata &m = ctx.build.scene.metadata;
	EXPECT_EQ(std::string(m.source_file.data, m.source_file.length), "folder/n?me.fbx");
	EXPECT_EQ(std::string((const char *)m.source_file_raw.data, m.source_file_raw.size), raw);
	EXPECT_EQ(std::string((const char *)m.source_folder_raw.data, m.source_folder_raw.size), "folder");
}

TEST_F(NamesTest, NoNameLeavesEmptyNames)
{
	ASSERT_TRUE(orvoi_set_file_names(&ctx));
	const orvo_metadata &m = ctx.build.scene.metadata;
	// An absent text name points at the shared empty string, so readers need no null check, while
	// an absent raw name is a null blob.
	EXPECT_EQ(m.source_file.data, orvoi_empty_char);
	EXPECT_EQ(m.source_folder.length, 0u);
	EXPECT_EQ(m.source_file_raw.data, nullptr);
}

TEST_F(NamesTest, ReferencedNamesResolveAgainstTheSourceFolder)
{
	struct Case {
		const char *source;
		const char *name;
		const char *expect;
	};
	// Each leading "../" of the name removes one folder from the end: "a/b/c" with "../../x.png"
	// leaves "a". Once the folder is used up, the remaining "../" stays in the result. An absolute
	// name ignores the folder, and leading separators without a drive are dropped. Only the name
	// and the joint get the configured separator; the folder keeps its own, hence
	// "C:/models\\maps\\b.png".
	const Case cases[] = {
	    {"C:/models/car.fbx", "../tex/a.png", "C:\\tex\\a.png"},
	    {"C:/models/car.fbx", "maps/b.png", "C:/models\\maps\\b.png"},
	    {"C:/models/car.fbx", "D:/abs/c.png", "D:\\abs\\c.png"},
	    {"C:/models/car.fbx", "/\\lead.png", "C:/models\\lead.png"},
	    {"C:/models/car.fbx", "//", ""},
	    {"a/b/c/m.fbx", "../../x.png", "a\\x.png"},
	    {"a/b/./m.fbx", "../x.png", "a\\x.png"},   // "." is dropped without using a "../"
	    {"a/../m.fbx", "../x.png", "a/..\\..\\x.png"}, // a ".." segment stops the climb
	    {"m.fbx", "../x.png", "..\\x.png"},          // no folder to climb
	    {"top/m.fbx", "../../x.png", "..\\x.png"},   // the folder runs out
	    {"", "tex.png", "tex.png"},
	};
	for (const Case &c : cases) {
		ctx.opts.source_name = {c.source, SIZE_MAX};
		ASSERT_TRUE(orvoi_set_file_names(&ctx));
		EXPECT_EQ(resolve(c.name), c.expect) << c.source << " + " << c.name;
		EXPECT_EQ(resolve(c.name, true), c.expect) << c.source << " + " << c.name << " (raw)";
	}
}

TEST_F(NamesTest, ResolvedNamesUseTheConfiguredSeparator)
{
	ctx.opts.path_separator_char = '/';
	ctx.opts.source_name = {"C:/models/car.fbx", SIZE_MAX};
	ASSERT_TRUE(orvoi_set_file_names(&ctx));
	// In the referenced name a backslash still separates whatever the configuration, as it is
	// split for the climb and rewritten to '/'.
	EXPECT_EQ(resolve("..\\tex\\a.png"), "C:/tex/a.png");
	// With "/" as the separator a backslash does not delimit the folder.
	ctx.opts.source_name = {"C:\\models\\car.fbx", SIZE_MAX};
	ASSERT_TRUE(orvoi_set_file_names(&ctx));
	EXPECT_EQ(source_folder(), "");
	EXPECT_EQ(resolve("..\\tex\\a.png"), "../tex/a.png");
}

TEST_F(NamesTest, MainFileGoesThroughCallersOpener)
{
	struct Seen {
		std::string path;
		// Starts as a different type from the expected one, so the check fails if the opener was
		// not told the type.
		orvo_open_file_type type = ORVO_OPEN_OBJ_MTL;
		bool terminated = false;
		bool has_context = false;
	} seen;
	ctx.opts.on_open_file.user = &seen;
	ctx.opts.on_open_file.fn = [](void *user, orvo_stream *stream, const char *path, size_t len,
	                              const orvo_open_file_info *info) {
		Seen *s = (Seen *)user;
		s->path.assign(path, len);
		s->terminated = path[len] == '\0';
		s->type = info->type;
		s->has_context = info->context != nullptr;
		// Fills in a read function and still reports failure: the return value decides, and a
		// partly filled stream must not be taken as open.
		stream->read = TestStream::read;
		return false;
	};
	std::string path = "scene.fbx#junk";
	ctx.load_by_path = true;
	ctx.path = path.data();
	// Only "scene.fbx" belongs to the path. The byte after it is '#', so the opener can see a
	// terminator there only if it was given a copy.
	ctx.path_len = 9;
	EXPECT_FALSE(orvoi_open_main_file(&ctx));
	EXPECT_EQ(seen.path, "scene.fbx");
	EXPECT_TRUE(seen.terminated);
	EXPECT_EQ(seen.type, ORVO_OPEN_MAIN_MODEL);
	EXPECT_TRUE(seen.has_context);
	EXPECT_EQ(message_of(ctx.error), "File not found");
	EXPECT_STREQ(ctx.error.detail, "scene.fbx");
	// As no source name was set in the options, the path serves as one, and the metadata names are
	// then derived from it.
	EXPECT_EQ(std::string(ctx.opts.source_name.data, ctx.opts.source_name.length), "scene.fbx");
}

TEST_F(NamesTest, MainFileOpensWithBuiltInOpener)
{
	TempFile file("contents");
	ctx.load_by_path = true;
	ctx.path = file.path.c_str();
	ctx.path_len = SIZE_MAX;
	ASSERT_TRUE(orvoi_open_main_file(&ctx));
	// The SIZE_MAX placeholder has been replaced by the measured length, so later code can use it
	// directly.
	EXPECT_EQ(ctx.path_len, file.path.size());
	ASSERT_NE(ctx.read.read_fn, nullptr);
	EXPECT_NE(ctx.read.close_fn, nullptr);
	// Closed by the clean-up in TearDown.
}

// ---- Through the public loads ---------------------------------------------

TEST(StreamLoad, MissingPathReportsFileNotFoundWithPath)
{
	orvo_error error = {};
	const char *path = "/nonexistent/orvo/model.fbx";
	EXPECT_EQ(orvo_load_file(path, nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_FILE_NOT_FOUND);
	EXPECT_STREQ(error.detail, path);
	char text[512];
	orvo_format_error(text, sizeof(text), &error);
	EXPECT_NE(strstr(text, "(/nonexistent/orvo/model.fbx)"), nullptr) << text;
}

TEST(StreamLoad, EmptyFileOnDisk)
{
	TempFile file("");
	orvo_error error = {};
	EXPECT_EQ(orvo_load_file(file.path.c_str(), nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_EMPTY_FILE);
}

TEST(StreamLoad, CallersOpenerFailingIsFileNotFound)
{
	orvo_load_options opts = {};
	opts.on_open_file.fn = [](void *, orvo_stream *, const char *, size_t, const orvo_open_file_info *) {
		return false;
	};
	orvo_error error = {};
	EXPECT_EQ(orvo_load_file("virtual/scene.obj", &opts, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_FILE_NOT_FOUND);
	EXPECT_STREQ(error.detail, "virtual/scene.obj");
}

TEST(StreamLoad, ReadErrorIsIoError)
{
	TestStream stream;
	stream.bytes = random_bytes(100, 20);
	stream.error_at = 0;
	// The members are read, skip, size, close and user, in that order. The load owns the stream
	// once called and closes it on failure as well.
	orvo_stream s = {TestStream::read, TestStream::skip, nullptr, TestStream::close, &stream};
	orvo_error error = {};
	EXPECT_EQ(orvo_load_stream(&s, nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_IO);
	EXPECT_EQ(stream.closes, 1);
}

TEST(StreamLoad, OneBytePerReadStreamIsReadAndClosedOnce)
{
	TestStream stream;
	const std::string text = "this text names no format at all\n";
	stream.bytes.assign(text.begin(), text.end());
	stream.max_chunk = 1;
	orvo_stream s = {TestStream::read, nullptr, TestStream::size_fn, TestStream::close, &stream};
	orvo_error error = {};
	EXPECT_EQ(orvo_load_stream(&s, nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT);
	// Refusing the format is allowed only after the whole text was examined. With one byte per
	// read that takes at least as many reads as there are bytes, plus possibly one that finds the
	// end.
	EXPECT_EQ(stream.pos, text.size()); // every byte was looked at
	EXPECT_GE(stream.read_sizes.size(), text.size());
	EXPECT_EQ(stream.closes, 1);
}

TEST(StreamLoad, UnmeasurableSizeWithProgressFailsWithItsReason)
{
	TestStream stream;
	stream.bytes = random_bytes(100, 21);
	orvo_stream s = {TestStream::read, nullptr, [](void *) -> uint64_t { return UINT64_MAX; }, nullptr, &stream};
	orvo_load_options opts = {};
	// Asking for progress is what makes the load measure the stream, so the size function's
	// failure ends it.
	opts.on_progress.fn = [](void *, const orvo_progress_info *) { return ORVO_PROGRESS_CONTINUE; };
	orvo_error error = {};
	EXPECT_EQ(orvo_load_stream(&s, &opts, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_UNKNOWN);
	EXPECT_EQ(message_of(error), "Stream size unknown");
}

TEST(StreamLoad, StdioLoadLeavesTheFileOpen)
{
	orvo_error error = {};
	error.code = ORVO_ERROR_IO; // untouched by a null file
	EXPECT_EQ(orvo_load_stdio(nullptr, nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_IO);

	TempFile file("plain words only\n");
	FILE *f = fopen(file.path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(orvo_load_stdio(f, nullptr, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT);
	// Rewinding and reading the first letter shows that the file is still open and usable after
	// the failed load.
	EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
	EXPECT_EQ(fgetc(f), 'p');
	fclose(f);
}

TEST(StreamLoad, TempMemoryLimitsNameTheAllocator)
{
	struct Case {
		const char *name;
		size_t byte_limit;
		size_t call_limit;
		orvo_error_code code;
	};
	// A limit of 0 means no limit, so each case exercises only one of the two. The detail must say
	// which allocator refused, since result memory has limits of its own.
	const Case cases[] = {
	    {"bytes", 1000, 0, ORVO_ERROR_MEMORY_LIMIT},
	    // The string pool's table is the first call, the read buffer the second.
	    {"calls", 0, 1, ORVO_ERROR_ALLOCATION_LIMIT},
	};
	for (const Case &c : cases) {
		TestStream stream;
		stream.bytes = random_bytes(100, 22);
		orvo_stream s = {TestStream::read, nullptr, nullptr, nullptr, &stream};
		orvo_load_options opts = {};
		opts.temp_memory.byte_limit = c.byte_limit;
		opts.temp_memory.call_limit = c.call_limit;
		orvo_error error = {};
		EXPECT_EQ(orvo_load_stream(&s, &opts, &error), nullptr) << c.name;
		EXPECT_EQ(error.code, c.code) << c.name;
		EXPECT_STREQ(error.detail, "temp") << c.name;
	}
}

TEST(StreamLoad, CallerAllocatorsEndWithNothingOutstanding)
{
	struct Heap {
		size_t live = 0;
		size_t calls = 0;
		int retired = 0;
	};
	// Covers an empty input, one of unknown format, one far larger than the 64-byte buffer, and a
	// small valid model, so memory is checked on failing and succeeding paths.
	const std::vector<std::string> inputs = {"", "hello", std::string(50000, 'x'), "v 1 2 3\n"};
	for (const std::string &input : inputs) {
		Heap heap;
		orvo_allocator_settings settings = {};
		settings.allocate = [](void *user, size_t size) -> void * {
			Heap *h = (Heap *)user;
			h->live += size;
			h->calls++;
			return malloc(size);
		};
		settings.release = [](void *user, void *block, size_t size) {
			((Heap *)user)->live -= size;
			free(block);
		};
		settings.release_allocator = [](void *user) { ((Heap *)user)->retired++; };
		settings.user = &heap;
		orvo_load_options opts = {};
		opts.temp_memory = settings;
		opts.result_memory = settings;
		opts.read_buffer_bytes = 64;
		TestStream stream;
		stream.bytes.assign(input.begin(), input.end());
		orvo_stream s = {TestStream::read, nullptr, nullptr, nullptr, &stream};
		orvo_scene *scene = orvo_load_stream(&s, &opts, nullptr);
		// Must accept the null scene of a failed load. For a successful one the result memory
		// stays allocated until here, so the counts are checked only afterwards.
		orvo_free_scene(scene);
		EXPECT_GT(heap.calls, 0u);
		EXPECT_EQ(heap.live, 0u) << input.size();
		EXPECT_EQ(heap.retired, 2) << input.size(); // temp and result
	}
}

TEST(StreamLoad, CancelOnFirstProgressReportStopsTheLoad)
{
	const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
	ProgressLog log;
	log.cancel_at = 0;
	orvo_load_options opts = {};
	opts.on_progress = {ProgressLog::fn, &log};
	// A step below the input size: the parser must ask for more, which
	// reports.
	opts.progress_step_bytes = 8;
	orvo_error error = {};
	EXPECT_EQ(orvo_load_memory(obj.data(), obj.size(), &opts, &error), nullptr);
	EXPECT_EQ(error.code, ORVO_ERROR_CANCELLED);
	// The input is 32 bytes, four steps of 8, so a load that carried on after the cancel would
	// have reported again.
	EXPECT_EQ(log.calls.size(), 1u);
}

TEST(StreamLoad, BytewiseStreamLoadsWithMonotonicProgress)
{
	std::string obj;
	for (int i = 0; i < 300; i++) obj += "v " + std::to_string(i) + " 0 0\n";
	obj += "f 1 2 3\n";
	TestStream stream;
	stream.bytes.assign(obj.begin(), obj.end());
	stream.max_chunk = 1;
	orvo_stream s = {TestStream::read, nullptr, TestStream::size_fn, TestStream::close, &stream};
	ProgressLog log;
	orvo_load_options opts = {};
	opts.on_progress = {ProgressLog::fn, &log};
	opts.progress_step_bytes = 256;
	orvo_error error = {};
	orvo_scene *scene = orvo_load_stream(&s, &opts, &error);
	ASSERT_NE(scene, nullptr) << message_of(error);
	EXPECT_EQ(stream.closes, 1);
	EXPECT_EQ(stream.pos, obj.size());
	// The text is 2898 bytes long, which makes at least 11 full steps of 256.
	ASSERT_GE(log.calls.size(), obj.size() / 256);
	for (size_t i = 0; i < log.calls.size(); i++) {
		EXPECT_EQ(log.calls[i].bytes_total, obj.size());
		if (i > 0) {
			// Equal positions are allowed, as two reports may come without anything consumed
			// between them.
			EXPECT_GE(log.calls[i].bytes_read, log.calls[i - 1].bytes_read);
		}
	}
	orvo_free_scene(scene);
}

} // namespace
