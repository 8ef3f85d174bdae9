// The elements connected to an element, by kind.
#pragma once

#include "orvo/load/context.h"
#include "orvo/scene/finalize.h"

// Sources of `element`'s plain object connections (no property names)
// that are of `type`, in connection order, as a list in result memory.
template <typename List>
bool orvoi_connected_sources(orvoi_context *ctx, const orvo_element *element, orvo_element_type type, List *out)
{
	using Item = typename List::value_type;
	size_t count = 0;
	for (const orvo_connection &c : element->dst_connections) {
		count += c.src->type == type && c.src_prop.length == 0 && c.dst_prop.length == 0;
	}
	*out = orvoi_empty_list<Item>();
	if (count == 0) return true;
	Item *items = orvoi_push<Item>(&ctx->result, count);
	if (!items) return orvoi_fail(ctx, nullptr);
	size_t n = 0;
	for (const orvo_connection &c : element->dst_connections) {
		if (c.src->type == type && c.src_prop.length == 0 && c.dst_prop.length == 0) items[n++] = (Item)c.src;
	}
	*out = orvo_list<Item>{items, n};
	return true;
}
