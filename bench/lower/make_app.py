#!/usr/bin/env python3
"""Writes the application of the pack-time benchmark: 200 files, 5 MB.

    make_app.py FOLDER

100 scripts (80 ES2020 .js, 20 TypeScript .ts) of about 20 KB each, 2 MB
in all; 60 pages and style sheets, 1 MB of text; 40 images, 2 MB of bytes
that do not compress. Deterministic: the same folder every time.
"""

import os
import random
import sys

SCRIPT = """\
class Sensor{i}_{k} {{
  constructor(name, {{ port = {k}, rate = 9600, ...rest }} = {{}}) {{
    this.name = name; this.port = port; this.rate = rate; this.extra = rest;
    this.values = [];
  }}
  get label() {{ return `${{this.name}}@${{this.port}}`; }}
  add(...values) {{ for (const v of values) this.values.push(v); return this; }}
  mean() {{
    let sum = 0;
    for (const v of this.values) sum += v;
    return this.values.length ? sum / this.values.length : 0;
  }}
  report() {{ const {{ name, port }} = this; return {{ name, port, mean: this.mean(), ...this.extra }}; }}
}}
const poll{i}_{k} = (list, limit = 4) => list.slice(0, limit).map((s) => `${{s.label}}=${{s.mean()}}`);
"""
TYPED = """\
interface Reading{i}_{k} {{ volts: number; amps?: number }}
class Meter{i}_{k} {{
  private items: Reading{i}_{k}[] = [];
  constructor(public readonly name: string, private limit: number = {k}) {{}}
  add(...items: Reading{i}_{k}[]): this {{ this.items.push(...items); return this; }}
  get watts(): number {{ return this.items.reduce((s, {{ volts, amps = 1 }}) => s + volts * amps, 0); }}
  over(): boolean {{ return this.items.length > this.limit; }}
}}
const meter{i}_{k} = new Meter{i}_{k}('m{k}').add({{ volts: 230, amps: 2 }});
"""


def main(folder):
    rnd = random.Random(20)
    os.makedirs(folder, exist_ok=True)
    total = 0

    def write(name, data):
        nonlocal total
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    for i in range(100):
        typed = i >= 80
        part = TYPED if typed else SCRIPT
        text = ""
        k = 0
        while len(text) < 20000:
            text += part.format(i=i, k=k)
            k += 1
        write("scripts/m%03d.%s" % (i, "ts" if typed else "js"), text.encode())
    words = ["status", "battery", "load", "runtime", "voltage", "outlet", "shutdown", "event"]
    for i in range(60):
        body = "".join("<p class=\"%s\">%s %d</p>\n" % (rnd.choice(words), rnd.choice(words), rnd.randrange(1000))
                       for _ in range(16700 // 40))
        write("web/page%02d.%s" % (i, "html" if i % 2 == 0 else "css"), body.encode()[:16700])
    for i in range(40):
        write("web/images/img%02d.png" % i, bytes(rnd.getrandbits(8) for _ in range(53500)))
    print("%s: 200 files, %d bytes" % (folder, total))


if __name__ == "__main__":
    main(sys.argv[1])
