// The one include of Python.h; Py_LIMITED_API comes from the build.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
