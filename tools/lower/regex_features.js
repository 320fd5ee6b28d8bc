// Regular-expression features after ES5 that the engine's regular
// expressions lack and that no polyfill can give them (a pattern is
// compiled by the engine itself): what lower.js refuses at pack time,
// with the file and line, instead of a SyntaxError when the code runs.
"use strict";

const ES5 = "the engine's regular expressions are those of ECMAScript 5.1";
const FLAGS = {
  s: `the regular-expression flag s (dotAll) is not available: ${ES5}; write [\\s\\S] for a dot that matches line ends`,
  u: `the regular-expression flag u (unicode) is not available: ${ES5}`,
  y: `the regular-expression flag y (sticky) is not available: ${ES5}`,
  d: `the regular-expression flag d (match indices) is not available: ${ES5}`,
  v: `the regular-expression flag v (unicode sets) is not available: ${ES5}`,
};
const NAMED = `regular-expression named groups are not available: ${ES5}; use numbered groups`;
const LOOKBEHIND = `regular-expression lookbehind (?<= and (?<! is not available: ${ES5}`;

// What pattern and flags use that the engine refuses, as messages.
function regexRefusals(pattern, flags) {
  const out = [];
  for (const f of String(flags || "")) if (FLAGS[f] && !out.includes(FLAGS[f])) out.push(FLAGS[f]);
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\") {
      if (pattern[i + 1] === "k" && pattern[i + 2] === "<" && !out.includes(NAMED)) out.push(NAMED);
      i++;
    } else if (inClass) {
      if (c === "]") inClass = false;
    } else if (c === "[") {
      inClass = true;
    } else if (c === "(" && pattern[i + 1] === "?" && pattern[i + 2] === "<") {
      const m = pattern[i + 3] === "=" || pattern[i + 3] === "!" ? LOOKBEHIND : NAMED;
      if (!out.includes(m)) out.push(m);
    }
  }
  return out;
}

// The refusals of one syntax node: a regular-expression literal, or
// RegExp(...) / new RegExp(...) with literal texts.
function nodeRefusals(node) {
  if (node.type === "RegExpLiteral") return regexRefusals(node.pattern, node.flags);
  if ((node.type === "NewExpression" || node.type === "CallExpression") && node.callee &&
      node.callee.type === "Identifier" && node.callee.value === "RegExp" && node.arguments) {
    const text = (a) => (a && a.expression && a.expression.type === "StringLiteral" ? a.expression.value : "");
    return regexRefusals(text(node.arguments[0]), text(node.arguments[1]));
  }
  return [];
}

module.exports = { regexRefusals, nodeRefusals };
