// Writes ZIP archives for the tests of the ZIP and 3MF readers, with the
// forms a reader must take (stored and deflated entries, data descriptors,
// ZIP64 extra fields and end records, an archive comment) and the damage it
// must refuse (sizes that lie, a wrong checksum, damaged data). Written from the format's
// description for the tests alone; it shares nothing with the library.
#pragma once

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace zipfix {

using Bytes = std::vector<unsigned char>;

struct Entry {
	std::string name;
	std::string data;
	bool deflate = true;
	bool descriptor = false; // sizes and CRC after the data, zeros in the local header
	// Sizes and CRC the directory declares instead of the true ones.
	int64_t declared_size = -1;
	int64_t declared_crc = -1;
	// Deflated bytes stored instead of `data` deflated (damaged streams).
	std::string compressed;
};

struct Archive {
	std::vector<Entry> entries;
	bool zip64 = false; // ZIP64 extra fields for every entry, and the ZIP64 end records
	std::string comment;

	Archive &add(const std::string &name, const std::string &data, bool deflate = true)
	{
		Entry e;
		e.name = name;
		e.data = data;
		e.deflate = deflate;
		entries.push_back(e);
		return *this;
	}

	Bytes bytes() const;
};

inline void put16(Bytes &b, uint32_t v)
{
	b.push_back((unsigned char)v);
	b.push_back((unsigned char)(v >> 8));
}
inline void put32(Bytes &b, uint32_t v)
{
	put16(b, v & 0xFFFF);
	put16(b, v >> 16);
}
inline void put64(Bytes &b, uint64_t v)
{
	put32(b, (uint32_t)v);
	put32(b, (uint32_t)(v >> 32));
}

// Raw DEFLATE data of `data` (no zlib header), as ZIP stores it.
inline std::string deflate_raw(const std::string &data, int level = 6)
{
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
	std::string out(deflateBound(&zs, (uLong)data.size()) + 16, '\0');
	zs.next_in = (Bytef *)data.data();
	zs.avail_in = (uInt)data.size();
	zs.next_out = (Bytef *)&out[0];
	zs.avail_out = (uInt)out.size();
	deflate(&zs, Z_FINISH);
	out.resize(zs.total_out);
	deflateEnd(&zs);
	return out;
}

inline Bytes Archive::bytes() const
{
	Bytes out, directory;
	for (const Entry &e : entries) {
		std::string stored = !e.compressed.empty() ? e.compressed : e.deflate ? deflate_raw(e.data) : e.data;
		uint32_t crc = (uint32_t)crc32(0, (const Bytef *)e.data.data(), (uInt)e.data.size());
		if (e.declared_crc >= 0) crc = (uint32_t)e.declared_crc;
		uint64_t size = e.declared_size >= 0 ? (uint64_t)e.declared_size : e.data.size();
		uint64_t csize = stored.size();
		uint64_t offset = out.size();
		uint16_t flags = (uint16_t)((e.descriptor ? 0x0008 : 0) | 0x0800);
		uint16_t method = e.deflate ? 8 : 0;

		Bytes extra;
		if (zip64) {
			put16(extra, 0x0001);
			put16(extra, 24);
			put64(extra, size);
			put64(extra, csize);
			put64(extra, offset);
		}
		// Local header.
		put32(out, 0x04034b50);
		put16(out, zip64 ? 45 : 20);
		put16(out, flags);
		put16(out, method);
		put32(out, 0); // time and date
		put32(out, e.descriptor ? 0 : crc);
		put32(out, e.descriptor ? 0 : (zip64 ? 0xFFFFFFFF : (uint32_t)csize));
		put32(out, e.descriptor ? 0 : (zip64 ? 0xFFFFFFFF : (uint32_t)size));
		put16(out, (uint32_t)e.name.size());
		put16(out, zip64 ? 20 : 0);
		out.insert(out.end(), e.name.begin(), e.name.end());
		if (zip64) {
			put16(out, 0x0001);
			put16(out, 16);
			put64(out, size);
			put64(out, csize);
		}
		out.insert(out.end(), stored.begin(), stored.end());
		if (e.descriptor) {
			put32(out, 0x08074b50);
			put32(out, crc);
			if (zip64) {
				put64(out, csize);
				put64(out, size);
			} else {
				put32(out, (uint32_t)csize);
				put32(out, (uint32_t)size);
			}
		}
		// Directory entry.
		put32(directory, 0x02014b50);
		put16(directory, zip64 ? 45 : 20);
		put16(directory, zip64 ? 45 : 20);
		put16(directory, flags);
		put16(directory, method);
		put32(directory, 0);
		put32(directory, crc);
		put32(directory, zip64 ? 0xFFFFFFFF : (uint32_t)csize);
		put32(directory, zip64 ? 0xFFFFFFFF : (uint32_t)size);
		put16(directory, (uint32_t)e.name.size());
		put16(directory, (uint32_t)extra.size());
		put16(directory, 0); // comment
		put16(directory, 0); // disk
		put16(directory, 0); // internal attributes
		put32(directory, 0); // external attributes
		put32(directory, zip64 ? 0xFFFFFFFF : (uint32_t)offset);
		directory.insert(directory.end(), e.name.begin(), e.name.end());
		directory.insert(directory.end(), extra.begin(), extra.end());
	}
	uint64_t dir_offset = out.size();
	out.insert(out.end(), directory.begin(), directory.end());
	if (zip64) {
		uint64_t end64 = out.size();
		put32(out, 0x06064b50);
		put64(out, 44);
		put16(out, 45);
		put16(out, 45);
		put32(out, 0);
		put32(out, 0);
		put64(out, entries.size());
		put64(out, entries.size());
		put64(out, directory.size());
		put64(out, dir_offset);
		put32(out, 0x07064b50);
		put32(out, 0);
		put64(out, end64);
		put32(out, 1);
	}
	put32(out, 0x06054b50);
	put16(out, 0);
	put16(out, 0);
	put16(out, zip64 ? 0xFFFF : (uint32_t)entries.size());
	put16(out, zip64 ? 0xFFFF : (uint32_t)entries.size());
	put32(out, zip64 ? 0xFFFFFFFF : (uint32_t)directory.size());
	put32(out, zip64 ? 0xFFFFFFFF : (uint32_t)dir_offset);
	put16(out, (uint32_t)comment.size());
	out.insert(out.end(), comment.begin(), comment.end());
	return out;
}

// -- 3MF packages ------------------------------------------------------------

constexpr const char *k_core_ns = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

inline std::string content_types()
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
	       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
	       "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
	       "</Types>";
}

inline std::string relationships(const std::string &target = "/3D/3dmodel.model")
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
	       "<Relationship Target=\"" +
	       target +
	       "\" Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
	       "</Relationships>";
}

// A package of the usual three parts with `model` as the root model part
// (and `extra` parts after it).
inline Archive package(const std::string &model, const std::vector<std::pair<std::string, std::string>> &extra = {})
{
	Archive a;
	a.add("[Content_Types].xml", content_types());
	a.add("_rels/.rels", relationships());
	a.add("3D/3dmodel.model", model);
	for (const auto &[name, data] : extra) a.add(name, data);
	return a;
}

// A model part: `unit` (empty: none), the resources and the build.
inline std::string model(const std::string &resources, const std::string &build, const std::string &unit = "",
                         const std::string &extra_attributes = "")
{
	std::string u = unit.empty() ? "" : " unit=\"" + unit + "\"";
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model" + u + " xmlns=\"" + k_core_ns + "\"" +
	       extra_attributes + ">\n<resources>\n" + resources + "</resources>\n<build>\n" + build + "</build>\n</model>\n";
}

// A unit cube (12 triangles, outward winding) as object `id`.
inline std::string cube_object(int id, const std::string &attributes = "")
{
	std::string type = attributes.find("type=") == std::string::npos ? " type=\"model\"" : "";
	std::string s = "<object id=\"" + std::to_string(id) + "\"" + type + attributes + "><mesh><vertices>";
	const int v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
	for (const auto &p : v) {
		s += "<vertex x=\"" + std::to_string(p[0]) + "\" y=\"" + std::to_string(p[1]) + "\" z=\"" +
		     std::to_string(p[2]) + "\"/>";
	}
	s += "</vertices><triangles>";
	const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
	                      {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
	for (const auto &tri : t) {
		s += "<triangle v1=\"" + std::to_string(tri[0]) + "\" v2=\"" + std::to_string(tri[1]) + "\" v3=\"" +
		     std::to_string(tri[2]) + "\"/>";
	}
	return s + "</triangles></mesh></object>\n";
}

} // namespace zipfix

namespace zipfix {

// A small package that touches most of the reader: base materials and a
// colour group, a mesh with properties, components two deep, a production
// path into a second part, and two build items.
inline Archive sample_package(bool deflate, bool descriptors)
{
	const std::string ns = " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\""
	                       " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\""
	                       " requiredextensions=\"p\"";
	std::string coloured = cube_object(1, " name=\"cube\" pid=\"5\" pindex=\"1\"");
	const std::string first = "<triangle v1=\"0\" v2=\"2\" v3=\"1\"/>";
	coloured.replace(coloured.find(first), first.size(),
	                 "<triangle v1=\"0\" v2=\"2\" v3=\"1\" pid=\"6\" p1=\"0\" p2=\"1\" p3=\"0\"/>");
	std::string resources =
	    "<basematerials id=\"5\"><base name=\"red\" displaycolor=\"#FF0000\"/><base name=\"blue\" "
	    "displaycolor=\"#0000FF\"/></basematerials>"
	    "<m:colorgroup id=\"6\"><m:color color=\"#00FF00\"/><m:color color=\"#FFFFFF80\"/></m:colorgroup>" +
	    coloured +
	    "<object id=\"2\" name=\"pair\"><components><component objectid=\"1\" transform=\"2 0 0 0 2 0 0 0 2 0 0 0\"/>"
	    "<component objectid=\"1\" p:path=\"/3D/other.model\" transform=\"0 1 0 -1 0 0 0 0 1 0 0 3\"/>"
	    "</components></object>\n";
	std::string root = model(resources,
	                         "<item objectid=\"2\"/><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>",
	                         "centimeter", ns);
	Archive a = package(root, {{"3D/other.model", model(cube_object(1, " name=\"other\""), "")}});
	for (Entry &e : a.entries) e.deflate = deflate, e.descriptor = descriptors;
	return a;
}

} // namespace zipfix
