// Every declared function used the way docs/ shows it. Compiled with
// tsc --noEmit --strict against types/kx4.d.ts; never run.
/// <reference path="../../types/kx4.d.ts" />

// System (docs/system.md, console.md, processes.md, registry.md, service.md)
const two: any = System.evaluate('calc.js', '1 + 1');
System.openConsole();
System.print('hello ' + two);
const key: string = System.getchar();
const line: string = System.getInput();
const started: boolean = System.exec('cmd /c exit 3', null, true);
System.exec('notepad.exe', 'C:\\', false, true, false);
System.open('https://example.org/');
System.open('regedit.exe', null, 'runas');
const threadId: number = System.createThread(function () { System.print('on a thread'); });
System.createThread("System.print('from text')");
System.sleep(10);
const m: number = System.createMutex();
if (System.lockMutex(m, 100) === 1) System.unlockMutex(m);
System.destroyMutex(m);
System.gc();
if (!System.loadModule('kx4ui.dll')) System.exit(2);
const sys: string = System.getSysName();
const isWindows: boolean = System.getSysName('Windows');
const locale: string = System.getLocale('C');
const pid: number = System.getPID();
const cpuLoad: number | undefined = System.getCPULoad();
const admin: boolean = System.getAdminRights();
if (admin && argv.length > 5) System.shutdown('-reboot -force');
const value: string = System.getRegistry({ root: 'HKEY_CURRENT_USER', path: 'Software\\Kx4', key: 'name', def: 'none' });
const keys: string[] | undefined = System.enumRegistry({ root: 'HKEY_CURRENT_USER', path: 'Software' });
System.setRegistry({ root: 'HKEY_CURRENT_USER', path: 'Software\\Kx4', key: 'name', value: 'x' });
System.delRegistry({ root: 'HKEY_CURRENT_USER', path: 'Software\\Kx4', key: '' });
const installed: boolean | undefined = System.controlService('SERVICE_INSTALL', {
  serviceName: 'kx4agent', commandLine: '"C:\\Program Files\\Agent\\agent.exe" -service',
  displayName: 'Agent', description: 'Watches the UPS', manualStart: 0, onErrorRestartDelay: 60000,
});
System.controlService('CONTROL_REGISTER', { serviceName: 'kx4agent' });
System.control = function (event) { if (event === 'CONTROL_STOP') System.print('stopping'); };
System.control = function (event, eventType, line) {
  if (event === 'CONTROL_POWER_STATUS' && line === 0) System.print('on battery, event ' + eventType);
  else if (event === 'CONTROL_SUSPEND' || event === 'CONTROL_RESUME_AUTOMATIC') System.print(event);
};
const engine: number = Duktape.version;
const hex: string = Duktape.enc('hex', 'ab');
const back: string = Duktape.dec('base64', Duktape.enc('base64', 'ab'));
const caller = Duktape.act(-2);
const line0: number | undefined = caller && caller.lineNumber;
const infoOf: object = Duktape.info({});
Duktape.gc();
const compacted: { a: number } = Duktape.compact({ a: 1 });
System.createLink({ command: argv[0], params: '-tray', link: 'C:\\Users\\me\\Desktop\\Agent.lnk',
                    description: 'Agent', iconPath: argv[0], iconIndex: 1, runas: 0 });
for (const p of System.enumProcesses()) System.print(p.name + ' ' + p.pid);
const path: string | undefined = envp.PATH;
const file = load('scripts/config.json', 'AFS');
const text: string = file.content + file.time;
include('scripts/lib.js');

// File (docs/file.md)
const f = new File('data.bin', 'wb');
const written: number = f.write('\x00\x01\xff');
const closed: boolean | undefined = f.close();
const g = new File();
if (g.open('data.bin', 'rb')) {
  const bytes: string = g.read(3);
  g.seek(-1);
  const pos: number | undefined = g.pos;
  g.close();
}
const pkg = System.package;
if (pkg && pkg.initAFS() && pkg.afs) {
  for (const name in pkg.afs.fsd) System.print(name + ' ' + pkg.afs.fsd[name].size + ' ' + pkg.afs.fsd[name].module);
  const autorun: string | undefined = pkg.extract('scripts/autorun.js');
}
const packed: string = File.compress('aaaa');
const unpacked: string = File.uncompress(packed, 4);
const st = File.status('data.bin');
if (st) System.print(st.type + st.size + new Date(st.time));
File.setTime('data.bin', Date.now());
File.remove('data.bin');
File.createDir('logs');
File.changeDir('logs');
for (const e of File.openDir('*.log')) System.print(e.name + e.type);
File.removeDir('logs');
const cwd: string = File.getCurrentWorkingDir();

// Widget (docs/widget.md)
Widget.init();
Widget.onEvent = function (ev) {
  if (ev.msg === 'PAINT') { Widget.draw(view); return true; }
  if (ev.msg === 'MOUSE_BUTTON' && ev.button === 'RIGHT_UP') { Widget.popupMenu(menu); return true; }
  if (ev.msg === 'COMMAND' && ev.id === 7) return true;
  return false;
};
const icon = Widget.loadIcon(pkg ? pkg.extract('images/icon.png') || '' : '');
const frame: Kx4Component = { type: 'Frame', utitle: 'Agent', hIcon: icon.hIcon, timer: 500 };
const hWnd: number = Widget.create(frame);
const view: Kx4Component = { type: 'Component', hParent: frame.hWnd, utext: 'status', textColor: 0x336699, textStyle: 'BC' };
Widget.create(view);
const image = Widget.loadImage('\x89PNG...');
view.imageWidth = image.imageWidth; view.imageHeight = image.imageHeight; view.imageContent = image.imageContent;
view.x = 0; view.y = 0; view.w = 200; view.h = 100;
Widget.resize(view);
Widget.refresh(view);
Widget.show(frame, 0);
Widget.show(frame);
Widget.setWindowTop(frame);
const edit: Kx4Component = { type: 'Edit', hParent: frame.hWnd, utext: 'COM3' };
Widget.create(edit);
const typed: string = Widget.getProperty(edit, 'utext');
const menu: Kx4Component = { type: 'PopupMenu' };
Widget.create(menu);
Widget.create({ type: 'MenuItem', hParent: menu.hWnd, utext: 'Quit', id: 7, defaultItem: 1 });
Widget.create({ type: 'MenuItem', hParent: menu.hWnd, utext: '-' });
const tray: Kx4Component = { type: 'Systray', utext: 'Agent', hIcon: icon.hIcon, msgUText: 'Started', msgUTitle: 'Agent', msgTimeout: 5000 };
Widget.create(tray);
Widget.setSystray(tray);
tray.command = 'delete';
Widget.setSystray(tray);
const answer: 'OK' | 'CANCEL' | 'YES' | 'NO' | undefined = Widget.messageBox({ utext: 'Shut down now?', utitle: 'Agent', type: 'YES_NO', hParent: frame.hWnd });
const chosen: string | undefined = Widget.openFileDialog({ dir: 'C:\\', filter: 'Logs\0*.log\0' });
const folder: string | undefined = Widget.openDirDialog({ utitle: 'Where to save', path: 'C:\\' });
Widget.playSound('SystemAsterisk');
const web: Kx4Component = { type: 'Web', hParent: frame.hWnd, url: 'about:blank', w: 800, h: 600 };
Widget.create(web);
while (Widget.eventLoop() === 1) { /* one message per turn */ }
Widget.destroy(frame);
declare const external: Kx4External;
const fromPage: any = external.kx4Call('System.getPID()');

// Serial (docs/serial.md)
const port = new Serial();
if (port.open({ port: 'COM3', baudRate: 2400, byteSize: 8 })) {
  port.set({ baudRate: 9600 });
  const sent: number = port.write({ content: 'Q1\r' });
  const frameBytes: string = port.read({ count: 16 });
  const handle: number | undefined = port.handle;
  port.close();
}
for (const p of Serial.list()) System.print(p.name + ' ' + (p.friendlyName || '') + ' ' + (p.hardwareId || ''));

// Socket (docs/socket.md)
const pem: string = Socket.createSSLCertificate({ keyFile: 'server.key', outputFile: 'server.crt', CN: 'localhost', O: 'Example', notAfter: 86400 });
Socket.createSSLCertificate({ keyFile: 'agent.key', newKey: 'ec', password: 'pw', altNames: ['ups.local', '192.168.1.20'] });
const server = new Socket('ssl');
server.cert = 'server.crt';
server.key = 'server.key';
server.bind('*', 8443);
const client: Socket = server.accept();
const request: string = client.recv(4000);
client.send('HTTP/1.0 200 OK\r\n\r\n');
client.close();
const s = new Socket('tcp');
s.setTimeout(5);
s.connect('127.0.0.1', 80);
const peerIp: string | undefined = s.ip;
const tls = new Socket('ssl');
tls.verify = 'system';
tls.connect('example.org', 443);
const pinned: boolean = tls.fingerprint === '3f0a';
const hostName: string = Socket.getHostName();
const localIp: string | undefined = Socket.getLocalAddress();
const named = Socket.getHostInfos('localhost');
System.print(named.host + ' ' + named.ip);
const u = new Socket('udp');
u.minTLS = '1.0';
u.bind('*', 0);
u.sendTo('127.0.0.1', 161, 'x');
const dgram = u.recvFrom('*', 0);
System.print(dgram.ip + dgram.port + dgram.data);

// http's client (docs/http.md, "The client"); `http` is Kx4Http
function fetchStatus(web: Kx4Http): Promise<string> {
  const r: Kx4HttpClientResponse = web.requestSync('http://10.0.0.17/state', {
    method: 'POST', body: new Uint8Array([1, 2]), headers: { 'X-Id': 7, 'Set-Cookie': ['a=1', 'b=2'] },
    timeout: 5000, maxRedirects: 0, keepAlive: false });
  const type: string | undefined = r.headers['content-type'];
  return web.request('https://ups.local/status.json', { verify: false, fingerprint: 'AB:CD', minTLS: '1.3' })
    .then((a) => a.status + ' ' + a.statusText + ' ' + a.url + ' ' + a.body.length + ' ' + String(type) + r.body)
    .then((text) => web.request('https://example.org/', { verify: 'system' }).then((b) => text + b.status));
}

// SQLite (docs/sqlite.md)
const db = new SQLite(':memory:');
db.query('create table readings(sensor, value, note)');
db.query('insert into readings values(?, ?, ?)', ['ups1', 230.5, null]);
for (const row of db.query('select sensor, value, note from readings order by sensor')) {
  const note: string | undefined = row.note;
  System.print(row.sensor + ' ' + row.value);
}
db.close();

// Snmp (docs/snmp.md)
const ups = new Snmp();
ups.open('127.0.0.1:1161', 'public', 2000);
const model = ups.getOID('.1.3.6.1.4.1.99999.70.1.0');
if (model.error === 'no_error') System.print(model.oid + ' ' + model.value);
const next = ups.getNextOID('.1.3.6.1.4.1.99999.70');
const rows = ups.walk('.1.3.6.1.4.1.99999.70', 100);
if (rows) for (const r of rows) System.print(r.oid + '=' + r.value);
const accepted: boolean = ups.setOID('.1.3.6.1.4.1.99999.70.5.0', 'i', '42');
ups.close();

// USB (docs/usb.md)
const usb = new USB();
for (const dev of usb.enumerate()) {
  if (dev.hid && usb.open(dev)) {
    const report: string = usb.send(dev, { requestType: 0xA1, request: 0x01, value: 0x0300 | 12, index: 0, length: 2, timeout: 1000 });
    const packet: string = usb.getAnswer(dev, { endPoint: 0x81, length: 8 });
    usb.close(dev);
  }
}

// console, TextEncoder, TextDecoder, btoa, atob (docs/console.md)
console.log('%s has %d items', 'cart', 3, { id: 7 });
console.info('info');
console.debug('debug');
console.warn('warn');
console.error(new Error('boom'));
const utf8: Uint8Array = new TextEncoder().encode('gr\u00fc\u00df');
const room = new Uint8Array(8);
const progress: { read: number; written: number } = new TextEncoder().encodeInto('abc', room);
const strictDecoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false });
const fromBytes: string = strictDecoder.decode(utf8);
const fromByteString: string = new TextDecoder().decode(new File('a.txt', 'rb').read());
const isFatal: boolean = strictDecoder.fatal;
const b64: string = btoa('bytes');
const raw: string = atob(b64);

// Timers, promise jobs and delay (docs/system.md, "The event loop")
const timer: number = setTimeout((unit: string, count: number) => console.log(unit, count), 10, 'ms', 3);
clearTimeout(timer);
clearInterval(setInterval(() => undefined, 100));
clearImmediate(setImmediate(() => undefined));
clearTimeout(undefined);
queueMicrotask(() => console.log('job'));
async function pollTwice(): Promise<number> {
  await delay(100);
  const answer: number = await delay(5, 42);
  const settled = await Promise.allSettled([delay(1, 'a'), Promise.reject(new Error('no'))]);
  return answer + settled.length;
}
pollTwice().then((n) => console.log(n), (e: unknown) => console.error(e));
async function serveOnce(listener: Socket): Promise<string> {
  const upstream = new Socket('ssl');
  const ok: true = await upstream.connectAsync('ups.local', 443);
  const client: Socket = await listener.acceptAsync();
  const request: string = await client.recvAsync(8192);
  client.close();
  return String(ok) + request;
}

// http's server (docs/http.md)
const httpServer: Kx4HttpServer = http.createServer({ maxBodySize: 65536, keepAliveTimeout: 10000, minTLS: '1.2' }, function (req, res) {
  const name: string = req.query.name || 'world';
  const agent: string | undefined = req.headers['user-agent'];
  if (req.method === 'HEAD') { res.writeHead(204); res.end(); return; }
  res.statusCode = 200;
  res.removeHeader('X-Old');
  const type = res.getHeader('content-type');
  res.setHeader('Content-Type', 'text/plain').setHeader('Set-Cookie', ['a=1', 'b=2']);
  const open: boolean = res.write('hello ');
  res.end(name + ' ' + req.path + ' ' + req.body.length + ' ' + String(agent) + ' ' + String(open) + ' ' + String(type) + ' ' + this.connections);
});
httpServer.listen(8080, '127.0.0.1');
const webPort: number | undefined = httpServer.port;
http.createServer(async (req, res) => { res.writeHead(200, 'OK', { 'X-Secure': String(req.secure) }).end(req.remoteAddress); })
  .listen(0).close();
http.createServer({ cert: 'server.crt', key: 'server.key' }, (req, res) => { res.end(String(webPort)); });
