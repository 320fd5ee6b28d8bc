"""The script API as docs/*.md describe it, read from their tables,
headings and signatures, for the comparison with types/kx4.d.ts
(declarations_match_docs.py).

A function is documented by a heading (`## open(params)`,
`### System.sleep(ms)`, `## new Socket(type)`), a row of a function
table (`| `File.status(path)` | ... |`) or a list item
(`- `Socket.getHostName()`: ...`). `[x]` is an optional argument; a
function shown with different argument lists counts the fewest required
and the most in all. A class page's unqualified functions are the
instances'; those qualified with the class name are static.
"""

import collections
import os
import re

# The object each page documents; a name qualified with another known
# object belongs to that one.
PAGE_OBJECT = {
    "system.md": "System", "console.md": "System", "processes.md": "System",
    "registry.md": "System", "service.md": "System", "file.md": "File",
    "widget.md": "Widget", "serial.md": "Serial", "socket.md": "Socket",
    "sqlite.md": "SQLite", "snmp.md": "Snmp", "usb.md": "USB", "http.md": "http",
}
# Objects a page names by a lower-case variable (`server.listen(port)`,
# `res.end([data])`): their functions are fields of the interface that
# declares them.
OBJECT_INTERFACES = {
    "http.md": {"server": "Kx4HttpServer", "req": "Kx4HttpRequest", "res": "Kx4HttpResponse"},
}
# Objects made with new (their statics are qualified with the class name).
CLASSES = {"File", "Serial", "Socket", "SQLite", "Snmp", "USB"}

# Tables of properties or option fields: (page, section) -> where their
# names are declared: ("object", Name) for the object's own properties,
# ("interface", Name) for an option record or result object.
RECORD_TABLES = {
    ("system.md", "Globals"): ("object", "System"),
    ("file.md", "Properties"): ("object", "File"),
    ("file.md", "The package"): ("interface", "Kx4Package"),
    ("socket.md", "Properties"): ("object", "Socket"),
    ("http.md", "Options"): ("interface", "Kx4HttpServerOptions"),
    ("http.md", "The server object"): ("interface", "Kx4HttpServer"),
    ("http.md", "Requests"): ("interface", "Kx4HttpRequest"),
    ("http.md", "Responses"): ("interface", "Kx4HttpResponse"),
    ("snmp.md", "open(ipAddress, communityName, [timeout])"): ("object", "Snmp"),
    ("socket.md", "Socket.createSSLCertificate(descriptor)"): ("interface", "Kx4CertificateDescriptor"),
    ("registry.md", "The request"): ("interface", "Kx4RegRequest"),
    ("service.md", "The service configuration"): ("interface", "Kx4ServiceConfig"),
    ("processes.md", "System.createLink(link)"): ("interface", "Kx4Link"),
    ("processes.md", "System.enumProcesses()"): ("interface", "Kx4Process"),
    ("serial.md", "Parameters"): ("interface", "Kx4SerialParams"),
    ("snmp.md", "getOID(requestOid) and getNextOID(requestOid)"): ("interface", "Kx4SnmpAnswer"),
    ("usb.md", "Device objects and their names"): ("interface", "Kx4UsbDevice"),
    ("usb.md", "send(device, request)"): ("interface", "Kx4UsbRequest"),
    ("usb.md", "getAnswer(device, request)"): ("interface", "Kx4UsbRead"),
    ("http.md", "The response"): ("interface", "Kx4HttpClientResponse"),
    ("widget.md", "The component object"): ("interface", "Kx4Component"),
    ("widget.md", "The tray icon"): ("interface", "Kx4Component"),
}

# Tables whose first column lists the values of a declared union of
# texts: (page, section, first header) -> the union's name.
VALUE_TABLES = {
    ("service.md", "Calling it", "Command"): "Kx4ServiceCommand",
    ("snmp.md", "getOID(requestOid) and getNextOID(requestOid)", "Code"): "Kx4SnmpError",
    ("widget.md", "Component types", "`type`"): "Kx4ComponentType",
    ("widget.md", "Events", "`msg`"): "Kx4EventName",
}

CALL = re.compile(r"(?:(new)\s+)?(?:([A-Za-z_]\w*)\.)?([A-Za-z_]\w*)\(([^()]*)\)")
CODE = re.compile(r"`([^`]+)`")


def split_row(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


class Page:
    """A document's sections (heading, body lines) and tables (section,
    header cells, rows of cells)."""

    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.sections = []
        self.tables = []
        heading, body, fenced = "", [], False
        i = 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("```"):
                fenced = not fenced
            if not fenced and re.match(r"#+ ", line):
                self.sections.append((heading, body))
                heading, body = re.sub(r"^#+\s+", "", line), []
            elif (not fenced and line.startswith("|") and i + 1 < len(lines)
                  and re.match(r"^\|[\s|:-]+\|$", lines[i + 1])):
                header = split_row(line)
                rows = []
                i += 2
                while i < len(lines) and lines[i].startswith("|"):
                    rows.append(split_row(lines[i]))
                    i += 1
                self.tables.append((heading, header, rows))
                continue
            else:
                body.append(line)
            i += 1
        self.sections.append((heading, body))


def arguments(text):
    """(required, total) of an argument list as the docs write it."""
    text = text.strip()
    if not text:
        return 0, 0
    parts = [p.strip() for p in text.split(",")]
    required = sum(1 for p in parts if not p.startswith("["))
    return required, len(parts)


def result_kind(text):
    """What a result text says a function gives, when it says it plainly:
    void, boolean, number, string or array; None when it does not."""
    t = text.replace("`", "").strip().lower()
    if re.match(r"undefined\b", t):
        return "void"
    if re.match(r"(true|false)\b", t):
        return "boolean"
    if re.match(r"(an? |the )?(array|list)\b", t):
        return "array"
    if re.search(r"\(a number\)|^a number\b|^the number\b", t):
        return "number"
    if re.match(r"an? (string|text)\b", t):
        return "string"
    return None


class Documented:
    """functions[(object, where, name)] = [(required, total, kind, origin)]
    with where "member", "static" or "new"; records[(kind, name)] =
    {field: origin}; callbacks[(object, name)] = ((required, total),
    origin); values[union] = {text}; control_events and control_extra,
    the most arguments after the name that one of them gets; globals."""

    def __init__(self, docs):
        self.functions = collections.defaultdict(list)
        self.records = collections.defaultdict(dict)
        self.callbacks = {}
        self.control_events = set()
        self.control_extra = 0
        self.values = collections.defaultdict(set)
        self.globals = set()
        self.unmapped = []
        for name in sorted(PAGE_OBJECT):
            self._read(Page(os.path.join(docs, name)))

    def _function(self, page, call, kind, origin):
        new, qualifier, name, args = call.groups()
        owned = OBJECT_INTERFACES.get(page.name, {}).get(qualifier)
        if owned:
            self.records[("interface", owned)][name] = origin
            return
        owner = PAGE_OBJECT[page.name]
        if qualifier in PAGE_OBJECT.values():
            owner = qualifier
        elif qualifier and qualifier[0].isupper():
            return              # another library's call (Date, JSON, ...)
        if new:
            where = "new"
            if name != owner:
                return
        elif owner in CLASSES and qualifier == owner:
            where = "static"
        else:
            where = "member"
        required, total = arguments(args)
        self.functions[(owner, where, name)].append((required, total, kind, origin))

    def _read(self, page):
        for heading, body in page.sections:
            origin = "%s: ## %s" % (page.name, heading)
            m = re.match(r"The (\w+) property$", heading)
            if m:
                self.records[("object", PAGE_OBJECT[page.name])][m.group(1)] = origin
            calls = []
            at = 0
            while True:
                m = CALL.match(heading, at)
                if not m:
                    break
                calls.append(m)
                nxt = re.match(r",\s+(?:and\s+)?|\s+and\s+", heading[m.end():])
                if not nxt:
                    break
                at = m.end() + nxt.end()
            text = " ".join(body)
            kind = None
            r = re.search(r"\b[Rr]eturns ([^.;]*)", text)
            if r and len(calls) == 1:
                kind = result_kind(r.group(1))
            for m in calls:
                self._function(page, m, kind, origin)
            for line in body:
                item = re.match(r"\s*- `([^`]+)`:", line)
                if item and CALL.fullmatch(item.group(1)):
                    self._function(page, CALL.fullmatch(item.group(1)), None,
                                   "%s: %s" % (page.name, line.strip()))
            for m in re.finditer(r"[Tt]he script defines `(\w+)\.(\w+)\(([^)]*)\)`", text):
                self.callbacks[(m.group(1), m.group(2))] = (arguments(m.group(3)), origin)
        for heading, header, rows in page.tables:
            self._table(page, heading, header, rows)

    def _table(self, page, heading, header, rows):
        origin = "%s: table under ## %s" % (page.name, heading)
        first = header[0]
        if first in ("Function", "Method") or header[:2] == ["#", "Function"]:
            col = header.index("Usage string") if "Usage string" in header else header.index(first if first != "#" else "Function")
            result = next((header.index(h) for h in ("Result", "Returns") if h in header), None)
            for row in rows:
                for code in CODE.findall(row[col]):
                    m = CALL.fullmatch(code)
                    if m:
                        kind = result_kind(row[result]) if result is not None else None
                        self._function(page, m, kind, origin)
        elif first in ("Property", "Field", "Global"):
            target = RECORD_TABLES.get((page.name, heading))
            if target is None:
                self.unmapped.append(origin)
                return
            for row in rows:
                for code in CODE.findall(row[0]):
                    name = code.split(".")[-1]
                    if first == "Global":
                        self.globals.add(name)
                        # the members of its own that the row names
                        for member in re.findall(r"`%s\.([a-z]\w*)`" % re.escape(name), row[1]):
                            self.records[("object", name)][member] = origin
                    elif re.fullmatch(r"\w+", name):
                        self.records[target][name] = origin
        elif header[:2] in (["Event", "Name"], ["Message", "Arrives"]):
            col = 1 if first == "Event" else 0
            self.control_events.update(re.findall(r"'(CONTROL_\w+)'", " ".join(r[col] for r in rows)))
        elif header[:2] == ["Message", "Arguments after the name"]:
            for row in rows:
                self.control_events.update(re.findall(r"'(CONTROL_\w+)'", row[0]))
                extra = 0 if row[1] == "none" else len(row[1].split(","))
                self.control_extra = max(self.control_extra, extra)
        union = VALUE_TABLES.get((page.name, heading, first))
        if union:
            for row in rows:
                m = re.fullmatch(r"""`?(["'])(\w+)\1`?""", row[0])
                if m:
                    self.values[union].add(m.group(2))
