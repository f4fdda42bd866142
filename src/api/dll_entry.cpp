// Load/unload hook of the shared library. No encoder state exists before the
// first tarnEncNew, so there is nothing to set up or tear down here.
namespace tarnenc {
int dll_entry() { return 1; }
}  // namespace tarnenc
