// Three script threads write console lines at once (streams_test.py
// --threads checks that every line arrives whole).
var finished = 0;
var text = new Array(60).join('\u00e9');
function writer(name) {
    for (var i = 0; i < 200; i++) (i % 2 ? console.error : console.log)(name + ' ' + i + ' ' + text);
    finished++;
}
System.createThread(function () { writer('A'); });
System.createThread(function () { writer('B'); });
writer('C');
while (finished < 3) System.sleep(5);
