#pragma once

// The sanitizers' type check (debug builds) looks at an object's memory through a pipe it opens;
// once the server has used up its descriptors it cannot, and reports a fault that is not there.
// Functions that a server out of descriptors must still run, and whose objects' types are never in
// doubt, are marked with this.
#if defined(__GNUC__)
#define NO_TYPE_CHECK __attribute__((no_sanitize("vptr")))
#else
#define NO_TYPE_CHECK
#endif
