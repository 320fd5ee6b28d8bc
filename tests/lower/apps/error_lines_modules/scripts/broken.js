// A module that fails while it loads.
const ready = true;
export const value = ready ? undefinedName : 0;         // error: module that fails while it loads
