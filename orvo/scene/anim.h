// Animation records and the scene posed at a moment of an animation
// (anim_eval.cpp).
#pragma once

#include "orvo/load/context.h"

// Stage after mesh finalization: the layers of every stack, the values of
// every layer, and what each value drives.
bool orvoi_link_animations(orvoi_context *ctx);

// Stage after the node transforms: with `evaluate_animation`, the node
// transforms and blend weights at `animation_time` of the chosen
// animation, the node matrices updated.
bool orvoi_evaluate_animation(orvoi_context *ctx);

// The animation the options choose; null with a failure recorded when
// there is no such animation, null without one for a file with none.
const orvo_anim_stack *orvoi_find_anim_stack(orvoi_context *ctx);

// Frames per second of the scene: its own rate, else 30.
double orvoi_frame_rate(const orvo_scene *scene);

// A curve's value at `t` seconds (`fallback` for a curve without keys);
// `cubic_as_linear` plays cubic keys as linear ones.
double orvoi_evaluate_curve(const orvo_anim_curve *curve, double t, double fallback, bool cubic_as_linear);
// A sampler's `components` values at `t` seconds into `out`; rotations
// (four components) are interpolated on the sphere.
void orvoi_evaluate_sampler(const orvo_anim_sampler *sampler, bool rotation, double t, double *out);

// The scene record of a posing outside a load (`orvo_evaluate_scene`):
// `source` with its nodes and meshes copied into result memory and every
// link to them led to the copies; the rest is shared.
bool orvoi_copy_for_posing(orvoi_context *ctx, const orvo_scene *source);

// The weight of `channel` in the pose being evaluated.
double orvoi_channel_weight(const orvoi_context *ctx, const orvo_blend_channel *channel);
