// `orvo.convert`: one conversion as the command line makes it, returning
// its report record instead of printing it.
#pragma once

#include <pybind11/pybind11.h>

// Converts `source` into `output` with the converter's options given as
// keywords (`units`, `z_up`, `scale`, `threads`, `verbose`); returns the
// record the converter's `--report` writes for the file, as a dict.
pybind11::dict convert_model(const std::string &source, const std::string &output, const pybind11::dict &kwargs);
