// Prints a line, then another every 200 ms, for as long as it is let run:
// what it printed must be readable while it runs, and after it is killed.
System.print('first line');
for (var i = 1; ; i++) {
    System.sleep(200);
    System.print('line ' + i);
}
