// Scene settings: the file's unit, axes, frame rate and the other global
// settings, from the file's settings properties ("GlobalSettings" of an FBX
// file). A format that states its frame otherwise (glTF's fixed frame, the
// OBJ load options) completes them through its entry in the table of
// formats.

#include "orvo/scene/finalize.h"
#include "orvo/load/stages.h"
#include "orvo/scene/props.h"

#include <math.h>

// Values that files store as a slightly inexact power of ten (a unit scale
// of 100.00000001, or a float widened to double) are snapped to it, so that
// unit comparisons and factors come out exact.
double orvoi_round_if_near(double value)
{
	static constexpr double targets[] = {0.0, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
	                                     1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
	for (double target : targets) {
		double tolerance = fabs(target) * 0x1p-20;
		if (tolerance < 0x1p-120) tolerance = 0x1p-120;
		if (value >= target - tolerance && value <= target + tolerance) return target;
	}
	return value;
}

static const orvo_prop *find_prop(const orvo_props *props, const char *name)
{
	return orvoi_find_value_prop_len(props, name, strlen(name));
}

orvo_axis_code orvoi_find_axis(const orvo_props *props, const char *axis_name, const char *sign_name)
{
	const orvo_prop *axis = find_prop(props, axis_name);
	if (!axis) return ORVO_AXIS_UNKNOWN;
	int64_t a = axis->value_int;
	if (a < 0 || a > 2) return ORVO_AXIS_UNKNOWN;
	const orvo_prop *sign = find_prop(props, sign_name);
	bool negative = sign && sign->value_int <= 0;
	return (orvo_axis_code)(a * 2 + (negative ? 1 : 0));
}

// Frame rates of the FBX time modes (mode 14 is the custom rate). The
// fractional rates are the single-precision constants the format uses,
// widened to double.
static constexpr double time_mode_rates[18] = {
    30.0, 120.0, 100.0, 60.0, 50.0, 48.0, 30.0, 30.0, (double)29.97f,
    (double)29.97f, 25.0, 24.0, 1000.0, (double)23.976f, 0.0, 96.0, 72.0, (double)59.94f,
};

static int64_t find_int(const orvo_props *props, const char *name, int64_t def)
{
	const orvo_prop *prop = find_prop(props, name);
	return prop ? prop->value_int : def;
}

static double find_real(const orvo_props *props, const char *name, double def)
{
	const orvo_prop *prop = find_prop(props, name);
	return prop ? prop->value_real : def;
}

void orvoi_update_scene_settings(orvo_scene_settings *settings)
{
	const orvo_props *props = &settings->props;

	double unit_scale = find_real(props, "UnitScaleFactor", 1.0);
	double original_unit_scale = find_real(props, "OriginalUnitScaleFactor", unit_scale);
	settings->meters_per_unit = orvoi_round_if_near(0.01 * unit_scale);
	settings->original_meters_per_unit = orvoi_round_if_near(0.01 * original_unit_scale);

	settings->file_axes.up_axis = orvoi_find_axis(props, "UpAxis", "UpAxisSign");
	settings->file_axes.front_axis = orvoi_find_axis(props, "FrontAxis", "FrontAxisSign");
	settings->file_axes.coord_axis = orvoi_find_axis(props, "CoordAxis", "CoordAxisSign");
	settings->original_up_axis = orvoi_find_axis(props, "OriginalUpAxis", "OriginalUpAxisSign");

	settings->frame_rate = find_real(props, "CustomFrameRate", 24.0);
	int64_t time_mode = find_int(props, "TimeMode", 11);
	if (time_mode < 0 || time_mode > 17) time_mode = 11;
	settings->time_mode = (uint32_t)time_mode;
	if (time_mode != 14) settings->frame_rate = time_mode_rates[time_mode];

	const orvo_prop *ambient = find_prop(props, "AmbientColor");
	settings->ambient_color = ambient ? ambient->value_vec3 : orvo_vec3{0, 0, 0};
	const orvo_prop *camera = find_prop(props, "DefaultCamera");
	settings->default_camera = camera ? camera->value_str : orvo_string{orvoi_empty_char, 0};

	int64_t protocol = find_int(props, "TimeProtocol", 2);
	settings->time_protocol = protocol < 0 || protocol >= 3 ? 2 : (uint32_t)protocol;
	int64_t snap = find_int(props, "SnapOnFrameMode", 0);
	settings->snap_on_frame_mode = snap < 0 || snap >= 4 ? 0 : (uint32_t)snap;
}

bool orvoi_read_scene_settings(orvoi_context *ctx)
{
	orvoi_prepare_build_state(ctx);
	orvo_scene_settings *settings = &ctx->build.scene.file_settings;
	if (!settings->props.props.data) settings->props.props = orvoi_empty_list<orvo_prop>();
	orvoi_update_scene_settings(settings);
	return true;
}
