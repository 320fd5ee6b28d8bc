// The packaged application of the service tests. It runs in its own folder
// (the host starts every program there) and leaves its evidence in files
// beside itself, since a service has no output the tests could capture.
//
//   app.exe service <name> [variant]   run as the service <name>
//   app.exe fault                      access violation at once
//   app.exe fault-after-stop           CONTROL_STOP outside a service, then the fault
//
// Variants of the service:
//   (none)         the ordinary service: a main loop until it is stopped
//   fault-at-end   the same, then an access violation once the dispatcher
//                  has returned
//   stubborn       ignores the first stop; stops itself once the file
//                  "release" appears beside it
//   quit           ends the process on CONTROL_START, before it runs
//   silent         defines no System.control at all
//   throws         an uncaught error as it starts, before it registers: the
//                  start-up script reports it and the process ends (code 1)
//   exits          System.exit(1) at the same place: how long such a failed
//                  start takes when nothing waits
//   controls       the ordinary service, which also hands the control
//                  handler the controls listed in the file "send-<name>.txt"
//                  (lines "<code> <eventType>") through kx4svcctl.dll, since
//                  wine's service manager never sends shutdown or power
//                  events; on CONTROL_SHUTDOWN it goes on sending them and
//                  stops once the file "release" appears beside it
//   windows        "controls" with a Widget window, which broadcasts a power
//                  event to its windows when the file "broadcast-<name>"
//                  appears (kx4ui.dll, kx4powerprobe.dll)

var role = argv[1];

function fault() {
    System.loadModule('kx4svcfault.dll');
    Fault.accessViolation();
}

if (role == 'fault') {
    fault();
} else if (role == 'fault-after-stop') {
    System.controlService('CONTROL_STOP', {});
    fault();
} else if (role == 'service') {
    runService(argv[2], argv[3] || '');
}

function runService(name, variant) {
    var config = {serviceName: name};
    var eventsFile = 'events-' + name + '.txt';
    var stopping = false, stopsIgnored = 0;

    // One line per event; the main loop and the control handler run on
    // different threads, each line is appended whole.
    function log(line) {
        var f = new File(eventsFile, 'ab');
        f.write(line + '\n');
        f.close();
    }

    // The last thing a stop does: once stopped is reported, the dispatcher
    // returns on the start-up thread and the process may end at any moment.
    function reportStopped() {
        log('stopping');
        stopping = true;
        System.controlService('CONTROL_STOP', config);
    }

    // Each control is logged with what the handler returned.
    function sendRequestedControls() {
        var file = 'send-' + name + '.txt';
        if (!File.status(file)) return;
        var f = new File(file, 'rb');
        var lines = f.read().split('\n');
        f.close();
        File.remove(file);
        lines.forEach(function (line) {
            var words = line.split(' ');
            if (words.length != 2) return;
            var result = ServiceControl.send(Number(words[0]), Number(words[1]));
            log('sent ' + line + ' -> ' + result);
        });
    }

    // The controls requested meanwhile are sent from here (the main loop
    // may be the one waiting in ServiceControl.send).
    function broadcastIfRequested() {
        var file = 'broadcast-' + name;
        if (!File.status(file)) return;
        File.remove(file);
        log('broadcast ' + PowerProbe.broadcast(4));
    }

    function openWindow() {
        System.loadModule('kx4ui.dll');
        System.loadModule('kx4powerprobe.dll');
        var frame = {type: 'Frame', utitle: name};
        Widget.onEvent = function () { return false; };
        Widget.init();
        Widget.create(frame);
        log('window ' + (frame.hWnd ? 'made' : 'missing'));
    }

    function waitForRelease() {
        while (!File.status('release')) {
            sendRequestedControls();
            System.sleep(20);
        }
    }

    function mainLoop() {
        var ticks = 0;
        while (!stopping) {
            ticks++;
            var f = new File('ticks-' + name + '.txt', 'wb');
            f.write(String(ticks));
            f.close();
            if (variant == 'controls' || variant == 'windows') sendRequestedControls();
            if (variant == 'windows') broadcastIfRequested();
            if (variant == 'stubborn' && stopsIgnored && File.status('release')) {
                log('released');
                reportStopped();
            }
            System.sleep(20);
        }
        log('main loop ended');
    }

    if (variant != 'silent') {
        System.control = function (message) {
            // Power events come with their event type (and more) after the name.
            log('control ' + Array.prototype.join.call(arguments, ' '));
            if (message == 'CONTROL_START') {
                if (variant == 'quit') System.exit(3);
                System.controlService('CONTROL_START', config);
                if (variant == 'windows') openWindow();
                log('running');
                mainLoop();
            } else if (message == 'CONTROL_STOP') {
                if (variant == 'stubborn' && !stopsIgnored++) {
                    log('stop ignored');
                    return;
                }
                reportStopped();
            } else if (message == 'CONTROL_SHUTDOWN') {
                waitForRelease();
                log('released');
                reportStopped();
            }
        };
    }

    if (variant == 'controls' || variant == 'windows') {
        System.loadModule('kx4svcctl.dll');
        log('capture ' + ServiceControl.capture());
    }

    log('start ' + argv.slice(1).join(' '));
    if (variant == 'throws') throw new Error('thrown at start');
    if (variant == 'exits') System.exit(1);
    System.controlService('CONTROL_REGISTER', config);
    log('register returned');
    if (variant == 'fault-at-end') {
        log('faulting');
        fault();
        log('fault returned');
    }
}
