// Page zoom: each window's level, kept across starts in the zoom file of the configuration
// folder, the zoom keys' steps (shell/zoom.hpp) and the engine's own Ctrl+wheel held within them.
#include "win32.webview2_page.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace shell::win32::webview2 {

Zoom::Zoom(Page& page) : m_page(page) {
    const ComPtr<ICoreWebView2Controller>& controller = page.controller();
    const double level = page.engine().zoom_level(page.desc().label);
    if (std::abs(level - 1.0) >= same_level) {
        (void)controller->put_ZoomFactor(level);
    }
    m_changed = {controller, &ICoreWebView2Controller::add_ZoomFactorChanged,
                 &ICoreWebView2Controller::remove_ZoomFactorChanged,
                 [this](ICoreWebView2Controller*, IUnknown*) {
                     const ComPtr<ICoreWebView2Controller>& changed = m_page.controller();
                     double factor = 1.0;
                     if (FAILED(changed->get_ZoomFactor(&factor))) {
                         return S_OK;
                     }
                     // The engine's wheel goes past the program's steps; the ends hold it.
                     const double kept = std::clamp(factor, zoom_steps.front(), zoom_steps.back());
                     if (std::abs(kept - factor) >= same_level) {
                         (void)changed->put_ZoomFactor(kept);  // raises this event again
                         return S_OK;
                     }
                     m_page.engine().zoom_changed(m_page.desc().label, kept);
                     return S_OK;
                 }};
}

bool Zoom::key(UINT key) {
    double level = 1.0;
    (void)m_page.controller()->get_ZoomFactor(&level);
    switch (key) {
        case VK_OEM_PLUS:
        case VK_ADD:
            set(zoom_in(level));
            return true;
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            set(zoom_out(level));
            return true;
        case '0':
        case VK_NUMPAD0:
            set(1.0);
            return true;
        default:
            return false;
    }
}

void Zoom::set(double level) {
    const ComPtr<ICoreWebView2Controller>& controller = m_page.controller();
    double now = 1.0;
    if (SUCCEEDED(controller->get_ZoomFactor(&now)) && std::abs(now - level) < same_level) {
        return;
    }
    // ZoomFactorChanged writes the level down.
    (void)controller->put_ZoomFactor(level);
}

double Engine::zoom_level(std::string_view label) {
    if (!m_zoom) {
        m_zoom.emplace();
        const auto dir = config_folder();
        if (dir) {
            std::ifstream in(*dir / zoom_file_name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            *m_zoom = parse_zoom_levels(text);
        }
    }
    const auto it = m_zoom->find(label);
    return it != m_zoom->end() ? it->second : 1.0;
}

void Engine::zoom_changed(std::string_view label, double level) {
    (void)zoom_level(label);  // the file read first, so that no other window's level is lost
    if (const auto it = m_zoom->find(label); it != m_zoom->end()
                                                 ? std::abs(it->second - level) < same_level
                                                 : std::abs(level - 1.0) < same_level) {
        return;
    }
    m_zoom->insert_or_assign(std::string(label), level);
    const auto dir = config_folder();
    if (!dir) {
        return;
    }
    // Written at once: a zoom step is rare, and the level should outlive a crash or a session
    // that ends without telling the program. A failed write leaves the previous levels.
    (void)base::win32::replace_file_in(*dir, base::win32::to_wide(zoom_file_name),
                                       serialize_zoom_levels(*m_zoom));
}

}  // namespace shell::win32::webview2
