#include "python/src/load_options.h"

#include <math.h>
#include <string.h>

#include "app/platform.h"
#include "app/tessaro.h"
#include "app/worker_pool.h"

namespace py = pybind11;

namespace {

// The keywords `load` takes; anything else is refused by name rather than
// ignored, so that a misspelt option is not silently without effect.
constexpr const char *k_keywords[] = {"units", "z_up", "scale", "pose", "time", "animation", "strict", "threads"};

bool known_keyword(const std::string &key)
{
	for (const char *k : k_keywords) {
		if (key == k) return true;
	}
	return false;
}

} // namespace

python_load_run::python_load_run() = default;
python_load_run::~python_load_run() = default;

bool read_load_request(const py::dict &kwargs, python_load_request *request)
{
	for (auto item : kwargs) {
		std::string key = py::str(item.first);
		if (!known_keyword(key)) {
			request->refusal = "unknown option \"" + key + "\"";
			return false;
		}
		py::handle value = item.second;
		if (value.is_none()) continue;
		if (key == "units") {
			std::string text = py::str(value);
			const output_unit *unit = find_output_unit(text.c_str());
			if (!unit) {
				request->refusal = "units \"" + text + "\": unknown unit (use mm, cm, m or in)";
				return false;
			}
			request->output_meters_per_unit = unit->meters;
		} else if (key == "z_up") {
			request->z_up = value.cast<bool>();
		} else if (key == "scale") {
			double s = value.cast<double>();
			if (!isfinite(s) || s == 0.0) {
				request->refusal = "scale must be one finite number other than zero";
				return false;
			}
			request->scale = s;
		} else if (key == "strict") {
			request->strict = value.cast<bool>();
		} else if (key == "threads") {
			long t = value.cast<long>();
			if (t < 0) {
				request->refusal = "threads must be 0 (every core) or more";
				return false;
			}
			request->threads = t;
		} else if (key == "pose") {
			std::string text = py::str(value);
			if (text == "static") {
				request->undeformed = false;
			} else if (text == "undeformed") {
				request->undeformed = true;
			} else {
				request->refusal = "pose \"" + text + "\": use \"static\" or \"undeformed\"";
				return false;
			}
		} else if (key == "time") {
			double t = value.cast<double>();
			if (!isfinite(t) || t < 0.0) {
				request->refusal = "time must be a number of seconds from 0 on";
				return false;
			}
			request->time = t;
			request->animated = true;
		} else if (key == "animation") {
			request->animation = py::isinstance<py::int_>(value) ? std::to_string(value.cast<long>()) : std::string(py::str(value));
			request->animated = true;
		}
	}
	return true;
}

unsigned request_threads(const python_load_request *request)
{
	// The threads the process may keep busy (its affinity mask and CPU
	// quota), as the converter counts them; `threads` caps them.
	unsigned cpus = platform_cpu_count();
	return request->threads != 0 && (unsigned long)request->threads < cpus ? (unsigned)request->threads : cpus;
}

orvo_load_options make_load_options(const python_load_request *request, python_load_run *run)
{
	orvo_load_options options;
	memset(&options, 0, sizeof(options));
	if (request->z_up) options.output_axes = orvo_axes_right_handed_z_up;
	options.output_meters_per_unit = request->output_meters_per_unit;
	options.strict_parsing = request->strict;
	// Materials and their colours are part of what a caller gets, and OBJ
	// keeps them in material libraries: they are read (under the library's
	// rules for references that must stay in the model's folder), and a
	// missing one leaves a warning rather than failing the load. Folder and
	// file names are joined with a slash, which every system takes.
	options.read_external_files = true;
	options.tolerate_missing_external_files = true;
	options.path_separator_char = '/';
	// Skinned and shape-keyed meshes take the pose a viewer shows, as the
	// converter writes them, unless the stored vertices are asked for.
	options.compute_skinning = !request->undeformed;
	// A moment of an animation, picked as the converter's --time and
	// --animation pick it: a whole number by position, anything else by
	// name, cubic keys as the common viewers play them.
	if (!request->undeformed && request->animated) {
		options.evaluate_animation = true;
		options.animation_linear_keys = true;
		options.animation_time = request->time > 0.0 ? request->time : 0.0;
		const std::string &a = request->animation;
		bool digits = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
		if (digits) {
			unsigned long long index = a.size() > 10 ? UINT32_MAX : std::stoull(a);
			options.animation_index = (uint32_t)(index > UINT32_MAX ? UINT32_MAX : index);
		} else if (!a.empty()) {
			options.animation_name = orvo_string{a.data(), a.size()};
		}
	}
	if (!request->source_name.empty()) {
		options.source_name.data = request->source_name.data();
		options.source_name.length = request->source_name.size();
	}
	unsigned threads = request_threads(request);
	size_t workers = threads > 1 ? threads - 1 : 0;
	if (workers > 0) {
		// One pool for the whole process, as for a converter run: loads on
		// several Python threads each borrow from it.
		static worker_pool *pool = new worker_pool(platform_cpu_count() - 1);
		run->lending = std::make_unique<worker_lending>();
		worker_pool_lend(pool, workers, run->lending.get(), &options.worker_pool);
	}
	return options;
}
