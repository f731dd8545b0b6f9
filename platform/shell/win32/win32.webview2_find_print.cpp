// The program's keys, taken from the controller before the page and the engine see them, and
// the page tools they open: the engine's find bar and its print dialog.
#include "win32.webview2_page.hpp"

namespace shell::win32::webview2 {
namespace {

// Whether the key is down now, as the thread's input has seen it.
bool key_down(int key) {
    return (::GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

// Ctrl with +, - and 0 zoom (Shift allowed, as Ctrl++ is Ctrl+Shift+= on many layouts); in a
// window with the page tools Ctrl+F finds and Ctrl+P prints, and elsewhere the engine's Ctrl+P is
// refused.
PageTools::PageTools(Page& page, Zoom& zoom) : m_page(page), m_zoom(zoom) {
    m_keys = {page.controller(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
              &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
              [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                  COREWEBVIEW2_KEY_EVENT_KIND kind{};
                  UINT key = 0;
                  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
                      kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN || !key_down(VK_CONTROL) ||
                      key_down(VK_MENU)) {
                      return S_OK;
                  }
                  if (tool_key(key)) {
                      (void)args->put_Handled(TRUE);
                  }
                  return S_OK;
              }};
}

// Runs the key's tool; false for a key that is not the program's.
bool PageTools::tool_key(UINT key) {
    if (m_zoom.key(key)) {
        return true;
    }
    if (key_down(VK_SHIFT)) {
        return false;
    }
    if (key == 'P') {
        if (m_page.desc().page_tools) {
            print();
        }
        return true;  // elsewhere the engine's own print dialog stays shut
    }
    if (key == 'F' && m_page.desc().page_tools) {
        find();
        return true;
    }
    return false;
}

// The engine's find bar over the page (ICoreWebView2_28), with the default dialog in which the
// user types.
void PageTools::find() {
    const auto newer = m_page.webview().try_query<ICoreWebView2_28>();
    const auto environment = m_page.environment().try_query<ICoreWebView2Environment15>();
    ComPtr<ICoreWebView2Find> finder;
    ComPtr<ICoreWebView2FindOptions> options;
    if (!newer || !environment || FAILED(newer->get_Find(finder.put())) || !finder ||
        FAILED(environment->CreateFindOptions(options.put())) || !options) {
        return;
    }
    (void)options->put_SuppressDefaultFindDialog(FALSE);
    (void)options->put_ShouldHighlightAllMatches(TRUE);
    (void)finder->Start(options.get(),
                        make_handler<ICoreWebView2FindStartCompletedHandler>(
                            [](HRESULT) { return S_OK; })  // nothing found: the bar says so
                            .get());
}

// The engine's print dialog for the page (ICoreWebView2_16).
void PageTools::print() {
    if (const auto newer = m_page.webview().try_query<ICoreWebView2_16>(); newer) {
        (void)newer->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
    }
}

}  // namespace shell::win32::webview2
