#!/usr/bin/env python3
"""types/kx4.d.ts against docs/*.md, so that the two cannot drift apart:
every documented function, static, constructor, property, option field,
global and event name is declared, with the documented number of
arguments and kind of result; nothing is declared that the docs do not
describe.

    declarations_match_docs.py [TYPESCRIPT_DIR]

TYPESCRIPT_DIR defaults to TypeScript in the packages of tools/node-deps.sh.
"""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from documented_api import Documented  # noqa: E402

DECLARATIONS = os.path.join(TOP, "types", "kx4.d.ts")
TYPESCRIPT = None


def declared():
    tsdir = TYPESCRIPT
    if tsdir is None:
        sys.path.insert(0, os.path.join(TOP, "tools"))
        import kx4pack
        tsdir = os.path.join(kx4pack.node_modules_dir(), "typescript")
    out = subprocess.run(["node", os.path.join(HERE, "declared_api.js"), tsdir, DECLARATIONS],
                         stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout)


def fits(kind, returns):
    """Whether a declared result (kinds) is what the docs say (kind)."""
    if kind == "void":
        return returns == ["void"]
    return kind in returns or "any" in returns


class DeclarationsMatchDocs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.docs = Documented(os.path.join(TOP, "docs"))
        cls.decl = declared()

    def member(self, owner, where, name):
        obj = self.decl["objects"].get(owner)
        if obj is None:
            return None
        if where == "new":
            return obj.get("construct")
        return obj["statics" if where == "static" else "members"].get(name)

    def assertNone(self, problems):
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_every_record_table_is_checked(self):
        self.assertNone(["%s: map it to what declares its names" % t for t in self.docs.unmapped])

    def test_documented_functions_are_declared_alike(self):
        problems = []
        for (owner, where, name), mentions in sorted(self.docs.functions.items()):
            label = "%s %s.%s" % (where, owner, name)
            origin = mentions[0][3]
            got = self.member(owner, where, name)
            if got is None or "min" not in got:
                problems.append("%s (%s) is not declared as a function" % (label, origin))
                continue
            want = (min(m[0] for m in mentions), max(m[1] for m in mentions))
            if (got["min"], got["max"]) != want:
                problems.append("%s takes %d to %d arguments in the docs (%s), %d to %d declared"
                                % ((label,) + want + (origin, got["min"], got["max"])))
            for _, _, kind, where_said in mentions:
                if where != "new" and kind and not fits(kind, got["returns"]):
                    problems.append("%s gives %s in the docs (%s), %s declared"
                                    % (label, kind, where_said, "|".join(got["returns"])))
        self.assertNone(problems)

    def test_declared_functions_are_documented(self):
        problems = []
        for owner, obj in sorted(self.decl["objects"].items()):
            for where, table in (("member", obj["members"]), ("static", obj.get("statics", {}))):
                for name, m in sorted(table.items()):
                    named = where == "member" and name in self.docs.records.get(("object", owner), {})
                    if m["kind"] == "method" and (owner, where, name) not in self.docs.functions and not named:
                        problems.append("%s %s.%s is declared but not documented" % (where, owner, name))
        self.assertNone(problems)

    def test_properties_and_fields(self):
        problems = []
        for (kind, name), fields in sorted(self.docs.records.items()):
            if kind == "object":
                have = set(self.decl["objects"][name]["members"])
            else:
                have = set(self.decl["interfaces"].get(name, []))
            for field, origin in sorted(fields.items()):
                if field not in have:
                    problems.append("%s.%s (%s) is not declared" % (name, field, origin))
        for owner, obj in sorted(self.decl["objects"].items()):
            for name, m in sorted(obj["members"].items()):
                if (m["kind"] == "property" and name not in self.docs.records.get(("object", owner), {})
                        and (owner, name) not in self.docs.callbacks):
                    problems.append("property %s.%s is declared but not documented" % (owner, name))
        for (_, name), fields in self.docs.records.items():
            if _ == "interface":
                for field in self.decl["interfaces"].get(name, []):
                    if field not in fields:
                        problems.append("%s.%s is declared but not documented" % (name, field))
        self.assertNone(problems)

    def test_globals(self):
        declared_globals = set(self.decl["globals"])
        modules = {"Widget", "Serial", "Socket", "SQLite", "Snmp", "USB", "http"}
        self.assertNone(["global %s is documented but not declared" % g
                         for g in sorted(self.docs.globals - declared_globals)] +
                        ["global %s is declared but not documented" % g
                         for g in sorted(declared_globals - self.docs.globals - modules)])

    def test_control_events(self):
        events = set(self.decl["aliases"]["Kx4ControlEvent"])
        problems = ["System.control event %s is documented but not declared" % e
                    for e in sorted(self.docs.control_events - events)]
        problems += ["System.control event %s is declared but not documented" % e
                     for e in sorted(events - self.docs.control_events)]
        control = self.decl["objects"]["System"]["members"]["control"]
        if control["max"] != 1 + self.docs.control_extra:
            problems.append("System.control gets the event name and up to %d more arguments in the "
                            "docs; declared with %d parameters" % (self.docs.control_extra, control["max"]))
        self.assertNone(problems)

    def test_callbacks(self):
        problems = []
        for (owner, name), ((required, total), origin) in sorted(self.docs.callbacks.items()):
            got = self.decl["objects"][owner]["members"].get(name)
            if got is None or got.get("max") != total:
                problems.append("%s.%s is called with %d arguments (%s); declared %s"
                                % (owner, name, total, origin, got))
        self.assertNone(problems)

    def test_texts_of_unions(self):
        problems = []
        for union, documented in sorted(self.docs.values.items()):
            have = set(self.decl["aliases"].get(union, []))
            problems += ["%s: %s is documented but not declared" % (union, v) for v in sorted(documented - have)]
            problems += ["%s: %s is declared but not documented" % (union, v) for v in sorted(have - documented)]
        self.assertEqual(len(self.docs.values), 4, "a table of values was not found")
        self.assertNone(problems)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        TYPESCRIPT = sys.argv.pop(1)
    unittest.main()
