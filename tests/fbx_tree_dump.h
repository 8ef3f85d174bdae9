// Node-tree helpers shared by the FBX reader tests: a canonical text of a
// parsed tree (to compare two parses of the same content) and lookups of
// top-level nodes and children by name.
#pragma once

#include "fbx_test_context.h"

#include <stdio.h>

#include <sstream>
#include <string>

namespace fbxt {

// A canonical text of a node tree: used only to compare two parses.
inline void dump_node(std::ostringstream &out, const orvoi_node *n, int depth)
{
	out << std::string(depth * 2, ' ') << std::string(n->name, n->name_len) << " kinds=" << n->value_kinds;
	if (n->value_kinds == ORVOI_VALUE_ARRAY) {
		const orvoi_value_array *arr = n->array;
		out << " array " << arr->type << " x" << arr->count << ":";
		size_t size = orvoi_array_type_size(arr->type);
		const unsigned char *bytes = (const unsigned char *)arr->data;
		if (arr->type == 's' || arr->type == 'S') {
			for (size_t i = 0; i < arr->count; i++) {
				const orvo_string &s = ((const orvo_string *)arr->data)[i];
				out << " \"" << std::string(s.data, s.length) << "\"";
			}
		} else if (arr->type == 'C') {
			for (size_t i = 0; i < arr->count; i++) {
				const orvo_blob &b = ((const orvo_blob *)arr->data)[i];
				out << " blob(" << std::string((const char *)b.data, b.size) << ")";
			}
		} else if (arr->type != '-') {
			for (size_t i = 0; i < arr->count * size; i++) out << " " << (int)bytes[i];
		}
	} else {
		char num[64];
		for (size_t i = 0; i < ORVOI_MAX_NODE_VALUES; i++) {
			uint32_t kind = orvoi_value_kind(n, i);
			if (kind == ORVOI_VALUE_NUMBER) {
				snprintf(num, sizeof(num), "%.17g", n->values[i].real);
				out << " n(" << num << "," << n->values[i].integer << ")";
			} else if (kind == ORVOI_VALUE_STRING) {
				out << " s(" << std::string(n->values[i].data, n->values[i].length) << "," << n->values[i].text_length
				    << ")";
			}
		}
	}
	out << "\n";
	for (uint32_t i = 0; i < n->num_children; i++) dump_node(out, &n->children[i], depth + 1);
}

inline std::string dump_tree(ParseContext &pc)
{
	std::ostringstream out;
	for (orvoi_node *n : pc.top_nodes()) dump_node(out, n, 0);
	return out.str();
}

inline orvoi_node *child(orvoi_node *n, ParseContext &pc, const char *name)
{
	return n ? orvoi_find_child(n->num_children, n->children, pc.name(name)) : nullptr;
}

inline orvoi_node *top(ParseContext &pc, const char *name)
{
	for (orvoi_node *n : pc.top_nodes()) {
		if (n->name == pc.name(name)) return n;
	}
	return nullptr;
}

} // namespace fbxt
