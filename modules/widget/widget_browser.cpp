// The OLE container of "Web" windows: the WebBrowser control in place in
// the window, with no context menu, 3-D border, menus or toolbars of its
// own. The window's user data holds its container.
#include <new>
#include "widget_browser.h"

namespace widget {

namespace {

// Only this module's windows, and only on their own thread: the user data
// of any other window is not a container, and OLE calls stay on the thread
// that started OLE for them.
BrowserContainer *containerOf(HWND window) {
    if (!window || !isModuleWindow(window) || GetWindowThreadProcessId(window, 0) != GetCurrentThreadId()) return 0;
    return (BrowserContainer *)GetWindowLongPtrW(window, GWLP_USERDATA);
}

IWebBrowser2 *webBrowserOf(BrowserContainer *c) {
    IWebBrowser2 *browser = 0;
    if (!c || !c->control || FAILED(c->control->QueryInterface(IID_IWebBrowser2, (void **)&browser))) return 0;
    return browser;
}

// The answers every sub-object's QueryInterface shares (the frame's aside).
HRESULT containerInterface(BrowserContainer *c, REFIID iid, void **out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        *out = static_cast<IOleClientSite *>(&c->clientSite);
    else if (IsEqualIID(iid, IID_IOleInPlaceSite))
        *out = static_cast<IOleInPlaceSite *>(&c->inPlaceSite);
    else if (IsEqualIID(iid, IID_IDocHostUIHandler))
        *out = static_cast<IDocHostUIHandler *>(&c->uiHandler);
    else {
        *out = 0;
        return E_NOINTERFACE;
    }
    return S_OK;
}

// Frees the container and ends the OLE use that attaching began.
void freeContainer(BrowserContainer *c) {
    bool oleStarted = c->oleStarted;
    SysFreeString(c->ownUrl);
    delete c;
    if (oleStarted) OleUninitialize();
}

}  // namespace

// ---- The container's parts -------------------------------------------------

HRESULT ClientSite::QueryInterface(REFIID iid, void **out) { return containerInterface(c_, iid, out); }

HRESULT ClientSite::GetContainer(IOleContainer **out) {
    if (out) *out = 0;
    return E_NOINTERFACE;
}

HRESULT InPlaceSite::QueryInterface(REFIID iid, void **out) { return containerInterface(c_, iid, out); }

HRESULT InPlaceSite::GetWindow(HWND *out) {
    if (!out) return E_POINTER;
    *out = c_->window;
    return S_OK;
}

HRESULT InPlaceSite::GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **doc, LPRECT, LPRECT,
                                      LPOLEINPLACEFRAMEINFO info) {
    if (frame) *frame = &c_->frame;
    if (doc) *doc = 0;
    if (info) {
        // cb is the caller's: it says how much of the structure it has.
        info->fMDIApp = FALSE;
        info->hwndFrame = c_->window;
        info->haccel = 0;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT InPlaceSite::OnPosRectChange(LPCRECT pos) {
    IOleInPlaceObject *inPlace = 0;
    if (pos && c_->control && SUCCEEDED(c_->control->QueryInterface(IID_IOleInPlaceObject, (void **)&inPlace))) {
        inPlace->SetObjectRects(pos, pos);
        inPlace->Release();
    }
    return S_OK;
}

HRESULT InPlaceFrame::GetWindow(HWND *out) {
    if (!out) return E_POINTER;
    *out = c_->window;
    return S_OK;
}

HRESULT UiHandler::QueryInterface(REFIID iid, void **out) { return containerInterface(c_, iid, out); }

HRESULT UiHandler::GetHostInfo(DOCHOSTUIINFO *info) {
    if (!info) return E_POINTER;
    // The structure's own size on this target (20 bytes on x86).
    info->cbSize = sizeof *info;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT UiHandler::GetExternal(IDispatch **out) {
    if (!out) return E_POINTER;
    *out = &c_->bridge;
    return S_OK;
}

HRESULT UiHandler::TranslateUrl(DWORD, LPWSTR, LPWSTR *out) {
    if (out) *out = 0;
    return S_FALSE;
}

HRESULT UiHandler::FilterDataObject(IDataObject *, IDataObject **out) {
    if (out) *out = 0;
    return S_FALSE;
}

BSTR browserLocation(BrowserContainer *c) {
    IWebBrowser2 *browser = webBrowserOf(c);
    if (!browser) return 0;
    BSTR location = 0;
    if (FAILED(browser->get_LocationURL(&location))) location = 0;
    browser->Release();
    return location;
}

// ---- The operations -----------------------------------------------------------

int attachBrowser(HWND window, HostApi *api, JSContext *cx) {
    bindBridge(api, cx);
    BrowserContainer *c = new (std::nothrow) BrowserContainer(window);
    if (!c) return -1;
    c->oleStarted = SUCCEEDED(OleInitialize(0));
    IClassFactory *factory = 0;
    if (FAILED(CoGetClassObject(CLSID_WebBrowser, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, 0, IID_IClassFactory,
                                (void **)&factory)) ||
        !factory) {
        freeContainer(c);
        return -2;
    }
    IOleObject *control = 0;
    HRESULT made = factory->CreateInstance(0, IID_IOleObject, (void **)&control);
    factory->Release();
    if (FAILED(made) || !control) {
        freeContainer(c);
        return -3;
    }
    c->control = control;
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)c);
    if (FAILED(control->SetClientSite(&c->clientSite))) {
        detachBrowser(window);
        return -4;
    }
    control->SetHostNames(L"My Host Name", 0);
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    if (FAILED(OleSetContainedObject(control, TRUE)) ||
        FAILED(control->DoVerb(OLEIVERB_SHOW, 0, &c->clientSite, -1, window, &client))) {
        detachBrowser(window);
        return -4;
    }
    IWebBrowser2 *browser = webBrowserOf(c);
    if (!browser) {
        detachBrowser(window);
        return -4;
    }
    browser->put_Left(0);
    browser->put_Top(0);
    browser->put_Width(client.right);
    browser->put_Height(client.bottom);
    browser->Release();
    return 0;
}

int navigateBrowser(HWND window, const wchar_t *url) {
    BrowserContainer *c = containerOf(window);
    IWebBrowser2 *browser = webBrowserOf(c);
    if (!browser) return -5;
    BSTR text = url ? SysAllocString(url) : 0;
    if (!text) {
        browser->Release();
        return -6;
    }
    // The first url names the origin whose pages may call kx4Call.
    if (!c->ownUrl) c->ownUrl = SysAllocString(url);
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BSTR;
    target.bstrVal = text;
    browser->Navigate2(&target, 0, 0, 0, 0);
    VariantClear(&target);
    browser->Release();
    return 0;
}

void resizeBrowser(HWND window, int width, int height) {
    IWebBrowser2 *browser = webBrowserOf(containerOf(window));
    if (!browser) return;
    browser->put_Width(width);
    browser->put_Height(height);
    browser->Release();
}

void detachBrowser(HWND window) {
    BrowserContainer *c = containerOf(window);
    if (!c) return;
    if (c->control) {
        // A navigation still under way keeps the control alive past its
        // Release and would call the freed container's sites: stop it, and
        // take the sites away before letting go.
        IWebBrowser2 *browser = webBrowserOf(c);
        if (browser) {
            browser->Stop();
            browser->Release();
        }
        c->control->Close(OLECLOSE_NOSAVE);
        c->control->SetClientSite(0);
        c->control->Release();
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    freeContainer(c);
}

}  // namespace widget
