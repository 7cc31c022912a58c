// Linked into every program of the sanitizer tree, never into a release
// build: no library is unloaded before the leak check at exit.
//
// The GL and window stack loads libraries at run time (libglvnd's vendor
// libraries, Mesa's software driver with LLVM, SDL's X11 libraries) and
// drops them again when the last window or context goes. A one-time
// allocation of such a library is still found at exit, but its frames then
// read "<unknown module>": no suppression can name the library, and the
// same run fails or passes depending on when the driver was unloaded.
// Kept mapped, every frame carries its library and function, so the
// suppression file can name exactly what is the system's own.
#include <dlfcn.h>

extern "C" int dlclose(void* /*handle*/) { return 0; }
