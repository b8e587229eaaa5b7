// The extension's only exported symbol.
#include "module/init.h"

PyMODINIT_FUNC PyInit__quorvane_xlsx(void) { return qx::module::module_definition(); }
