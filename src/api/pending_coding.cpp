// Stand-in for the multipass statistics store until the coding subsystem's
// store is built in (no store: a first pass with the internal store fails in
// tarnEncInit with its message). The coding subsystem replaces this file.
#include "api/lifecycle.h"

namespace tarnenc {

bufstream* create_multipass_store(const char*) { return nullptr; }

}  // namespace tarnenc
