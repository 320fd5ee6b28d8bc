// kx4DefineTextRows on a host that does not know text rows (it refuses the
// call with nothing pending): the helper defines the rows value by value,
// with the same names, values, attributes and indices the host would give,
// and stops at the first failing slot with the rows before it counted.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "check.h"
#include "kx4.h"

namespace {

struct Definition {
    intptr_t object;
    std::string name;
    std::string value;  // "<undefined>", a text, or "#<object>"
    uintN attrs;
};

std::vector<Definition> g_defined;
std::vector<std::string> g_strings;  // made strings, by index
int g_objects = 0;
int g_failAtString = -1;  // newStringN fails (heap full) at this call
bool g_pending = false;

// Words the stub hands out: objects are multiples of 8 from 8 on, strings
// index * 8 + 4 (the string tag).
jsval stringWord(size_t i) { return static_cast<jsval>(i * 8 + JSVAL_STRING); }

std::string describe(jsval v) {
    if (v == JSVAL_VOID) return "<undefined>";
    if (JSVAL_IS_STRING(v)) return g_strings[static_cast<size_t>(v >> 3)];
    return "#" + std::to_string(static_cast<long long>(v));
}

jsval getPropertyValue(JSContext *, JSObject *obj, const char *name) {
    if (!obj && !name) return g_pending ? JSVAL_TRUE : JSVAL_FALSE;
    return JSVAL_VOID;
}

jsval newStringN(JSContext *, const char *bytes, size_t count) {
    if (static_cast<int>(g_strings.size()) == g_failAtString) {
        g_pending = true;
        g_failAtString = -1;
        return JSVAL_VOID;
    }
    g_strings.push_back(std::string(bytes, count));
    return stringWord(g_strings.size() - 1);
}

JSObject *newObject(JSContext *, JSObject *) { return reinterpret_cast<JSObject *>(static_cast<intptr_t>(8 * ++g_objects)); }

JSBool defineProperty(JSContext *, JSObject *obj, const char *name, jsval v, JSPropertyOp, JSPropertyOp, uintN attrs) {
    if (!name) return JS_FALSE;  // a host without text rows
    g_defined.push_back({reinterpret_cast<intptr_t>(obj), name, describe(v), attrs});
    return JS_TRUE;
}

HostApi makeApi() {
    HostApi api;
    memset(&api, 0, sizeof api);
    api.getPropertyValue = getPropertyValue;
    api.newStringN = newStringN;
    api.newObject = newObject;
    api.defineProperty = defineProperty;
    return api;
}

void reset() {
    g_defined.clear();
    g_strings.clear();
    g_objects = 0;
    g_failAtString = -1;
    g_pending = false;
}

}  // namespace

int main() {
    HostApi api = makeApi();
    JSContext *cx = nullptr;
    JSObject *array = reinterpret_cast<JSObject *>(static_cast<intptr_t>(8000));
    const char *names[] = {"id", "note"};
    // Three rows; a NULL in the second; a text with a zero byte counted by
    // its length.
    const char *texts[] = {"1", "one", "2", nullptr, "3", "t\0x"};
    const uint32_t lengths[] = {1, 3, 1, 0, 1, 3};

    // Indices around the digit counts' edges.
    const uint32_t firsts[] = {0, 9, 98, 4294967290u};
    for (uint32_t first : firsts) {
        reset();
        Kx4TextRows t = {array, first, 3, 2, names, texts, lengths, 99};
        CHECK(kx4DefineTextRows(&api, cx, &t) == 3 && t.made == 3);
        CHECK(g_defined.size() == 9);
        if (g_defined.size() != 9) continue;
        for (uint32_t r = 0; r < 3; r++) {
            const Definition *d = &g_defined[r * 3];
            intptr_t row = 8 * (r + 1);
            CHECK(d[0].object == row && d[0].name == "id" && d[0].value == std::string(texts[r * 2]) &&
                  d[0].attrs == KX4_RESULT_ATTRS);
            std::string note = texts[r * 2 + 1] ? std::string(texts[r * 2 + 1], lengths[r * 2 + 1]) : "<undefined>";
            CHECK(d[1].object == row && d[1].name == "note" && d[1].value == note && d[1].attrs == KX4_RESULT_ATTRS);
            CHECK_MSG(d[2].object == 8000 && d[2].name == std::to_string(static_cast<unsigned long long>(first) + r) &&
                          d[2].value == "#" + std::to_string(static_cast<long long>(row)) &&
                          d[2].attrs == JSPROP_ENUMERATE,
                      "row %u at index %s", r, d[2].name.c_str());
        }
    }

    // The heap fills at the third row's first value: two rows are defined,
    // the third is not, and the error stays pending.
    reset();
    g_failAtString = 3;  // strings 0-2: "1", "one", "2"; string 3 is row 2's "3"
    Kx4TextRows t = {array, 0, 3, 2, names, texts, lengths, 0};
    CHECK(kx4DefineTextRows(&api, cx, &t) == 2 && t.made == 2 && g_pending);
    CHECK(g_defined.size() == 6 && g_defined.back().name == "1");

    // A host that failed the table itself (its error pending) is taken at
    // its word: nothing is defined value by value.
    reset();
    g_pending = true;
    Kx4TextRows refused = {array, 0, 3, 2, names, texts, lengths, 0};
    CHECK(kx4DefineTextRows(&api, cx, &refused) == 0 && g_defined.empty());

    return checkResult("text_rows_fallback_test");
}
