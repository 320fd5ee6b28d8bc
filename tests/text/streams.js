// Which stream each console writer uses, in what order, and the bytes of
// text beyond Latin-1 (streams_test.py reads the files).
console.log('log \u00e9');
console.error('error \u4e2d');
console.info('info \ud83d\ude00');
console.warn('warn %s', '\u20ac');
console.debug('debug %d', 5);
System.print('print');
console.log(['\u00e9'], {s: '\ud83d\ude00'});
// A lone surrogate cannot be UTF-8: it is written as U+FFFD.
console.error('lone \ud800.');
console.log(new Error('boom'));
console.log('last');
