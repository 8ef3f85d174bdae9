// The keyword arguments of `orvo.load`, checked and turned into the
// library's load options. Named after the converter's own options, so that
// the same words give the same scene in both.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "orvo/orvo.h"

struct worker_lending;

struct python_load_request {
	double output_meters_per_unit = 0.0; // `units`; 0 keeps the file's unit
	bool z_up = true;                    // `z_up`: right-handed Z-up, as the converter writes
	double scale = 1.0;                  // `scale`: applied to world placements and triangles
	bool strict = false;                 // `strict`: strict_parsing
	bool undeformed = false;             // `pose="undeformed"`: skins and shapes not evaluated
	double time = -1.0;                  // `time`: seconds into the animation; -1 = none
	std::string animation;               // `animation`: a name, or an index as digits
	bool animated = false;               // `time` or `animation` was given
	long threads = 0;                    // `threads`: 0 = every core of the process, 1 = none started
	std::string source_name;             // the name of a file object, for external references
	std::string refusal;                 // why the arguments were refused
};

// Reads the keyword dictionary; false with `request->refusal` set when a
// value is not acceptable. Needs the GIL.
bool read_load_request(const pybind11::dict &kwargs, python_load_request *request);

// What a load needs beside its options and that must live as long as the
// load runs: its share of the process's worker threads.
struct python_load_run {
	python_load_run();
	~python_load_run();
	std::unique_ptr<worker_lending> lending;
};

// The threads a load and the work on its scene may use.
unsigned request_threads(const python_load_request *request);

// The load options of `request`; a pool is set up in `run` for `threads`
// other than 1. Runs without the GIL.
orvo_load_options make_load_options(const python_load_request *request, python_load_run *run);
