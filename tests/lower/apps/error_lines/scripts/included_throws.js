// Included by autorun.js; fails while it is being included.
var includedValue = 1;

includedValue.notThere();                              // error: error in an included file
