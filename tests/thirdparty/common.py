"""Helpers shared by the wine tests: run a Windows program under wine64
(tools/wine-run.sh), translate paths, find free ports, take a document's
example, report."""
import os
import re
import socket
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, 'tools', 'wine-run.sh')


def windows_path(path):
    """The path under which a wine program sees a Unix file (drive Z: is /)."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def docs_example(md_path):
    """The script of a document's example: the first ```js block after its
    "## Example" heading."""
    text = open(md_path, encoding='utf-8').read()
    m = re.search(r'^## Example\b.*?^```js\n(.*?)^```', text, re.S | re.M)
    if not m:
        raise RuntimeError('no ```js block after "## Example" in ' + md_path)
    return m.group(1)


def write_docs_example(md_path, out_path):
    """Writes a document's example as a script file (scripts are 8-bit text)."""
    with open(out_path, 'w', encoding='latin-1') as f:
        f.write(docs_example(md_path))


def wine(exe, *args, timeout=60, **popen):
    """Starts exe under wine64 in the build tree's wine session."""
    return subprocess.Popen([WINE_RUN, '--timeout', str(timeout), exe] + [str(a) for a in args],
                            stdin=subprocess.DEVNULL, **popen)


def wine_run(exe, *args, timeout=60):
    """Runs exe to its end: (exit code, stdout, stderr) as text."""
    p = wine(exe, *args, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = p.communicate(timeout=timeout + 30)
    return p.returncode, out, err


def wine_process_stats(marker):
    """Resident memory (kB), open descriptors and threads of the kx4test
    process whose environment holds `marker` (bytes, "NAME=value"), and the
    descriptors of the wine server of this run's prefix (serverFds)."""
    prefix = ('WINEPREFIX=' + os.path.join(os.environ.get('KX4_WINE_DIR', ''), 'prefix')).encode()
    stats = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            env = open('/proc/%s/environ' % pid, 'rb').read().split(b'\0')
            name = open('/proc/%s/comm' % pid).read().strip()
            if marker in env and name.startswith('kx4test'):
                status = open('/proc/%s/status' % pid).read()
                stats['rss'] = int(re.search(r'VmRSS:\s+(\d+)', status).group(1))
                stats['fds'] = len(os.listdir('/proc/%s/fd' % pid))
                stats['threads'] = len(os.listdir('/proc/%s/task' % pid))
            elif name.startswith('wineserver') and prefix in env:
                stats['serverFds'] = len(os.listdir('/proc/%s/fd' % pid))
        except (OSError, AttributeError):
            continue
    return stats


def free_port(kind=socket.SOCK_STREAM):
    """A port on 127.0.0.1 that nobody uses right now."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


class Report:
    """Collects the result of each case; exit code 1 if any failed."""

    def __init__(self, name):
        self.name, self.failures, self.count = name, [], 0

    def check(self, case, ok, detail=''):
        self.count += 1
        print('%s: %s %s%s' % (self.name, 'ok  ' if ok else 'FAIL', case, '' if ok else ': ' + detail))
        sys.stdout.flush()
        if not ok:
            self.failures.append(case)

    def finish(self):
        print('%s: %d of %d cases passed' % (self.name, self.count - len(self.failures), self.count))
        return 1 if self.failures or not self.count else 0
