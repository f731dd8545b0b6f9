// The engine's context menu (ICoreWebView2_11) without the entries that leave the program's
// rules (shell/context_menu.hpp, by what each entry does: win32.downloads.hpp), in submenus too;
// in a window without the page tools, without printing.
#include "win32.webview2_page.hpp"

#include "win32.downloads.hpp"

namespace shell::win32::webview2 {

ContextMenu::ContextMenu(Page& page) : m_page(page) {
    m_requested = {page.webview().try_query<ICoreWebView2_11>(),
                   &ICoreWebView2_11::add_ContextMenuRequested,
                   &ICoreWebView2_11::remove_ContextMenuRequested,
                   [this](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                       ComPtr<ICoreWebView2ContextMenuItemCollection> items;
                       if (SUCCEEDED(args->get_MenuItems(items.put())) && items) {
                           filter(items.get());
                       }
                       return S_OK;  // the engine shows what is left
                   }};
}

void ContextMenu::filter(ICoreWebView2ContextMenuItemCollection* items) const {
    UINT32 count = 0;
    if (FAILED(items->get_Count(&count))) {
        return;
    }
    // From the end: a removal moves only the entries after it.
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        LPWSTR raw = nullptr;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item ||
            FAILED(item->get_Name(&raw))) {
            continue;
        }
        const CoTaskMemory<wchar_t> owned(raw);
        const std::wstring name = owned ? owned.get() : L"";
        const bool kept = keeps_menu_entry(menu_item_effect(name)) &&
                          (m_page.desc().page_tools || name != L"print");
        if (!kept) {
            (void)items->RemoveValueAtIndex(i);
            continue;
        }
        ComPtr<ICoreWebView2ContextMenuItemCollection> children;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
        if (SUCCEEDED(item->get_Kind(&kind)) &&
            kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU &&
            SUCCEEDED(item->get_Children(children.put())) && children) {
            filter(children.get());
        }
    }
}

}  // namespace shell::win32::webview2
