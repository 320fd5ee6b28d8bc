// Deliberate misuses of the kx4 API: each case, from one "@misuse" line
// to the next, must fail to compile on its own with the error code it
// names. check_types.py compiles every case as a file of its own.

// @misuse a missing argument TS2554
System.sleep();
// @misuse a number where a text is needed TS2345
System.loadModule(5);
// @misuse a misspelt option field TS2561
System.setRegistry({ root: 'HKEY_CURRENT_USER', pth: 'Software' });
// @misuse an unknown service command TS2769
System.controlService('SERVICE_RESTART', { serviceName: 'x' });
// @misuse the result of exec is not a number TS2322
const n: number = System.exec('cmd');
// @misuse argv is read-only TS2542
argv[0] = 'x';
// @misuse envp values may be missing TS2322
const path: string = envp.PATH;
// @misuse a System function that does not exist TS2339
System.reboot();
// @misuse a File mode that does not exist TS2345
new File('a.txt', 'rw');
// @misuse File properties are read-only TS2540
new File().pos = 3;
// @misuse File.status may give false TS2339
File.status('a.txt').size;
// @misuse extract may give undefined TS2322
const s: string = new File().extract('a');
// @misuse a component type is text, not a number TS2322
Widget.create({ type: 'Frame', utitle: 5 });
// @misuse an event name that does not exist TS2367
Widget.onEvent = function (ev) { return ev.msg === 'CLICK'; };
// @misuse a message box type that does not exist TS2322
Widget.messageBox({ type: 'YES_NO_CANCEL' });
// @misuse hWnd is written by create, not by the script TS2540
const c: Kx4Component = { type: 'Frame' };
c.hWnd = 5;
// @misuse Serial parameters are an object TS2559
new Serial().open('COM3');
// @misuse a socket type that does not exist TS2345
new Socket('http');
// @misuse a server needs its handler TS2554
http.createServer();
// @misuse limits are numbers TS2322
http.createServer({ maxBodySize: '1M' }, function (req, res) { res.end(); });
// @misuse the request's body is read-only TS2540
http.createServer(function (req, res) { req.body = ''; res.end(); });
// @misuse createSSLCertificate needs keyFile TS2345
Socket.createSSLCertificate({ CN: 'localhost' });
// @misuse a key kind that does not exist TS2322
Socket.createSSLCertificate({ keyFile: 'k', newKey: 'dsa' });
// @misuse altNames is an array TS2322
Socket.createSSLCertificate({ keyFile: 'k', altNames: 'ups.local' });
// @misuse a TLS version that does not exist TS2322
new Socket('ssl').minTLS = '1.4';
// @misuse the fingerprint is read-only TS2540
new Socket('ssl').fingerprint = 'x';
// @misuse a power event that does not exist TS2367
System.control = function (event) { if (event === 'CONTROL_HIBERNATE') System.print(event); };
// @misuse the engine's threads are removed TS2339
Duktape.Thread;
// @misuse query parameters are an array TS2345
new SQLite(':memory:').query('select ?', 'x');
// @misuse row values are text TS2322
const v: number = new SQLite(':memory:').query('select 1 as n')[0].n;
// @misuse an SNMP type letter that does not exist TS2345
new Snmp().setOID('.1.3', 'z', '1');
// @misuse walk may give undefined TS2532
new Snmp().walk('.1.3').length;
// @misuse USB requests are objects TS2559
new USB().send(new USB().enumerate()[0], 0xA1);
// @misuse the USB class needs new TS2348
USB();
// @misuse decode takes bytes, not a number TS2345
new TextDecoder().decode(42);
// @misuse a decoder's fatal is fixed when it is made TS2540
new TextDecoder().fatal = true;
// @misuse a timer's extra arguments are those of its callback TS2345
setTimeout((unit: string) => console.log(unit), 10, 42);
// @misuse delay gives a promise, not the value TS2322
const late: number = delay(5, 42);
// @misuse the client's verify is a text or false TS2322
function misuseVerify(web: Kx4Http) { web.request('https://x/', { verify: true }); }
// @misuse the client's response is read-only TS2540
function misuseResponse(web: Kx4Http) { web.requestSync('http://x/').body = ''; }
// @misuse the client needs a URL TS2554
function misuseUrl(web: Kx4Http) { web.requestSync(); }
