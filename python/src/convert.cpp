/*
 * Runs one model conversion for Python and returns its report as a Python object. Keyword options
 * are checked and gathered into a settings value before any global is touched, so a bad option
 * raises with nothing changed. The conversion then runs without the GIL and under one lock, with
 * the globals swapped in before it and put back after. Its outcome is written as a JSON line,
 * which Python's own `json.loads` parses once the GIL is held again.
 */
#include "python/src/convert.h"

#include <math.h>

#include <chrono>
#include <mutex>
#include <string>

#include "app/batch.h"
#include "app/platform.h"
#include "app/tessaro.h"

namespace py = pybind11;

namespace {

// The converter keeps its settings in globals, as a program run once
// would: conversions from Python take turns, each setting them for itself
// and putting the earlier values back.
std::mutex g_convert_lock;

struct converter_settings {
	double scale;
	int keep_axes;
	double output_unit;
	unsigned threads;
	int undeformed;
	double pose_time;
	const char *animation;

	static converter_settings current()
	{
		// Positional: the order must match the field declarations above.
		return {g_scale, g_keep_axes, g_output_unit, g_threads, g_undeformed, g_pose_time, g_animation};
	}
	void apply() const
	{
		g_scale = scale;
		g_keep_axes = keep_axes;
		g_output_unit = output_unit;
		g_threads = threads;
		g_undeformed = undeformed;
		g_pose_time = pose_time;
		g_animation = animation;
	}
};

converter_settings settings_from(const py::dict &kwargs, bool *verbose, std::string *animation)
{
	// The starting pose time of -1 can't collide with a given one, since `time` below refuses
	// negative values.
	converter_settings s = {1.0, 0, 0.0, 0, 0, -1.0, nullptr};
	for (auto item : kwargs) {
		std::string key = py::str(item.first);
		py::handle value = item.second;
		// None counts as not given, so the default stays.
		if (value.is_none()) continue;
		if (key == "units") {
			std::string text = py::str(value);
			const output_unit *unit = find_output_unit(text.c_str());
			if (!unit) throw py::value_error("units \"" + text + "\": unknown unit (use mm, cm, m or in)");
			s.output_unit = unit->meters;
		} else if (key == "z_up") {
			// The flag is inverted: `z_up=True` gives `keep_axes` 0, which is also the default.
			s.keep_axes = value.cast<bool>() ? 0 : 1;
		} else if (key == "scale") {
			s.scale = value.cast<double>();
			if (!isfinite(s.scale) || s.scale == 0.0) throw py::value_error("scale must be one finite number other than zero");
		} else if (key == "threads") {
			long t = value.cast<long>();
			if (t < 0) throw py::value_error("threads must be 0 (every core) or more");
			s.threads = (unsigned)t;
		} else if (key == "pose") {
			std::string text = py::str(value);
			if (text != "static" && text != "undeformed") {
				throw py::value_error("pose \"" + text + "\": use \"static\" or \"undeformed\"");
			}
			s.undeformed = text == "undeformed";
		} else if (key == "time") {
			s.pose_time = value.cast<double>();
			if (!isfinite(s.pose_time) || s.pose_time < 0.0) throw py::value_error("time must be a number of seconds from 0 on");
		} else if (key == "animation") {
			*animation = py::isinstance<py::int_>(value) ? std::to_string(value.cast<long>()) : std::string(py::str(value));
		} else if (key == "verbose") {
			*verbose = value.cast<bool>();
		} else {
			throw py::type_error("convert() got an unknown option \"" + key + "\"");
		}
	}
	return s;
}

} // namespace

py::dict convert_model(const std::string &source, const std::string &output, const py::dict &kwargs)
{
	bool verbose = false;
	std::string animation;
	converter_settings wanted = settings_from(kwargs, &verbose, &animation);
	// The settings only borrow this text, so `animation` must outlive the conversion; without a
	// name the pointer stays null.
	if (!animation.empty()) wanted.animation = animation.c_str();
	py::object json_loads = py::module_::import("json").attr("loads");

	std::string line;
	std::string printed_out, printed_err;
	{
		// The GIL goes first, so a call waiting for its turn doesn't stall other Python threads.
		// Leaving the block undoes this in reverse: the lock is freed before the GIL is retaken.
		// No Python object may be touched in between.
		py::gil_scoped_release unlocked;
		std::lock_guard<std::mutex> turn(g_convert_lock);
		converter_settings earlier = converter_settings::current();
		wanted.apply();
		console_block console = console_held();
		auto start = std::chrono::steady_clock::now();
		conversion_result result = {};
		// A failed conversion raises nothing here: it stays in the status and reaches the caller
		// through the report.
		batch_status status = BATCH_FAILED;
		// The input is never replaced by its own conversion, whatever the
		// spelling of the two names.
		if (same_file_name(source.c_str(), output.c_str()) || platform_same_file(source.c_str(), output.c_str())) {
			console_err(&console, "  ! output name would overwrite the input %s\n", source.c_str());
		} else if (convert(&console, source.c_str(), output.c_str(), &result)) {
			status = BATCH_CONVERTED;
		}
		double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		earlier.apply();
		batch_entry entry = {source.c_str(), output.c_str(), status, result, seconds, &console};
		char *text = batch_report_line(&entry);
		// Copied because `text` is freed next; a null leaves `line` empty, which raises below,
		// where the GIL is held again.
		if (text) line = text;
		free(text);
		if (verbose) console_print_held(&console);
		console_release(&console);
	}
	if (line.empty()) throw std::bad_alloc();
	return json_loads(line);
}
