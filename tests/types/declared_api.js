#!/usr/bin/env node
// Prints, as JSON, what types/kx4.d.ts declares, read through TypeScript's
// own checker (so overloads, optional parameters and unions count as tsc
// sees them):
//
//   node declared_api.js TYPESCRIPT_DIR KX4_D_TS
//
// {"globals": [names],
//  "objects": {"System": {"members": {name: member}}, "File": {"members":
//              {...}, "statics": {...}, "construct": {"min": 0, "max": 2}}},
//  "interfaces": {"Kx4RegRequest": [field names]},
//  "aliases": {"Kx4ControlEvent": [string literals]}}
//
// member: {"kind": "method" | "property", "min", "max", "returns": [kinds]}
// (a property of function type also has min, max and returns: its call's).
// Kinds: void, undefined, never, any, boolean, number, string, null,
// array, function, object.
"use strict";

const path = require("path");
const ts = require(path.join(process.argv[2], "lib", "typescript.js"));
const file = path.resolve(process.argv[3]);

const program = ts.createProgram([file], { noEmit: true, strict: true, target: ts.ScriptTarget.ES2020,
                                            lib: ["lib.es2020.d.ts"], types: [] });
const checker = program.getTypeChecker();
const source = program.getSourceFile(file);

function kinds(type) {
  if (type.isUnion()) return [...new Set(type.types.flatMap(kinds))].sort();
  const f = type.flags;
  if (f & ts.TypeFlags.Void) return ["void"];
  if (f & ts.TypeFlags.Undefined) return ["undefined"];
  if (f & ts.TypeFlags.Never) return ["never"];
  if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return ["any"];
  if (f & ts.TypeFlags.BooleanLike) return ["boolean"];
  if (f & ts.TypeFlags.NumberLike) return ["number"];
  if (f & ts.TypeFlags.StringLike) return ["string"];
  if (f & ts.TypeFlags.Null) return ["null"];
  if (checker.isArrayType(type) || checker.isTupleType(type)) return ["array"];
  if (type.getCallSignatures().length) return ["function"];
  return ["object"];
}

// Least and most arguments over every overload, and every result kind.
function calls(signatures) {
  let min = Infinity, max = 0;
  const returns = new Set();
  for (const s of signatures) {
    min = Math.min(min, s.minArgumentCount);
    max = Math.max(max, s.parameters.length);
    kinds(checker.getReturnTypeOfSignature(s)).forEach((k) => returns.add(k));
  }
  return { min, max, returns: [...returns].sort() };
}

function membersOf(type, skip) {
  const out = {};
  for (const sym of checker.getPropertiesOfType(type)) {
    const name = sym.getName();
    if (skip && skip.has(name)) continue;
    const decl = (sym.getDeclarations() || [])[0];
    const t = checker.getNonNullableType(checker.getTypeOfSymbolAtLocation(sym, decl || source));
    const isMethod = decl && (ts.isMethodSignature(decl) || ts.isMethodDeclaration(decl));
    const member = { kind: isMethod ? "method" : "property" };
    const signatures = t.getCallSignatures();
    if (signatures.length) Object.assign(member, calls(signatures));
    else member.type = kinds(t);
    out[name] = member;
  }
  return out;
}

const result = { globals: [], objects: {}, interfaces: {}, aliases: {} };
for (const statement of source.statements) {
  if (ts.isVariableStatement(statement)) {
    for (const d of statement.declarationList.declarations) {
      const name = d.name.getText(source);
      result.globals.push(name);
      const type = checker.getTypeAtLocation(d.name);
      // An object whose type the standard library declares (Promise) is
      // documented there, not member by member here.
      const own = (type.getSymbol()?.getDeclarations() || []).some((x) => x.getSourceFile() === source);
      if (d.type && ts.isTypeReferenceNode(d.type) && own) result.objects[name] = { members: membersOf(type) };
    }
  } else if (ts.isFunctionDeclaration(statement) && statement.name) {
    result.globals.push(statement.name.text);
  } else if (ts.isClassDeclaration(statement) && statement.name) {
    const name = statement.name.text;
    result.globals.push(name);
    const sym = checker.getSymbolAtLocation(statement.name);
    const staticType = checker.getTypeOfSymbolAtLocation(sym, statement);
    result.objects[name] = {
      members: membersOf(checker.getDeclaredTypeOfSymbol(sym)),
      statics: membersOf(staticType, new Set(["prototype"])),
      construct: calls(staticType.getConstructSignatures()),
    };
  } else if (ts.isInterfaceDeclaration(statement)) {
    const type = checker.getTypeAtLocation(statement.name);
    result.interfaces[statement.name.text] = checker.getPropertiesOfType(type).map((s) => s.getName());
  } else if (ts.isTypeAliasDeclaration(statement)) {
    const type = checker.getTypeAtLocation(statement.name);
    const parts = type.isUnion() ? type.types : [type];
    if (parts.every((t) => t.isStringLiteral())) {
      result.aliases[statement.name.text] = parts.map((t) => t.value);
    }
  }
}
process.stdout.write(JSON.stringify(result, null, 1) + "\n");
