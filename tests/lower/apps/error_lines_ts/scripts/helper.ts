// Functions that autorun.ts calls, failing here; included by its .ts name.
var helperRuns = (typeof helperRuns == 'number' ? helperRuns : 0) + 1;
function helperFails(n: number): string {
  const twice = n * 2;
  return (twice as any).nope();                        // error: function of another file
}

const helper = {
  each(list: number[], fn: (n: number) => void): void {
    for (const n of list) fn(n);
  },
  missing(n: number): unknown {
    const table: Record<string, any> = {};
    return table.lookup(n);                            // error: method of another file
  },
};
