// Declarations of the kx4 runtime's script API: the globals the host
// defines (System, File, argv, envp, load, include), and the classes of
// the modules (Widget, Serial, Socket, SQLite, Snmp, USB), which exist once
// System.loadModule has loaded their DLL. The texts come from docs/; each
// declaration names the document that says more.
//
// Use: `/// <reference path="kx4.d.ts" />` at the top of a script, or list
// this file in tsconfig.json's "files". Scripts are not modules: no import
// or export.
//
// Byte strings: binary content (file contents, package entries, serial,
// socket and USB data, PNG files, pixels) travels in strings of one
// character per byte, codes 0 to 255. They are typed `string` here. Where
// the runtime takes bytes (File.write, compress and uncompress, Socket.send
// and sendTo, Serial.write, USB.send, Widget.loadImage and loadIcon, SQLite
// parameters as blobs) a buffer does as well: Kx4Bytes.

/** Bytes given to the runtime: a byte string, or an ArrayBuffer, a typed
 * array or a DataView (exactly the bytes it covers). */
type Kx4Bytes = string | ArrayBuffer | ArrayBufferView;

// ------------------------------------------------------------------ System

/** The event names `System.control` receives (docs/console.md, docs/service.md): console and service
 * events, and the power events of a service or of a program with Widget windows. */
type Kx4ControlEvent =
  | "CONTROL_START" | "CONTROL_STOP" | "CONTROL_LOGOFF" | "CONTROL_SHUTDOWN"
  | "CONTROL_SUSPEND" | "CONTROL_RESUME_AUTOMATIC" | "CONTROL_RESUME_USER" | "CONTROL_POWER_STATUS"
  | "CONTROL_POWER_EVENT";

/** Commands of `System.controlService` (docs/service.md). */
type Kx4ServiceCommand =
  | "SERVICE_INSTALL" | "SERVICE_UNINSTALL" | "SERVICE_START" | "SERVICE_STOP"
  | "CONTROL_REGISTER" | "CONTROL_START" | "CONTROL_STOP";

/** The registry request of `getRegistry`, `enumRegistry`, `setRegistry` and `delRegistry` (docs/registry.md). */
interface Kx4RegRequest {
  /** The root key, by name: 'HKEY_LOCAL_MACHINE', 'HKEY_CURRENT_USER', ... Default 'HKEY_LOCAL_MACHINE'. */
  root?: string;
  /** The key below the root, parts separated by `\`; '' (the default) is the root itself. */
  path?: string;
  /** The value's name (get, set, del); '' (the default) is the key's unnamed value, and makes `delRegistry` delete the key itself. */
  key?: string;
  /** The text `setRegistry` stores. Default ''. */
  value?: string;
  /** What `getRegistry` returns when there is no value to read. Default ''. */
  def?: string;
}

/** The service configuration of `System.controlService` (docs/service.md). */
interface Kx4ServiceConfig {
  /** The service's key name. Default ''. */
  serviceName?: string;
  /** Program and arguments as the service manager starts them (SERVICE_INSTALL); without it nothing is installed. */
  commandLine?: string;
  /** The name shown to users (SERVICE_INSTALL). Default ''. */
  displayName?: string;
  /** The description shown to users (SERVICE_INSTALL). Default ''. */
  description?: string;
  /** 1: the service may interact with the desktop (SERVICE_INSTALL). Default 0. */
  interactive?: number;
  /** Non-zero: started on demand; 0 (the default): started at boot (SERVICE_INSTALL). */
  manualStart?: number;
  /** 0 or more: restart the failed service after this many ms; negative (default -1): no failure action. */
  onErrorRestartDelay?: number;
  /** The account the service runs under (SERVICE_INSTALL), as 'NT AUTHORITY\\LocalService'. Default '': LocalSystem for a new service. */
  account?: string;
  /** That account's password, used only with `account` (SERVICE_INSTALL). Default ''. */
  password?: string;
}

/** The description of a shell shortcut for `System.createLink` (docs/processes.md). */
interface Kx4Link {
  /** The shortcut's target. */
  command?: string;
  /** The target's command-line arguments. */
  params?: string;
  /** The path of the `.lnk` file to write. */
  link?: string;
  /** The shortcut's description (its tooltip). */
  description?: string;
  /** The file that holds the icon. */
  iconPath?: string;
  /** The icon's index in that file. Default 0. */
  iconIndex?: number;
  /** Greater than 0: the shortcut asks to run its target as administrator. */
  runas?: number;
}

/** One running process, as `System.enumProcesses` lists it. */
interface Kx4Process {
  /** Base name of the executable, e.g. 'explorer.exe'; '' when its modules cannot be read. */
  readonly name: string;
  /** The process id. */
  readonly pid: number;
}

/** The host's functions (docs/system.md, console.md, processes.md, registry.md, service.md). */
interface Kx4System {
  /** Evaluates `source` against the global object under `fileName` (error reports name it) and returns its completion value. */
  evaluate(fileName: string, source: string): any;
  /** Makes a console and sends standard output there; installs the control-event handler (docs/console.md). */
  openConsole(): void;
  /** Writes `msg` and a line break to standard output. */
  print(msg: any): void;
  /** The next byte of standard input as a one-character string; '\xFF' at end of input. Other threads run meanwhile. */
  getchar(): string;
  /** The next line of standard input with its "\n"; "" at end of input. */
  getInput(): string;
  /** Starts a program (hidden window); `wait`: until it ends. `silent` and `useExecV` are read and ignored. True if it started (docs/processes.md). */
  exec(command: string, directory?: string | null, wait?: boolean, silent?: boolean, useExecV?: boolean): boolean;
  /** Opens a file or URL through the shell; a third argument asks for the 'runas' verb. True if the shell accepted it. */
  open(file: string, params?: string | null, runas?: "runas"): boolean;
  /** Runs `fn` (or evaluates the program text) on a new script thread with a context of its own; returns at once
   * with the thread's id, or -1 when no thread could be started. */
  createThread(fn: (() => void) | string): number;
  /** Sleeps `ms` milliseconds; 0 only yields. Other script threads run meanwhile. */
  sleep(ms: number): void;
  /** A new mutex's number; 0 when none could be made. */
  createMutex(): number;
  /** Releases the mutex once and closes it; a number naming no live mutex does nothing. */
  destroyMutex(mutex: number): void;
  /** Waits up to `timeout` ms (default: forever); 1 when the mutex was acquired, else 0. */
  lockMutex(mutex: number, timeout?: number): 0 | 1;
  /** Releases the mutex; does nothing when this thread does not own it. */
  unlockMutex(mutex: number): void;
  /** Forces a full garbage collection; finalizers of unreachable objects run. */
  gc(): void;
  /** Ends the process at once with `exitCode` (default 0). */
  exit(exitCode?: number): never;
  /** Loads a module DLL (kx4ui.dll, kx4com.dll, ...), which defines its object on the global object. */
  loadModule(path: string): boolean;
  /** The system name, 'Windows NT/6.01.01'; with a value: true when the name contains it. */
  getSysName(): string;
  getSysName(value: string): boolean;
  /** Sets the C library's locale to `name` (default: the user's) and returns the locale now in effect. */
  getLocale(name?: string): string;
  /** The process id. */
  getPID(): number;
  /** The processor load in percent, or undefined when the counter is unavailable. */
  getCPULoad(): number | undefined;
  /** True when the process runs with administrator rights. */
  getAdminRights(): boolean;
  /** Logs off, shuts down, restarts or hibernates at once: '-hibernate', '-shutdown', '-shutoff', '-reboot', none (log off); '-force' closes applications without asking. */
  shutdown(params: string): boolean;
  /** Reads one string value; `request.def` when there is none (docs/registry.md). */
  getRegistry(request: Kx4RegRequest): string;
  /** The names of a key's sub-keys, or undefined. */
  enumRegistry(request: Kx4RegRequest): string[] | undefined;
  /** Writes one string value, creating keys as needed. */
  setRegistry(request: Kx4RegRequest): void;
  /** Deletes one value, or the key itself when `key` is ''. */
  delRegistry(request: Kx4RegRequest): void;
  /** Installs, removes, starts or stops a service, or runs as one (docs/service.md). */
  controlService(command: "SERVICE_INSTALL" | "SERVICE_UNINSTALL" | "SERVICE_START" | "SERVICE_STOP",
                 config: Kx4ServiceConfig): boolean | undefined;
  controlService(command: "CONTROL_REGISTER" | "CONTROL_START" | "CONTROL_STOP", config: Kx4ServiceConfig): void;
  /** Writes a shell shortcut (docs/processes.md). */
  createLink(link: Kx4Link): void;
  /** Every running process, each once. */
  enumProcesses(): Kx4Process[];
  /** The executable with the application's package, opened by the start-up script. */
  package?: File;
  /** The application's handler of console, service and power events; the host only calls it (docs/console.md,
   * docs/service.md). Power events carry the event type as Windows gives it (the PBT_ number);
   * 'CONTROL_POWER_STATUS' also `line`, where the power comes from: 0 battery, 1 mains, 255 unknown. */
  control?: (event: Kx4ControlEvent, eventType?: number, line?: number) => void;
}

declare var System: Kx4System;

/** The executable's full path, then the command-line arguments (read-only elements). */
declare const argv: readonly string[];
/** One string per environment variable, names upper-cased: `envp.PATH`. */
declare const envp: { readonly [name: string]: string | undefined };
/** The global object (set by the start-up script). */
declare var global: any;

/** The engine's own object (docs/system.md), without `Duktape.Thread` and `Duktape.fin`. */
interface Kx4Duktape {
  /** The engine's version: 20700 for 2.7.0. */
  readonly version: number;
  /** The engine's build, as text. */
  readonly env: string;
  /** Encodes a value: 'hex' or 'base64' of a string's bytes, or 'jx' / 'jc' (JSON with the engine's extensions). */
  enc(format: "hex" | "base64" | "jx" | "jc", value: any, replacer?: any, space?: string | number): string;
  /** Decodes what `enc` made. */
  dec(format: "hex" | "base64" | "jx" | "jc", text: string, reviver?: any): any;
  /** Forces a garbage collection; true when it ran. */
  gc(flags?: number): boolean;
  /** Compacts an object's storage; returns the object. */
  compact<T>(obj: T): T;
  /** Internal information about a value. */
  info(value: any): object;
  /** The call stack entry `depth` levels up (-1 is the caller of act): function, pc, lineNumber. */
  act(depth: number): { function: Function; pc: number; lineNumber: number } | undefined;
  /** The host's: places every new error at the line and file it belongs to. It cannot be replaced. */
  readonly errCreate: (error: any) => any;
}
declare var Duktape: Kx4Duktape;

/** Reads a file from the package ('AFS': the package first) or from disk ('DISK', the default: the package only when the file is not on disk). */
declare function load(fileName: string, mode?: "AFS" | "DISK"): { content: string; time: number };
/** Evaluates a file once per process under its own name. */
declare function include(fileName: string, mode?: "AFS" | "DISK"): void;

// -------------------------------------------------------------------- Text

/** Writers of a line each, formatted as Node formats (docs/console.md): a first argument that is a string may
 * hold `%s %d %i %f %j %o %O %c %%`; other arguments follow, objects shown as Node's util.inspect shows them.
 * UTF-8 to a file or pipe, UTF-16 to a console; each line is written out before the call returns. */
interface Kx4Console {
  /** To standard output. */
  log(...data: any[]): void;
  /** To standard output. */
  info(...data: any[]): void;
  /** To standard output. */
  debug(...data: any[]): void;
  /** To standard error. */
  warn(...data: any[]): void;
  /** To standard error. */
  error(...data: any[]): void;
}
declare var console: Kx4Console;

/** Text to UTF-8 bytes (docs/console.md); a lone surrogate becomes U+FFFD. */
declare class TextEncoder {
  constructor();
  /** Always 'utf-8'. */
  readonly encoding: "utf-8";
  /** The UTF-8 bytes of `input` (its text; none for undefined). */
  encode(input?: string): Uint8Array;
  /** As many whole characters of `source` as fit into `destination`: units of `source` read, bytes written. */
  encodeInto(source: string, destination: Uint8Array): { read: number; written: number };
}

/** UTF-8 bytes to text (docs/console.md). */
declare class TextDecoder {
  /** `label`: 'utf-8' (or another name of it); any other throws RangeError. */
  constructor(label?: string, options?: { fatal?: boolean; ignoreBOM?: boolean });
  /** Always 'utf-8'. */
  readonly encoding: "utf-8";
  /** Whether invalid UTF-8 throws TypeError instead of decoding to U+FFFD. */
  readonly fatal: boolean;
  /** Whether a leading byte order mark is kept. */
  readonly ignoreBOM: boolean;
  /** The text of the bytes: a buffer, a view, or a byte string as File.read gives (kx4's extension). */
  decode(input?: Kx4Bytes, options?: { stream?: false }): string;
}

/** Base64 of a byte string; a character above U+00FF throws. */
declare function btoa(data: string): string;
/** The byte string that base64 text stands for; text that is not base64 throws. */
declare function atob(data: string): string;

// -------------------------------------------------------------- Event loop

// Each script thread has its own timers and promise jobs; callbacks run on
// the thread that set them, while it waits in the host (docs/system.md, "The event loop").

/** Runs `callback(...args)` once, `ms` milliseconds (at least 1) from now; the timer's id. */
declare function setTimeout<A extends any[]>(callback: (...args: A) => void, ms?: number, ...args: A): number;
/** Runs `callback(...args)` every `ms` milliseconds, on a steady beat, until cleared; the timer's id. */
declare function setInterval<A extends any[]>(callback: (...args: A) => void, ms?: number, ...args: A): number;
/** Runs `callback(...args)` at the thread's next wait; the timer's id. */
declare function setImmediate<A extends any[]>(callback: (...args: A) => void, ...args: A): number;
/** Stops a timer of this thread; an id that names none (undefined, a finished timer) is ignored. */
declare function clearTimeout(id?: number): void;
declare function clearInterval(id?: number): void;
declare function clearImmediate(id?: number): void;
/** Runs `callback` as a promise job: when the running evaluation ends, before any timer. */
declare function queueMicrotask(callback: () => void): void;
/** A promise fulfilled (with `value`) after `ms` milliseconds: `await delay(100)` lets the thread's other work go on. */
declare function delay(ms: number): Promise<void>;
declare function delay<T>(ms: number, value: T): Promise<T>;
/** The built-in Promise (the lib's declaration, repeated: the host provides it). */
declare var Promise: PromiseConstructor;

// -------------------------------------------------------------------- File

/** Modes of `File.open`: binary 'rb', 'wb', 'ab', 'r+b', 'w+b', 'a+b', or text mode without 'b'. */
type Kx4FileMode = "rb" | "wb" | "ab" | "r+b" | "w+b" | "a+b" | "r" | "w" | "a" | "r+" | "w+" | "a+";

/** One entry of a package directory (docs/packaging.md). */
interface Kx4PackageEntry {
  /** Bytes once inflated. */
  readonly size: number;
  /** Bytes of its zlib stream in the package. */
  readonly csize: number;
  /** The source file's time, ms since 1970. */
  readonly time: number;
  /** File offset of its stream. */
  readonly pos: number;
  /** Further attributes from the packager's manifest (`module`, `recurse`, ...). */
  readonly [attribute: string]: string | number | boolean;
}

/** The package `initAFS` read from a file. */
interface Kx4Package {
  /** The package's length in bytes. */
  readonly size: number;
  /** Its offset in the file (the size of the program in front of it). */
  readonly pos: number;
  /** The directory: one entry per path, '/' separators. */
  readonly fsd: { readonly [path: string]: Kx4PackageEntry };
}

/** `File.status` of an existing path. */
interface Kx4FileStatus {
  readonly size: number;
  /** Modification time, ms since 1970 (whole seconds). */
  readonly time: number;
  readonly type: "dir" | "file";
}

/** Files, the package appended to the executable, zlib and the file system (docs/file.md). */
declare class File {
  /** A closed File; with a path, `open(path, mode)` at once. */
  constructor(path?: string, mode?: Kx4FileMode);
  /** The path as given to `open`. */
  readonly path?: string;
  /** The mode as given to `open`. */
  readonly mode?: string;
  /** The file's size in bytes when it was opened. */
  readonly length?: number;
  /** The file's modification time when it was opened, ms since 1970. */
  readonly time?: number;
  /** The position after the last operation. */
  readonly pos?: number;
  /** The package read by `initAFS`. */
  readonly afs?: Kx4Package;
  /** Opens a file (closing one that was open); true when it was opened. */
  open(path: string, mode: Kx4FileMode): boolean;
  /** Closes the file: true when the buffered bytes were written; undefined on a closed object. */
  close(): boolean | undefined;
  /** Up to `count` bytes (default `length`) from the current position, one character per byte. */
  read(count?: number): string;
  /** Writes the bytes of `content`; the number written. */
  write(content: Kx4Bytes): number;
  /** Moves to `pos`; a negative `pos` counts back from the end. */
  seek(pos: number): void;
  /** Reads the package at the end of the file into `afs`; true when there is one. */
  initAFS(): boolean;
  /** The content of one package entry; undefined for an empty entry or a closed file. */
  extract(fileName: string): string | undefined;
  /** The zlib stream of the content's bytes. */
  static compress(content: Kx4Bytes): string;
  /** The inflated bytes; `size` is the capacity to allow, at least the inflated length. */
  static uncompress(content: Kx4Bytes, size: number): string;
  /** `{size, time, type}`, or false when the path does not exist. */
  static status(path: string): Kx4FileStatus | false;
  /** Deletes a file; true when it was deleted. */
  static remove(path: string): boolean;
  /** Sets modification and access time (ms since 1970); true when set. */
  static setTime(path: string, time: number): boolean;
  /** Creates a folder; false when it exists or its parent does not. */
  static createDir(path: string): boolean;
  /** Makes `path` the process's current directory. */
  static changeDir(path: string): boolean;
  /** The entries matching a search pattern ('C:\\data\\*.log'), in the order Windows lists them. */
  static openDir(pattern: string): { readonly name: string; readonly type: "dir" | "file" }[];
  /** Removes an empty folder. */
  static removeDir(path: string): boolean;
  /** The current directory, with backslashes; "" if it cannot be read. */
  static getCurrentWorkingDir(): string;
}

// ------------------------------------------------------------------ Widget

/** Types of component `Widget.create` makes (docs/widget.md). */
type Kx4ComponentType =
  | "Frame" | "Dialog" | "Component" | "Web" | "Systray" | "Edit" | "TextArea" | "PopupMenu" | "MenuItem";

/** The component object: what a window, control, menu or tray icon is made from; natives read its fields and write `hWnd`, `style`, `show`, `utext`, `command`. */
interface Kx4Component {
  /** What `create` makes. Default "Frame". */
  type?: Kx4ComponentType | string;
  /** Caption (Frame, Dialog). Default "Title". */
  utitle?: string;
  /** Text of an Edit, TextArea or MenuItem ("-": separator); written by `getProperty`; tray tip text. */
  utext?: string;
  /** Parent window; for a MenuItem its PopupMenu's handle. Default 0. */
  hParent?: number;
  /** Icon from `Widget.loadIcon` (Frame, Dialog, and the tray icon). Default 0. */
  hIcon?: number;
  /** Visible (1, the default) or hidden (0); written by `show`. */
  show?: number;
  /** Period in ms of a "TIMER" event; negative (the default -1): none. */
  timer?: number;
  /** Font face of Edit, TextArea and drawn text. Default "Arial". */
  textFont?: string;
  /** Character height. Default 12. */
  textSize?: number;
  /** "B" bold, "I" italic; for draw also "C" centred, "R" right-aligned. Default "". */
  textStyle?: string;
  /** 0xRRGGBB. Default 0. */
  textColor?: number;
  /** Text reference point. Default 0. */
  textPosX?: number;
  /** Text reference point. Default 0. */
  textPosY?: number;
  /** An image from `Widget.loadImage`. */
  imageWidth?: number;
  imageHeight?: number;
  imageContent?: string;
  /** Client rectangle for `resize` and `draw`. */
  x?: number;
  y?: number;
  w?: number;
  h?: number;
  /** Command id of a MenuItem. Default 0. */
  id?: number;
  /** Non-zero: the MenuItem is the menu's default item. Default 0. */
  defaultItem?: number;
  /** The page a "Web" component shows. */
  url?: string;
  /** openFileDialog: initial folder. */
  dir?: string;
  /** openFileDialog: initial file name. */
  file?: string;
  /** openFileDialog: description, NUL, patterns, NUL, ... ending with a NUL. */
  filter?: string;
  /** openDirDialog: folder to pre-select. */
  path?: string;
  /** Written by `create`: the window (or menu) handle. */
  readonly hWnd?: number;
  /** Written by `create`: the style used. */
  readonly style?: number;
  /** Tray balloon text; a balloon is shown only when present (setSystray). */
  msgUText?: string;
  /** Tray balloon title (setSystray). Default empty. */
  msgUTitle?: string;
  /** Tray balloon time-out in ms (setSystray). Default 0. */
  msgTimeout?: number;
  /** "add" (the default), "modify" or "delete" (setSystray); written by setSystray. */
  command?: "add" | "modify" | "delete";
}

/** Messages of `Widget.onEvent`. */
type Kx4EventName =
  | "DESTROY" | "MOVE" | "RESIZE" | "MINIMIZE" | "PAINT" | "CLOSE" | "ERASE" | "EDIT_CHANGE"
  | "COMMAND" | "TIMER" | "MOUSE_OVER" | "MOUSE_OUT" | "MOUSE_BUTTON";

/** The event object `Widget.onEvent` receives. */
interface Kx4Event {
  /** The window the message is for. */
  hWnd: number;
  msg: Kx4EventName;
  /** MOVE: client origin; MOUSE_OVER, MOUSE_BUTTON: pointer position. */
  x?: number;
  y?: number;
  /** RESIZE: client size. */
  w?: number;
  h?: number;
  /** COMMAND: the whole wParam (menu item id; control notifications carry their code << 16). */
  id?: number;
  /** MOUSE_BUTTON: which button went down or up. */
  button?: "LEFT_DOWN" | "LEFT_UP" | "RIGHT_DOWN" | "RIGHT_UP";
}

/** The description object of `Widget.messageBox`. */
interface Kx4MessageBox {
  /** Owner window. Default 0. */
  hParent?: number;
  /** Message text. */
  utext?: string;
  /** Box caption. */
  utitle?: string;
  /** Buttons. Default "OK". */
  type?: "OK" | "OK_CANCEL" | "YES_NO";
}

/** The description object of `Widget.openFileDialog`. */
interface Kx4FileDialog {
  /** Owner window. Default 0. */
  hParent?: number;
  /** Initial folder. */
  dir?: string;
  /** Initial file name. Default empty. */
  file?: string;
  /** Description, NUL, patterns, NUL, ... ending with a NUL: 'Logs\0*.log\0'. */
  filter?: string;
}

/** The description object of `Widget.openDirDialog`. */
interface Kx4DirDialog {
  /** Owner window. Default 0. */
  hParent?: number;
  /** Instruction text. */
  utitle?: string;
  /** Folder to pre-select. */
  path?: string;
}

/** The kx4ui module: windows, controls, events, images, tray icon, menus and dialogs (docs/widget.md). */
interface Kx4Widget {
  /** Prepares the module; later calls do nothing. */
  init(): void;
  /** Creates what `cmp.type` names; the handle, 0 when nothing was made. Writes `hWnd` and `style`. */
  create(cmp: Kx4Component): number;
  /** Destroys `cmp.hWnd` (its "DESTROY" event runs during the call) and sets it to undefined. */
  destroy(cmp: Kx4Component): void;
  /** Shows (`show` omitted or non-zero) or hides the window. */
  show(cmp: Kx4Component, show?: number | boolean): void;
  /** Brings the window to the top. */
  setWindowTop(cmp: Kx4Component): void;
  /** Reads an Edit's text into `cmp.utext`; any other name gives undefined. */
  getProperty(cmp: Kx4Component, name: "utext"): string;
  getProperty(cmp: Kx4Component, name: string): string | undefined;
  /** Waits for one message of this thread and dispatches it: 1, 0 after WM_QUIT, -1 on failure. */
  eventLoop(): 1 | 0 | -1;
  /** Decodes a PNG file's content into pixels for `draw`. */
  loadImage(png: Kx4Bytes): { imageWidth: number; imageHeight: number; imageContent: string };
  /** Makes an icon from a PNG file's content. */
  loadIcon(png: Kx4Bytes): { iconWidth: number; iconHeight: number; hIcon: number };
  /** Paints the image and, for a "Component", the text; call it from the "PAINT" event. */
  draw(cmp: Kx4Component): void;
  /** Edit and TextArea: sets the text to `cmp.utext`; other types: repaints. */
  refresh(cmp: Kx4Component): void;
  /** Moves and sizes the window so that its client area is `x`, `y`, `w`, `h`. */
  resize(cmp: Kx4Component): void;
  /** Adds, modifies or deletes the tray icon of a "Systray" component (`command`). */
  setSystray(cmp: Kx4Component): void;
  /** Shows a "PopupMenu" at the pointer; the choice comes back as a "COMMAND" event. */
  popupMenu(cmp: Kx4Component): void;
  /** Shows a message box; the button pressed, or undefined. */
  messageBox(desc: Kx4MessageBox): "OK" | "CANCEL" | "YES" | "NO" | undefined;
  /** The chosen file's path, or undefined. */
  openFileDialog(desc: Kx4FileDialog): string | undefined;
  /** The chosen folder's path, or undefined. */
  openDirDialog(desc: Kx4DirDialog): string | undefined;
  /** Plays a system sound by its alias. */
  playSound(alias: string): void;
  /** The application's event handler. `false`, `null` and 0 to 3 leave the message to the system; anything else means handled. */
  onEvent?: (event: Kx4Event) => boolean | number | null | undefined | void;
}

declare var Widget: Kx4Widget;

/** What a page shown in a "Web" component reaches as `window.external`: `kx4Call` evaluates the text on the context that attached the browser and returns its value. */
interface Kx4External {
  kx4Call(script: string): any;
}

// ------------------------------------------------------------------ Serial

/** Parameters of the Serial methods (docs/serial.md). */
interface Kx4SerialParams {
  /** The port as Windows opens it: 'COM3', '\\\\.\\COM12' (open). Default 'COM1'. */
  port?: string;
  /** Line speed in bit/s (open, set). Default 2400. */
  baudRate?: number;
  /** Data bits, 5 to 8 (open, set). Default 8. */
  byteSize?: number;
  /** Receive queue size in bytes, a hint (open, set). Default 1024. */
  bufInSize?: number;
  /** Transmit queue size in bytes, a hint (open, set). Default 1024. */
  bufOutSize?: number;
  /** Bytes wanted (read). Default 1. */
  count?: number;
  /** The bytes to send, one per character (write). Default ''. */
  content?: Kx4Bytes;
}

/** A serial port (kx4com.dll; docs/serial.md). */
declare class Serial {
  constructor();
  /** The open port's handle. */
  readonly handle?: number;
  /** Opens and configures `params.port`; true when open. On an open object: applies the settings. */
  open(params: Kx4SerialParams): boolean;
  /** Applies new settings (absent ones take their defaults again). */
  set(params: Kx4SerialParams): boolean;
  /** Discards pending input and sends `content`; the number of bytes accepted. */
  write(params: Kx4SerialParams): number;
  /** Waits for `count` bytes and returns them; fewer (or '') on time-out. */
  read(params: Kx4SerialParams): string;
  /** Closes the port. */
  close(): void;
  /** The serial ports the system has, sorted by port number (docs/serial.md). */
  static list(): Kx4SerialPort[];
}

/** One port of `Serial.list`. */
interface Kx4SerialPort {
  /** What `open` takes as `port`: 'COM3'. */
  readonly name: string;
  /** The name the device manager shows, where the system has one. */
  readonly friendlyName?: string;
  /** The device's first hardware id, 'USB\\VID_1A2B&PID_0001', where the system has one. */
  readonly hardwareId?: string;
}

// ------------------------------------------------------------------ Socket

/** The certificate descriptor of `Socket.createSSLCertificate` (docs/socket.md). */
interface Kx4CertificateDescriptor {
  /** Path of the private key, PEM (required). */
  keyFile: string;
  /** 'rsa' (2048 bits) or 'ec' (P-256): when `keyFile` does not exist, make such a key and write it there first.
   * Default: none, the key file must exist. */
  newKey?: "rsa" | "ec";
  /** The key's pass phrase; a key made with `newKey` is written encrypted under it. Default: none. */
  password?: string;
  /** Also write the certificate to this file. Default: not written. */
  outputFile?: string;
  /** Subject (and issuer) fields; absent ones are left out. */
  CN?: string;
  O?: string;
  OU?: string;
  C?: string;
  /** The names the certificate is for: DNS names and IP addresses. Default: the CN (and 127.0.0.1 beside
   * 'localhost'); [] lists none. */
  altNames?: string[];
  /** Serial number. Default: 16 random bytes. */
  serial?: number;
  /** Validity start, seconds from now. Default 0. */
  notBefore?: number;
  /** Validity end, seconds from now. Default 31449600 (364 days). */
  notAfter?: number;
}

/** A TCP, TLS or UDP socket (kx4net.dll; docs/socket.md). */
declare class Socket {
  /** 'tcp', 'ssl' (TLS over TCP) or 'udp'. */
  constructor(type: "tcp" | "ssl" | "udp");
  readonly type: "tcp" | "ssl" | "udp";
  /** The socket handle; undefined after close. */
  readonly peer?: number;
  readonly host?: string;
  readonly port?: number;
  /** Dotted IPv4 address of the peer (connect, accept) or the bound address (bind). */
  readonly ip?: string;
  /** The server certificate's subject, '/CN=localhost/O=Example' (connect of an 'ssl' socket). */
  readonly ssl?: string;
  /** SHA-256 of the server's certificate, 64 lower-case hex digits (connect of an 'ssl' socket). */
  readonly fingerprint?: string;
  readonly timeout?: number;
  /** The local port the last datagram left from (sendTo). */
  readonly peerPort?: number;
  /** Lowest TLS version accepted, set before connect or bind: '1.2' by default; '1.0' or '1.1' opt in to older ones. */
  minTLS?: "1.0" | "1.1" | "1.2" | "1.3";
  /** Path of the PEM certificate chain an 'ssl' server presents, set before bind. */
  cert?: string;
  /** Path of the PEM private key of `cert`, set before bind. */
  key?: string;
  /** Set before connect of an 'ssl' socket: 'system' (the Windows root store) or the path of a PEM file of CA
   * certificates that the server's chain must lead to; the certificate must name the host. Default: nothing checked. */
  verify?: string;
  /** Connects (and for 'ssl' shakes hands); throws on failure. */
  connect(host: string, port: number): void;
  /** Binds and, for TCP, listens; '*' binds every address. */
  bind(host: string, port: number): void;
  /** Waits for the next client of a listening socket. */
  accept(): Socket;
  /** Sends all of `data`; the number of bytes sent (0 on 'udp'). */
  send(data: Kx4Bytes): number;
  /** What has arrived, at most `maxSize` bytes (default 4000); '' when the peer closed. */
  recv(maxSize?: number): string;
  /** Sends one datagram; the number of bytes sent, -1 when too large. */
  sendTo(host: string, port: number, data: Kx4Bytes): number;
  /** Waits for one datagram; at the time-out `{ip: '0.0.0.0', port: 0, data: ''}`. */
  recvFrom(host: string, port: number): { ip: string; port: number; data: string };
  /** Limits later waits to `timeout` whole seconds; 0 or less: no limit. */
  setTimeout(timeout: number): void;
  /** Closes the socket. */
  close(): void;
  /** connect, awaitable: the thread's timers and promises go on while it connects and shakes hands (the name
   * look-up still holds the thread); fulfilled with true, rejected with connect's errors (docs/socket.md). */
  connectAsync(host: string, port: number): Promise<true>;
  /** accept, awaitable: fulfilled with the next client's Socket. */
  acceptAsync(): Promise<Socket>;
  /** recv, awaitable: fulfilled with what has arrived; '' when the peer closed, at the time-out or a close. */
  recvAsync(maxSize?: number): Promise<string>;
  /** Makes a self-signed certificate for the key (made first with `newKey`) and returns it as PEM text. */
  static createSSLCertificate(descriptor: Kx4CertificateDescriptor): string;
  /** The machine's host name. */
  static getHostName(): string;
  /** The dotted IPv4 address of the machine's name, or undefined when it does not resolve. */
  static getLocalAddress(): string | undefined;
  /** A name's address, or a dotted address's name, where they resolve. */
  static getHostInfos(host: string): { host?: string; ip?: string };
}

// ------------------------------------------------------------------ http

/** The options of `http.createServer` (docs/http.md). Time-outs in ms, sizes in bytes; 0: no limit for the
 * time-outs and maxRequestsPerSocket. */
interface Kx4HttpServerOptions {
  /** Path of the PEM certificate chain: with `key`, the server speaks HTTPS. */
  cert?: string;
  /** Path of the PEM private key of `cert` (without pass phrase). */
  key?: string;
  /** Lowest TLS version accepted. Default '1.2'. */
  minTLS?: "1.0" | "1.1" | "1.2" | "1.3";
  /** From a request's first byte (a new connection's first: its accept) to the end of its headers; then 408.
   * Default 60000. */
  headersTimeout?: number;
  /** From a request's first byte (a new connection's first: its accept) to the end of its body; then 408.
   * Default 300000. */
  requestTimeout?: number;
  /** How long an idle kept connection stays open after an answer. Default 5000. */
  keepAliveTimeout?: number;
  /** Bytes of request line and headers; past it 431. Default 16384. */
  maxHeaderSize?: number;
  /** Bytes of body; past it 413. Default 1048576. */
  maxBodySize?: number;
  /** Open connections; past it 503. Default 1000. */
  maxConnections?: number;
  /** Open connections from one address; past it 503. Default 64. */
  maxConnectionsPerClient?: number;
  /** Requests answered on one connection before it closes. Default 0 (no limit). */
  maxRequestsPerSocket?: number;
  /** Told of each client the server answered or closed on its own. */
  onClientError?: (this: Kx4HttpServer, info: Kx4HttpClientError) => void;
}

/** What `onClientError` is told. */
interface Kx4HttpClientError {
  readonly address: string;
  readonly port: number;
  /** The answer sent (400, 408, 413, 417, 431, 503); 0: closed without an answer. */
  readonly status: number;
  readonly reason: "bad request" | "timeout" | "body too large" | "expectation failed" | "header too large" | "busy" |
    "closed" | "tls";
  /** Bytes of requests the client had sent. */
  readonly bytes: number;
}

/** A request the server hands to its handler. */
interface Kx4HttpRequest {
  readonly method: string;
  /** The request target as sent: '/status.json?x=1'. */
  readonly url: string;
  /** The target's path, not percent-decoded. */
  readonly path: string;
  /** The query's parameters, decoded; a repeated name keeps the last value. */
  readonly query: { readonly [name: string]: string };
  /** Lower-case names; repeated headers joined with ', ' (set-cookie: '\n'). */
  readonly headers: { readonly [name: string]: string };
  /** The whole body as a byte string ('' when none). */
  readonly body: string;
  readonly httpVersion: "1.0" | "1.1";
  readonly remoteAddress: string;
  readonly remotePort: number;
  /** True over HTTPS. */
  readonly secure: boolean;
}

/** The answer to one request. */
interface Kx4HttpResponse {
  /** 200 until set. */
  statusCode: number;
  /** The reason phrase; the usual one for the code until set. */
  statusMessage?: string;
  readonly headersSent: boolean;
  readonly finished: boolean;
  /** Sets a header before the head is sent; an array gives one line per element. */
  setHeader(name: string, value: string | number | ReadonlyArray<string>): this;
  getHeader(name: string): string | number | ReadonlyArray<string> | undefined;
  removeHeader(name: string): void;
  /** Status and headers at once. */
  writeHead(status: number, headers?: { [name: string]: string | number | ReadonlyArray<string> }): this;
  writeHead(status: number, reason: string, headers?: { [name: string]: string | number | ReadonlyArray<string> }): this;
  /** Part of the body (byte string); true while the connection is open, false once the client went. */
  write(data: string): boolean;
  /** The last of the body. */
  end(data?: string): this;
}

/** A server of `http.createServer`. */
interface Kx4HttpServer {
  /** The bound port (after listen). */
  readonly port?: number;
  /** The bound address (after listen). */
  readonly address?: string;
  /** Connections open now. */
  readonly connections: number;
  /** Binds (every address by default; port 0 picks one) and serves; gives the server. */
  listen(port: number, address?: string): this;
  /** Stops listening, closes idle connections, lets the answers under way finish; gives the server. */
  close(): this;
}

/** The handler of a server: called for each request from the event loop of the thread that called listen. A
 * promise it returns that is rejected before an answer gives a 500. */
type Kx4HttpHandler = (this: Kx4HttpServer, req: Kx4HttpRequest, res: Kx4HttpResponse) => void | Promise<unknown>;

/** The `http` object (kx4net.dll; docs/http.md). */
interface Kx4Http {
  /** A server; nothing listens until listen. */
  createServer(handler: Kx4HttpHandler): Kx4HttpServer;
  createServer(options: Kx4HttpServerOptions | null | undefined, handler: Kx4HttpHandler): Kx4HttpServer;
}

declare const http: Kx4Http;

// ------------------------------------------------------------------ SQLite

/** One result row: a property per column, its value as text, undefined for NULL. */
interface Kx4Row {
  readonly [column: string]: string | undefined;
}

/** An SQLite database (kx4db.dll; docs/sqlite.md). */
declare class SQLite {
  /** Opens (or creates) the database file; ':memory:' for one in memory. */
  constructor(file: string);
  /** Runs the SQL (several statements separated by ';'); every result row. `params` bind ?-parameters. */
  query(sql: string, params?: ReadonlyArray<string | number | boolean | null | undefined | ArrayBuffer | ArrayBufferView>): Kx4Row[];
  /** Closes the database. */
  close(): void;
}

// -------------------------------------------------------------------- Snmp

/** Error codes of the Snmp answers (docs/snmp.md). */
type Kx4SnmpError =
  | "no_error" | "get_answer_error" | "bad_status" | "no_more_oid" | "response_error" | "timeout" | "status_error";

/** The answer of `getOID` and `getNextOID`. */
interface Kx4SnmpAnswer {
  /** The variable's identifier, dotted with a leading dot (on success). */
  oid?: string;
  /** The value as text (on success). */
  value?: string;
  error: Kx4SnmpError;
}

/** An SNMP version 1 session (kx4mib.dll; docs/snmp.md). */
declare class Snmp {
  constructor();
  readonly ipAddress?: string;
  readonly communityName?: string;
  /** In microseconds. */
  readonly timeout?: number;
  /** Prepares a session to the agent ('192.168.1.20', '192.168.1.20:1161'); `timeout` in ms, default 10 s. */
  open(ipAddress: string, communityName: string, timeout?: number): boolean;
  getOID(requestOid: string): Kx4SnmpAnswer;
  getNextOID(requestOid: string): Kx4SnmpAnswer;
  /** The subtree under `requestOid`, at most `maxRequest` requests; undefined on error. */
  walk(requestOid: string, maxRequest?: number): { oid: string; value: string }[] | undefined;
  /** SET of one variable; `type` in Net-SNMP's notation: 'i', 'u', 'c', 't', 'a', 'o', 's', 'x', 'd'. */
  setOID(requestOid: string, type: "i" | "u" | "c" | "t" | "a" | "o" | "s" | "x" | "d", value: string): boolean;
  /** Closes the session; false when none was open. */
  close(): boolean;
}

// --------------------------------------------------------------------- USB

/** A device object of `USB.enumerate` (docs/usb.md). */
interface Kx4UsbDevice {
  readonly idVendor: number;
  readonly idProduct: number;
  /** The bus, three digits: '001'. */
  readonly dirName: string;
  /** The device on its bus: port numbers from the root hub down, '1.4'. */
  readonly fileName: string;
  /** 1 when the first interface is HID, else 0. */
  readonly hid: number;
  /** Written by `open` (0 after `close`). */
  readonly handle?: number;
  /** Written by `open`: length of the HID report descriptor. */
  readonly reportDescriptorSize?: number;
}

/** The control request of `USB.send`. */
interface Kx4UsbRequest {
  /** bmRequestType: 0xA1 class IN to interface, 0x21 class OUT, ... Default 0. */
  requestType?: number;
  /** bRequest: 0x01 GET_REPORT, 0x09 SET_REPORT, ... Default 0. */
  request?: number;
  /** wValue: report type << 8 | report id for reports. Default 0. */
  value?: number;
  /** wIndex: the interface for HID requests. Default 0. */
  index?: number;
  /** wLength, 0 to 65535. Default 0. */
  length?: number;
  /** Data of a host-to-device request, one byte per character, or a buffer. Default: zeros. */
  bytes?: Kx4Bytes;
  /** Milliseconds; 0 or less: no limit. Default 5000. */
  timeout?: number;
}

/** The interrupt read of `USB.getAnswer`. */
interface Kx4UsbRead {
  /** Endpoint address (the IN bit is always set). Default 129 (0x81). */
  endPoint?: number;
  /** Buffer size in bytes. Default 0. */
  length?: number;
  /** Milliseconds; 0 or less: no limit. Default 5000. */
  timeout?: number;
}

/** USB devices (kx4hid.dll; docs/usb.md). */
declare class USB {
  constructor();
  /** Rescans and lists every device. */
  enumerate(): Kx4UsbDevice[];
  /** Opens the device named by `dirName` and `fileName`; defines `handle`. */
  open(device: Kx4UsbDevice): boolean;
  /** Closes it; `handle` becomes 0. */
  close(device: Kx4UsbDevice): boolean;
  /** Sends a control request; the bytes of its data stage. */
  send(device: Kx4UsbDevice, request: Kx4UsbRequest): string;
  /** Reads one packet from an interrupt IN endpoint. */
  getAnswer(device: Kx4UsbDevice, request: Kx4UsbRead): string;
}

// ----------------------------------------------------------- http: the client
// (kx4net.dll; docs/http.md, "The client"). The server's block declares the
// global `http: Kx4Http` and its createServer; this block adds the client's
// functions to the same interface.

/** The options of `http.request` and `http.requestSync`. */
interface Kx4HttpClientOptions {
  /** The method, sent in upper case. Default 'GET'. */
  method?: string;
  /** Request headers; an array sends the header once per element. Host, Content-Length and Connection are the
   * client's own. */
  headers?: { [name: string]: string | number | ReadonlyArray<string | number> };
  /** The body: a byte string, an ArrayBuffer or a typed array. */
  body?: Kx4Bytes;
  /** ms for the whole request, redirects included. Default 30000. */
  timeout?: number;
  /** Redirects followed at most (0: the 3xx is the response). Default 5. */
  maxRedirects?: number;
  /** HTTPS: 'system' (the Windows root store, the default), the path of a PEM file of CA certificates, or false
   * (no check). */
  verify?: string | false;
  /** HTTPS: the SHA-256 of the server's certificate (64 hex digits, colons allowed); replaces `verify`. */
  fingerprint?: string;
  /** Lowest TLS version accepted. Default '1.2'. */
  minTLS?: "1.0" | "1.1" | "1.2" | "1.3";
  /** Reuse an idle connection to the same server and keep this one. Default true. */
  keepAlive?: boolean;
}

/** The answer of `http.request` and `http.requestSync`. */
interface Kx4HttpClientResponse {
  readonly status: number;
  readonly statusText: string;
  /** Lower-case names; repeated headers joined with ', ' (set-cookie: '\n'). */
  readonly headers: { readonly [name: string]: string };
  /** The body as a byte string ('' when none). */
  readonly body: string;
  /** The URL that answered, after redirects. */
  readonly url: string;
}

interface Kx4Http {
  /** A promise of the response; rejected only when there is none ("http.request: <url>: <why>"). */
  request(url: string, options?: Kx4HttpClientOptions): Promise<Kx4HttpClientResponse>;
  /** The response, waited for with the heap released; throws when there is none. */
  requestSync(url: string, options?: Kx4HttpClientOptions): Kx4HttpClientResponse;
}
