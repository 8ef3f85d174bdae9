// The state of one load. Every loader routine takes it first.
//
// The context is the format-free core of orvo/core/core_context.h (memory,
// input, errors, strings, the worker pool) with the state of the scene
// being built and of every format's reader added. It derives from the core
// record, so readers write `ctx->error` or `ctx->ator_tmp` as before and a
// core routine takes the context wherever it asks for the core part, while
// orvo/core itself never sees a format.
//
// A new format adds its reader's state record as one member here.
#pragma once

#include "orvo/core/core_context.h"
#include "orvo/scene/content_state.h"
#include "orvo/scene/scene_state.h"
#include "orvo/fbx/fbx_state.h"
#include "orvo/obj/obj_state.h"
#include "orvo/gltf/gltf_state.h"
#include "orvo/threemf/threemf_state.h"

struct orvoi_context : orvoi_core_context {
	// Elements, file ids and connections as the readers register them,
	// until finalization resolves them.
	orvoi_content_state content;
	// Scene being built and finalized.
	orvoi_scene_state build;

	// The readers' own state, one member a format.
	orvoi_fbx_state fbx;
	orvoi_obj_state obj;
	orvoi_gltf_state gltf;
	orvoi_3mf_state threemf;
};
