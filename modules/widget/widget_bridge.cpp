// The kx4Call bridge: window.external.kx4Call(text) evaluates the text as
// script and answers the completion value as a string. Only pages of the
// component's own origin get that power; any other page gets "" and
// nothing is evaluated, so a link or a redirect to a foreign page cannot
// run programs on the machine.
#include <stdlib.h>
#include "browser_origin.h"
#include "widget_browser.h"

namespace widget {

namespace {

const DISPID KX4CALL = 1;

// Module-wide: the last attachment's, used by every page.
HostApi *boundApi;
JSContext *boundContext;

bool mayEvaluate(BrowserContainer *c) {
    BSTR location = browserLocation(c);
    static_assert(sizeof(OLECHAR) == sizeof(char16_t), "BSTR units are UTF-16");
    bool allowed = location && c->ownUrl &&
                   sameOrigin(reinterpret_cast<const char16_t *>(location), reinterpret_cast<const char16_t *>(c->ownUrl));
    SysFreeString(location);
    return allowed;
}

// The page's text in the ANSI code page, NUL-terminated; malloc'd.
char *narrowed(BSTR text) {
    const wchar_t *from = text ? text : L"";
    int n = WideCharToMultiByte(CP_ACP, 0, from, -1, 0, 0, 0, 0);
    char *to = (char *)malloc(n > 0 ? (size_t)n : 1);
    if (!to) return 0;
    if (n <= 0 || !WideCharToMultiByte(CP_ACP, 0, from, -1, to, n, 0, 0)) to[0] = 0;
    return to;
}

// The answer to a method call. A call without a text evaluates nothing,
// and so does one whose evaluation fails: both answer "undefined", which
// the page cannot tell from a statement without value.
BSTR answerCall(BrowserContainer *c, const DISPPARAMS *params) {
    if (!mayEvaluate(c)) return SysAllocString(L"");
    // The last argument written is the first entry of the array.
    if (!params || params->cArgs == 0 || !params->rgvarg || params->rgvarg[0].vt != VT_BSTR)
        return SysAllocString(L"undefined");
    // A context runs on its own thread only.
    if (!boundApi || !boundContext || GetCurrentThreadId() != eventThread) return SysAllocString(L"");
    char *text = narrowed(params->rgvarg[0].bstrVal);
    if (!text) return SysAllocString(L"");
    HostApi *api = boundApi;
    JSContext *cx = boundContext;
    BSTR answer;
    api->beginRequest(cx);
    jsval value = JSVAL_VOID;
    if (api->evaluateScript(cx, "kx4Call", text, &value)) {
        const jschar *units = api->valueToUCString(cx, value);
        answer = SysAllocString(kx4ErrorPending(api, cx) ? L"undefined" : units);
    } else {
        answer = SysAllocString(L"undefined");
    }
    api->endRequest(cx);
    free(text);
    return answer;
}

}  // namespace

void bindBridge(HostApi *api, JSContext *cx) {
    boundApi = api;
    boundContext = cx;
}

HRESULT Bridge::QueryInterface(REFIID iid, void **out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IDispatch *>(this);
        return S_OK;
    }
    *out = 0;
    return E_NOINTERFACE;
}

HRESULT Bridge::GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) {
    if (count && (!names || !ids)) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
        bool known = names[i] && wcscmp(names[i], L"kx4Call") == 0;
        ids[i] = known ? KX4CALL : DISPID_UNKNOWN;
        if (!known) result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT Bridge::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                       UINT *) {
    if (id != KX4CALL) return S_OK;
    // Read as a property, kx4Call is VT_BOOL 1 (not VARIANT_TRUE), and
    // nothing is evaluated.
    if ((flags & DISPATCH_PROPERTYGET) && result) {
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = 1;
    }
    if (!(flags & DISPATCH_METHOD)) return S_OK;
    BSTR answer = answerCall(c_, params);
    if (result) {
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = answer;
    } else {
        SysFreeString(answer);
    }
    return S_OK;
}

}  // namespace widget
