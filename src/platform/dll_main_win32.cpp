// Entry of tarnenc.dll, called by the system at process and thread attach and
// detach. No encoder state exists before the first tarnEncNew, so it does
// nothing and reports success.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
