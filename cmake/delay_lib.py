#!/usr/bin/env python3
"""Writes a module-definition file of every function an import library
imports from its DLL, for dlltool to make a delay-import library of.

    delay_def.py NM IMPORT_LIB DLL_NAME OUT_DEF [--x86]

The names are the import library's own: __imp_Name, or on x86
__imp__Name@N, written Name@N as dlltool expects."""
import re
import subprocess
import sys

nm, library, dll, out = sys.argv[1:5]
prefix = '__imp__' if '--x86' in sys.argv[5:] else '__imp_'
symbols = subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout
names = set()
for line in symbols.splitlines():
    m = re.search(r' I (\S+)$', line)
    if m and m.group(1).startswith(prefix):
        names.add(m.group(1)[len(prefix):])
with open(out, 'w') as f:
    f.write('LIBRARY %s\nEXPORTS\n' % dll)
    for name in sorted(names):
        f.write('  %s\n' % name)
