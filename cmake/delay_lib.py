#!/usr/bin/env python3
"""Makes the delay-import library of a system DLL from MinGW's own import
library: a module-definition file of every function the import library
imports, dlltool's delay library of it, then each function's thunk made a
local symbol.

    delay_lib.py NM DLLTOOL OBJCOPY IMPORT_LIB DLL_NAME OUT_LIB [--x86]

Why the last step: i686 ld drops the code section of an import-library
member whose function symbol nobody calls directly (it takes it for an
unused `jmp *__imp_` stub). In a delay library that section is the thunk
the address slot starts out pointing at, so the slot was left zero and the
first call through `__imp_` jumped to address 0. A local symbol is not
looked at, so the thunk stays wherever its member is linked, and only the
members of functions the program imports are linked. Code must then call
through the headers' dllimport declarations (a direct call fails to link,
which is loud, not a wrong slot). The x64 linker has no such step; the
same library is made there so that both builds go through one rule."""
import os
import re
import subprocess
import sys

nm, dlltool, objcopy, library, dll, out = sys.argv[1:7]
x86 = '--x86' in sys.argv[7:]
# The import library's names: __imp_Name, or on x86 __imp__Name@N, which
# dlltool wants as Name@N and which makes the thunk _Name@N.
prefix = '__imp__' if x86 else '__imp_'
symbols = subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout
names = sorted({m.group(1)[len(prefix):] for m in re.finditer(r' I (\S+)$', symbols, re.M)
                if m.group(1).startswith(prefix)})
if not names:
    sys.exit('delay_lib.py: no functions of %s found in %s' % (dll, library))

base = os.path.splitext(out)[0]
with open(base + '.def', 'w') as f:
    f.write('LIBRARY %s\nEXPORTS\n' % dll)
    f.writelines('  %s\n' % name for name in names)
with open(base + '.thunks', 'w') as f:
    f.writelines(('_' if x86 else '') + name + '\n' for name in names)

if os.path.exists(out):
    os.remove(out)
subprocess.run([dlltool, '--input-def', base + '.def', '--dllname', dll, '--output-delaylib', out]
               + (['--kill-at'] if x86 else []), check=True)
subprocess.run([objcopy, '--localize-symbols=' + base + '.thunks', out], check=True)
