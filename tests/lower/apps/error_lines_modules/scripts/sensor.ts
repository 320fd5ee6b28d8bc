// A module of the application whose functions fail where they are marked.
export function parse(text: string): object {
  const trimmed = text.trim();
  if (trimmed[1] === 'o') throw new SyntaxError('not JSON: ' + trimmed); // error: function of a module
  return JSON.parse(trimmed);
}

export class Sensor {
  readonly name: string;
  constructor(name: string) {
    this.name = name;
  }
  read(source: { value: number }): number {
    const scale = 2;
    return source.value * scale;                        // error: method of a module
  }
  async later(): Promise<number> {
    await null;
    const gone: any = null;
    return gone.value;                                  // error: after await in a module
  }
}
// no error: module that loaded
