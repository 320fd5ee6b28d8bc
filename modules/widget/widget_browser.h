// The browser view of "Web" components: an OLE container that runs the
// system's WebBrowser control in place inside the window, and the kx4Call
// bridge its pages reach as window.external.
#ifndef KX4_WIDGET_BROWSER_H
#define KX4_WIDGET_BROWSER_H
#include "widget.h"
#include <ole2.h>
#include <exdisp.h>
#include <mshtmhst.h>

namespace widget {

struct BrowserContainer;

// The interface parts of a container. Each finds the others through the
// container; AddRef and Release count nothing, since the container lives
// exactly as long as the attachment.
class ClientSite : public IOleClientSite {
  public:
    explicit ClientSite(BrowserContainer *c) : c_(c) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer **out) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  private:
    BrowserContainer *c_;
};

class InPlaceSite : public IOleInPlaceSite {
  public:
    explicit InPlaceSite(BrowserContainer *c) : c_(c) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *out) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **doc, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) override;

  private:
    BrowserContainer *c_;
};

class InPlaceFrame : public IOleInPlaceFrame {
  public:
    explicit InPlaceFrame(BrowserContainer *c) : c_(c) {}
    // Reached only through GetWindowContext.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *out) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject *, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return E_NOTIMPL; }

  private:
    BrowserContainer *c_;
};

class UiHandler : public IDocHostUIHandler {
  public:
    explicit UiHandler(BrowserContainer *c) : c_(c) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // S_OK: handled, so the control shows no context menu of its own.
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT *, IUnknown *, IDispatch *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO *info) override;
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject *, IOleCommandTarget *, IOleInPlaceFrame *,
                                     IOleInPlaceUIWindow *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID *, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR *, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget *, IDropTarget **) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch **out) override;
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR *out) override;
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject *, IDataObject **out) override;

  private:
    BrowserContainer *c_;
};

// The object behind window.external: one method, kx4Call (DISPID 1),
// which evaluates its text as script. One per browser, so that a call
// knows whose document it comes from.
class Bridge : public IDispatch {
  public:
    explicit Bridge(BrowserContainer *c) : c_(c) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *, UINT *) override;

  private:
    BrowserContainer *c_;
};

struct BrowserContainer {
    IOleObject *control;  // the one reference the container owns
    ClientSite clientSite;
    InPlaceSite inPlaceSite;
    InPlaceFrame frame;
    HWND window;
    UiHandler uiHandler;
    Bridge bridge;
    // The component's url as navigated first: the origin whose pages may
    // call kx4Call. Null until navigateBrowser gives one.
    BSTR ownUrl;
    bool oleStarted;  // OleInitialize succeeded: detaching undoes it

    explicit BrowserContainer(HWND w)
        : control(0), clientSite(this), inPlaceSite(this), frame(this), window(w), uiHandler(this), bridge(this),
          ownUrl(0), oleStarted(false) {}
};

// The location of the document the browser shows now (null when it has
// none); the caller frees it.
BSTR browserLocation(BrowserContainer *c);

// Every page's bridge evaluates with the HostApi and context of the last
// attachment.
void bindBridge(HostApi *api, JSContext *cx);

// The operations Widget.create, resize and destroy call for a "Web"
// window. attachBrowser: 0, or -1 container not allocated, -2 control class
// not available, -3 control not created, -4 control refused activation.
// navigateBrowser: 0, or -5 control without IWebBrowser2, -6 no URL.
int attachBrowser(HWND window, HostApi *api, JSContext *cx);
int navigateBrowser(HWND window, const wchar_t *url);
void resizeBrowser(HWND window, int width, int height);
void detachBrowser(HWND window);

}  // namespace widget
#endif
