// Duktape.errCreate is the host's: every error the engine makes passes
// through it to be placed. A script can neither replace it nor make it
// throw (whatever it threw would replace the error being made).
var hook = Duktape.errCreate;
checkEq(typeof hook, 'function', 'the host sets Duktape.errCreate');
Duktape.errCreate = function (e) { return 'replaced'; };
checkEq(Duktape.errCreate, hook, 'an assignment leaves it');
checkEq(delete Duktape.errCreate, false, 'it cannot be deleted');
checkEq(Object.keys(Duktape).indexOf('errCreate'), -1, 'it is not enumerable');

// Called by a script with anything, it gives its argument back.
var odd = [
    ['undefined', undefined], ['null', null], ['a number', 1], ['a string', 'x'], ['an object', {}],
    ['an error', new Error('e')], ['a frozen error', Object.freeze(new TypeError('t'))],
    ['a proxy that throws', new Proxy({}, {get: function () { throw new Error('trap'); },
                                           getOwnPropertyDescriptor: function () { throw new Error('trap'); }})],
];
odd.forEach(function (c) {
    var got = checkNoThrow(function () { return hook(c[1]); }, 'errCreate(' + c[0] + ') does not throw');
    check(got === c[1], 'errCreate(' + c[0] + ') gives it back');
});

// Errors made in a loop that catches them each come out whole.
for (var i = 0; i < 200; i++) {
    try {
        ({}).missing(i);
    } catch (e) {
        if (!(e instanceof TypeError) || e.lineNumber !== 26) {
            fail('error ' + i + ' of a loop', String(e) + ' at line ' + e.lineNumber);
            break;
        }
    }
}
check(i == 200, 'every error of the loop named line 26');

done();
