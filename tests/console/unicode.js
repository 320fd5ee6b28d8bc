// console writes Unicode into the console window (System.print's 8-bit
// text would show U+0141 as "A"); both its streams show there.
System.openConsole();
console.log('log \u00e9\u20ac\u0141');
console.error('error \u0141 %d', 1);
System.print('printed');
System.getInput();
