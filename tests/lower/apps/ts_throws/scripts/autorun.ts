// An uncaught error from lowered TypeScript: the start-up script's report
// must name this file's line of the throw.
type Pair = [string, number];

class Registry {
  private entries: Pair[] = [];
  add([name, value]: Pair = ['none', 0]): void {
    this.entries.push([name, value]);
  }
  find(name: string): number {
    for (const [n, v] of this.entries) {
      if (n === name) return v;
    }
    throw new RangeError(`no entry ${name}`);
  }
}

const r = new Registry();
r.add(['a', 1]);
r.find('b');
