/* Modules that travel in the program's package. Windows loads a DLL only
 * from a file, so a packaged module is written once to a folder of the
 * user's own, named by the module's content, and loaded from there. */
#ifndef KX4_PACKAGED_MODULE_H
#define KX4_PACKAGED_MODULE_H

#include <windows.h>

#include <string>

namespace kx4 {

// With the heap released: loads the package entry `name` (as a script
// names it: "kx4net.dll", "bin/kx4net.dll") from
// %LOCALAPPDATA%\kx4\modules\<SHA-256 of its bytes>\<its file name>,
// writing it there first when it is missing or differs. Null when the
// package has no such entry (problem empty) or it could not be loaded
// (problem says why).
HMODULE loadPackagedModule(const std::string &name, std::string *problem);

}  // namespace kx4

#endif
