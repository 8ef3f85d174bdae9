// The compiled half of the Python package: loads a scene through the C
// library and hands its lists to numpy without copying them. Everything a
// Python user sees is wrapped once more by the pure-Python layer
// (python/orvo/__init__.py), which gives the records their names and
// documentation; this file keeps to plain values and arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string.h>

#include <string>
#include <vector>

#include "python/src/convert.h"
#include "python/src/load_options.h"
#include "python/src/scene_arrays.h"

namespace py = pybind11;

namespace {

// The error classes, made once at import: `LoadError` and one subclass per
// error code, so that callers can catch a kind of failure by class.
struct error_classes {
	py::object base;
	std::vector<py::object> by_code; // index = orvo_error_code
};
error_classes *g_errors = nullptr;

// The Python class name of each error code, in code order.
constexpr const char *k_error_class_names[] = {
	"LoadError",               // ORVO_ERROR_NONE: never raised
	"UnknownError",            // ORVO_ERROR_UNKNOWN
	"FileNotFoundLoadError",   // ORVO_ERROR_FILE_NOT_FOUND
	"EmptyFileError",          // ORVO_ERROR_EMPTY_FILE
	"ExternalFileNotFoundError", // ORVO_ERROR_EXTERNAL_FILE_NOT_FOUND
	"OutOfMemoryError",        // ORVO_ERROR_OUT_OF_MEMORY
	"MemoryLimitError",        // ORVO_ERROR_MEMORY_LIMIT
	"AllocationLimitError",    // ORVO_ERROR_ALLOCATION_LIMIT
	"TruncatedFileError",      // ORVO_ERROR_TRUNCATED_FILE
	"IOLoadError",             // ORVO_ERROR_IO
	"CancelledError",          // ORVO_ERROR_CANCELLED
	"UnrecognizedFormatError", // ORVO_ERROR_UNRECOGNIZED_FILE_FORMAT
	"UninitializedOptionsError", // ORVO_ERROR_UNINITIALIZED_OPTIONS
	"ZeroVertexSizeError",     // ORVO_ERROR_ZERO_VERTEX_SIZE
	"TruncatedVertexStreamError", // ORVO_ERROR_TRUNCATED_VERTEX_STREAM
	"InvalidUTF8Error",        // ORVO_ERROR_INVALID_UTF8
	"FeatureDisabledError",    // ORVO_ERROR_FEATURE_DISABLED
	"BadNurbsError",           // ORVO_ERROR_BAD_NURBS
	"BadIndexError",           // ORVO_ERROR_BAD_INDEX
	"NodeDepthLimitError",     // ORVO_ERROR_NODE_DEPTH_LIMIT
	"ThreadedAsciiParseError", // ORVO_ERROR_THREADED_ASCII_PARSE
	"UnsafeOptionsError",      // ORVO_ERROR_UNSAFE_OPTIONS
	"DuplicateOverrideError",  // ORVO_ERROR_DUPLICATE_OVERRIDE
	"UnsupportedVersionError", // ORVO_ERROR_UNSUPPORTED_VERSION
};
constexpr size_t k_error_class_count = sizeof(k_error_class_names) / sizeof(k_error_class_names[0]);

void make_error_classes(py::module_ &m)
{
	g_errors = new error_classes();
	py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
	py::dict namespace_dict;
	namespace_dict["__module__"] = "orvo";
	namespace_dict["__doc__"] = "A load failed: `code`, `message`, `detail` and `place` say why and where.";
	py::object type = py::reinterpret_borrow<py::object>((PyObject *)&PyType_Type);
	g_errors->base = type("LoadError", py::make_tuple(exception), namespace_dict);
	m.attr("LoadError") = g_errors->base;
	g_errors->by_code.push_back(g_errors->base);
	for (size_t code = 1; code < k_error_class_count; code++) {
		py::dict d;
		d["__module__"] = "orvo";
		py::object cls = type(k_error_class_names[code], py::make_tuple(g_errors->base), d);
		m.attr(k_error_class_names[code]) = cls;
		g_errors->by_code.push_back(cls);
	}
}

// Raised inside the bindings and turned into the error class of its code
// by the translator below.
struct load_failure {
	orvo_error error;
};

std::string string_of(orvo_string s) { return s.data ? std::string(s.data, s.length) : std::string(); }

void raise_load_failure(const load_failure &failure)
{
	const orvo_error &e = failure.error;
	size_t code = (size_t)e.code < k_error_class_count ? (size_t)e.code : (size_t)ORVO_ERROR_UNKNOWN;
	char text[1024];
	orvo_format_error(text, sizeof(text), &e);
	std::string formatted(text);
	while (!formatted.empty() && formatted.back() == '\n') formatted.pop_back();
	py::object instance = g_errors->by_code[code](formatted);
	std::string detail(e.detail, e.detail_length);
	instance.attr("code") = (int)e.code;
	instance.attr("message") = string_of(e.message);
	instance.attr("detail") = detail;
	// The detail names the place of most failures (a path, a byte offset,
	// a line, an element); it is the only place the record has.
	instance.attr("place") = detail.empty() ? py::none() : py::cast(detail);
	PyErr_SetObject(g_errors->by_code[code].ptr(), instance.ptr());
}

// Owns one reference of a loaded scene; the Python `_Scene` object holds
// it, and every array handed out keeps that object alive.
struct scene_holder {
	orvo_scene *scene = nullptr;
	double scale = 1.0;
	unsigned threads = 1; // for work on the scene after the load
	~scene_holder() { orvo_free_scene(scene); }
};

scene_holder *load_scene(py::object source, const py::dict &kwargs)
{
	python_load_request request;
	if (!read_load_request(kwargs, &request)) throw py::value_error(request.refusal);

	// A file-like object is read whole first; bytes are loaded in place.
	std::string path;
	py::bytes data_owner;
	bool from_memory = false;
	const char *data = nullptr;
	size_t data_size = 0;
	if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
	    py::isinstance<py::memoryview>(source)) {
		data_owner = py::bytes(py::module_::import("builtins").attr("bytes")(source));
		from_memory = true;
	} else if (py::hasattr(source, "read")) {
		py::object content = source.attr("read")();
		if (!py::isinstance<py::bytes>(content)) throw py::type_error("the file must be opened in binary mode");
		data_owner = content;
		from_memory = true;
		if (py::hasattr(source, "name") && py::isinstance<py::str>(source.attr("name"))) {
			request.source_name = source.attr("name").cast<std::string>();
		}
	} else {
		py::object fspath = py::module_::import("os").attr("fspath");
		py::object p = fspath(source);
		path = p.cast<std::string>(); // str or bytes alike

	}
	if (from_memory) {
		char *buffer = nullptr;
		Py_ssize_t length = 0;
		PyBytes_AsStringAndSize(data_owner.ptr(), &buffer, &length);
		data = buffer;
		data_size = (size_t)length;
	}

	load_failure failure;
	memset(&failure.error, 0, sizeof(failure.error));
	orvo_scene *scene = nullptr;
	{
		py::gil_scoped_release unlocked;
		python_load_run run;
		orvo_load_options options = make_load_options(&request, &run);
		if (from_memory) {
			scene = orvo_load_memory(data, data_size, &options, &failure.error);
		} else {
			scene = orvo_load_file(path.c_str(), &options, &failure.error);
		}
	}
	if (!scene) throw failure;
	scene_holder *holder = new scene_holder();
	holder->scene = scene;
	holder->scale = request.scale;
	holder->threads = request_threads(&request);
	return holder;
}

} // namespace

PYBIND11_MODULE(_orvo, m)
{
	m.doc() = "The compiled part of orvo; use the `orvo` package instead.";
	make_error_classes(m);
	py::register_exception_translator([](std::exception_ptr p) {
		try {
			if (p) std::rethrow_exception(p);
		} catch (const load_failure &failure) {
			raise_load_failure(failure);
		}
	});
	m.attr("version") = std::to_string(ORVO_VERSION_MAJOR) + "." + std::to_string(ORVO_VERSION_MINOR) + "." + std::to_string(ORVO_VERSION_PATCH);

	py::class_<scene_holder>(m, "_Scene")
	    .def_property_readonly("scale", [](const scene_holder &h) { return h.scale; })
	    .def("node_count", [](const scene_holder &h) { return h.scene->nodes.count; })
	    .def("mesh_count", [](const scene_holder &h) { return h.scene->meshes.count; })
	    .def("material_count", [](const scene_holder &h) { return h.scene->materials.count; })
	    .def("node", [](py::object self, size_t i) {
		    const scene_holder &h = self.cast<const scene_holder &>();
		    if (i >= h.scene->nodes.count) throw py::index_error("node index out of range");
		    return node_record(self, h.scene->nodes.data[i], h.scale);
	    })
	    .def("mesh", [](py::object self, size_t i) {
		    const scene_holder &h = self.cast<const scene_holder &>();
		    if (i >= h.scene->meshes.count) throw py::index_error("mesh index out of range");
		    return mesh_record(self, h.scene->meshes.data[i]);
	    })
	    .def("mesh_polygons", [](py::object self, size_t i) {
		    const scene_holder &h = self.cast<const scene_holder &>();
		    if (i >= h.scene->meshes.count) throw py::index_error("mesh index out of range");
		    return mesh_polygons(self, h.scene->meshes.data[i]);
	    })
	    .def("mesh_triangles", [](py::object self, size_t i) {
		    const scene_holder &h = self.cast<const scene_holder &>();
		    if (i >= h.scene->meshes.count) throw py::index_error("mesh index out of range");
		    return mesh_triangles(h.scene->meshes.data[i]);
	    })
	    .def("material", [](const scene_holder &h, size_t i) {
		    if (i >= h.scene->materials.count) throw py::index_error("material index out of range");
		    return material_record(h.scene->materials.data[i]);
	    })
	    .def("settings", [](const scene_holder &h) { return settings_record(h.scene); })
	    .def("warnings", [](const scene_holder &h) { return warning_texts(h.scene); })
	    .def("world_triangles", [](const scene_holder &h) {
		    py::array_t<float> result;
		    if (!world_triangles(h.scene, h.scale, h.threads, &result)) throw std::bad_alloc();
		    return result;
	    });

	m.def("convert", &convert_model, py::arg("source"), py::arg("output"), py::arg("options"),
	      "Converts a model file as tessaro does; see orvo.convert.");
	m.def("load", &load_scene, py::arg("source"), py::arg("options"),
	      "Loads a scene from a path, bytes or a binary file object; see orvo.load.");
}
