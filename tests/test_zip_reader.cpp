// The ZIP reader: every form of entry it takes reads back exactly, in
// pieces of any size, and every lie an archive tells about its sizes fails
// with a reason naming the entry, before the lie can cost memory. Deflated
// entries are read through each inflater the build has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvo/core/zip_reader.h"
#include "zip_builder.h"

namespace {

using zipfix::Archive;
using zipfix::Bytes;

// An allocator and error record for one archive. Retiring the allocator at
// the end checks that everything was given back.
struct ZipTest {
	orvo_error error = {};
	orvoi_allocator ator = {};
	orvo_allocator_settings settings = {};
	orvoi_zip_archive zip = {};
	Bytes bytes;
	bool opened = false;
	bool zlib_only = false; // read with zlib where the faster inflater is built in

	explicit ZipTest(Bytes b) : bytes(std::move(b))
	{
		orvoi_init_allocator(&ator, &error, &settings, "temp");
		opened = orvoi_zip_open(&zip, &ator, &error, (const char *)bytes.data(), bytes.size());
	}
	~ZipTest()
	{
		orvoi_zip_close(&zip);
		orvoi_retire_allocator(&ator);
	}

	// The entry read whole in pieces of at most `piece` bytes; false on
	// failure (the reason is in `error`).
	bool read(const std::string &name, std::string *out, size_t piece = 4096)
	{
		const orvoi_zip_entry *e = orvoi_zip_find(&zip, name.data(), name.size());
		if (!e) return false;
		zip.zlib_only = zlib_only;
		orvoi_zip_reader r;
		bool ok = orvoi_zip_reader_open(&r, &zip, e);
		std::string buf(piece, '\0');
		while (ok) {
			size_t got = 0;
			ok = orvoi_zip_read(&r, &buf[0], piece, &got);
			if (!ok || got == 0) break;
			out->append(buf.data(), got);
		}
		orvoi_zip_reader_close(&r);
		return ok;
	}

	std::string message() const { return error.message.data ? error.message.data : ""; }
	std::string detail() const { return std::string(error.detail, error.detail_length); }
};

// The inflaters a build reads deflated entries with: zlib always, ISA-L's
// where it is built in.
std::vector<bool> inflaters()
{
#if ORVO_HAVE_ISAL
	return {false, true};
#else
	return {true};
#endif
}

std::string sample_text(size_t size)
{
	std::string s;
	for (size_t i = 0; s.size() < size; i++) s += "<vertex x=\"" + std::to_string(i * 7 % 1000) + "\"/>\n";
	s.resize(size);
	return s;
}

TEST(ZipReader, EveryFormOfEntryReadsBackExactly)
{
	struct Case {
		const char *name;
		bool deflate, descriptor, zip64;
		std::string comment;
	};
	const Case cases[] = {
	    {"stored", false, false, false, ""},
	    {"deflated", true, false, false, ""},
	    {"deflated with a data descriptor", true, true, false, ""},
	    {"stored with a data descriptor", false, true, false, ""},
	    {"ZIP64 extra fields and end records", true, false, true, ""},
	    {"ZIP64 with data descriptors", true, true, true, ""},
	    {"an archive comment holding an end signature", true, false, false, std::string("PK\x05\x06 comment", 12)},
	};
	const std::string big = sample_text(300000), small = "hello", empty;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Archive a;
		a.zip64 = c.zip64;
		a.comment = c.comment;
		for (const std::string *data : {&big, &small, &empty}) {
			zipfix::Entry e;
			e.name = "part" + std::to_string(a.entries.size()) + ".bin";
			e.data = *data;
			e.deflate = c.deflate;
			e.descriptor = c.descriptor;
			a.entries.push_back(e);
		}
		ZipTest t(a.bytes());
		ASSERT_TRUE(t.opened) << t.message() << ": " << t.detail();
		ASSERT_EQ(t.zip.num_entries, 3u);
		for (bool zlib_only : inflaters()) {
			SCOPED_TRACE(zlib_only ? "zlib" : "ISA-L");
			t.zlib_only = zlib_only;
			for (size_t piece : {(size_t)1, (size_t)7, (size_t)65536}) {
				if (piece == 1 && c.deflate) continue; // a byte at a time through zlib is slow under the sanitizer
				std::string got;
				ASSERT_TRUE(t.read("part0.bin", &got, piece)) << t.detail();
				EXPECT_EQ(got, big) << "piece " << piece;
			}
			std::string got_small, got_empty;
			ASSERT_TRUE(t.read("part1.bin", &got_small));
			ASSERT_TRUE(t.read("PART2.BIN", &got_empty)) << "names compare without regard to case";
			EXPECT_EQ(got_small, small);
			EXPECT_EQ(got_empty, "");
			std::string slash;
			EXPECT_TRUE(t.read("/part1.bin", &slash)) << "a leading slash names the same entry";
		}
	}
}

// A deflated entry that inflates to more than its declared size stops at
// that size: it cannot fill memory however far it would go.
TEST(ZipReader, EntriesThatLieAboutTheirSizeFail)
{
	struct Case {
		const char *name;
		int64_t declared_size;
		int64_t declared_crc;
		const char *message;
		const char *detail;
	};
	const std::string data = std::string(200000, 'A') + sample_text(1000);
	const Case cases[] = {
	    {"inflates past its declared size (a ZIP bomb)", 1000, -1, "ZIP entry larger than declared",
	     "bomb.model: inflates past its declared 1000 bytes"},
	    {"inflates to less than declared", (int64_t)data.size() + 5, -1, "Bad DEFLATE data", "bomb.model:"},
	    {"declares more than DEFLATE can expand to", (int64_t)1 << 40, -1, "Invalid ZIP archive",
	     "bomb.model: 1099511627776 bytes cannot inflate"},
	    {"a wrong checksum", -1, 12345, "ZIP entry checksum mismatch", "bomb.model"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Archive a;
		a.zip64 = c.declared_size > (int64_t)0xFFFFFFFF;
		zipfix::Entry e;
		e.name = "bomb.model";
		e.data = data;
		e.declared_size = c.declared_size;
		e.declared_crc = c.declared_crc;
		a.entries.push_back(e);
		for (bool zlib_only : inflaters()) {
			SCOPED_TRACE(zlib_only ? "zlib" : "ISA-L");
			ZipTest t(a.bytes());
			ASSERT_TRUE(t.opened) << t.detail();
			t.zlib_only = zlib_only;
			std::string got;
			EXPECT_FALSE(t.read("bomb.model", &got));
			EXPECT_EQ(t.message(), c.message);
			EXPECT_NE(t.detail().find(c.detail), std::string::npos) << t.detail();
			if (c.declared_size >= 0 && c.declared_size < (int64_t)data.size()) {
				EXPECT_LE(got.size(), (size_t)c.declared_size) << "nothing past the declared size is handed out";
			}
		}
	}
}

// Damaged compressed data fails in either inflater, naming the entry: a
// stream cut short, and bytes overwritten all through the stream (each
// either breaks the stream or changes what it inflates to, which the
// sizes and the checksum then catch).
TEST(ZipReader, DamagedDeflateDataFailsInEitherInflater)
{
	const std::string data = sample_text(60000);
	const std::string packed = zipfix::deflate_raw(data);
	std::vector<std::pair<std::string, std::string>> streams = {{"cut short", packed.substr(0, packed.size() / 2)}};
	for (size_t at = 0; at < packed.size(); at += packed.size() / 16 + 1) {
		std::string damaged = packed;
		damaged[at] = (char)(damaged[at] ^ 0x5A);
		streams.push_back({"byte " + std::to_string(at) + " changed", damaged});
	}
	for (const auto &stream : streams) {
		SCOPED_TRACE(stream.first);
		Archive a;
		zipfix::Entry e;
		e.name = "part.model";
		e.data = data;
		e.compressed = stream.second;
		a.entries.push_back(e);
		for (bool zlib_only : inflaters()) {
			SCOPED_TRACE(zlib_only ? "zlib" : "ISA-L");
			ZipTest t(a.bytes());
			ASSERT_TRUE(t.opened) << t.detail();
			t.zlib_only = zlib_only;
			std::string got;
			EXPECT_FALSE(t.read("part.model", &got));
			const std::string m = t.message();
			EXPECT_TRUE(m == "Bad DEFLATE data" || m == "ZIP entry checksum mismatch" || m == "ZIP entry larger than declared")
			    << m;
			EXPECT_NE(t.detail().find("part.model"), std::string::npos) << t.detail();
			EXPECT_LE(got.size(), data.size());
		}
	}
}

// Damage to the directory is found when the archive is opened.
TEST(ZipReader, DamagedDirectoriesFailWhenOpened)
{
	const Bytes good = Archive().add("a.txt", "some text").add("b.txt", sample_text(5000)).bytes();
	const size_t end = good.size() - 22;
	auto patched = [&](size_t at, std::initializer_list<unsigned char> bytes) {
		Bytes b = good;
		size_t i = at;
		for (unsigned char v : bytes) b[i++] = v;
		return b;
	};
	struct Case {
		const char *name;
		Bytes bytes;
		const char *detail;
	};
	const Case cases[] = {
	    {"too short", Bytes(good.begin(), good.begin() + 10), "too short for a ZIP end record"},
	    {"no end record", Bytes(good.begin(), good.end() - 22), "no end of central directory record"},
	    {"more entries than the directory can hold", patched(end + 8, {0xFF, 0x0F, 0xFF, 0x0F}),
	     "entries cannot fit a central directory"},
	    {"directory offset past the end", patched(end + 16, {0xFF, 0xFF, 0xFF, 0x00}), "outside the archive"},
	    {"split over disks", patched(end + 4, {1, 0}), "several disks"},
	    {"ZIP64 needed but missing", patched(end + 16, {0xFF, 0xFF, 0xFF, 0xFF}), "needs a ZIP64 record"},
	    {"a local header offset past the end", patched(end - 2 * (46 + 5) + 42, {0xFF, 0xFF, 0xFF, 0x0F}),
	     "a.txt: local header outside the archive"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ZipTest t(c.bytes);
		EXPECT_FALSE(t.opened);
		EXPECT_EQ(t.message(), "Invalid ZIP archive");
		EXPECT_NE(t.detail().find(c.detail), std::string::npos) << t.detail();
	}
}

TEST(ZipReader, UnsupportedEntriesNameTheirCause)
{
	Archive a;
	a.add("x.bin", "data", false);
	Bytes b = a.bytes();
	// The method field of the local header (offset 8) and of the directory
	// entry (after the local header, name and data).
	const size_t dir = 30 + 5 + 4;
	for (size_t at : {(size_t)8, dir + 10}) b[at] = 12; // bzip2
	ZipTest t(b);
	ASSERT_TRUE(t.opened);
	std::string got;
	EXPECT_FALSE(t.read("x.bin", &got));
	EXPECT_EQ(t.message(), "Unsupported ZIP entry");
	EXPECT_EQ(t.detail(), "x.bin: compression method 12");
}

} // namespace
