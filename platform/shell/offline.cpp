#include "offline.hpp"

#include <algorithm>
#include <utility>

#include "shell.hpp"
#include "web/form.hpp"

namespace shell {

std::string stand_in_address(std::string_view asset_scheme, std::string_view page,
                             std::string_view intended) {
    std::string address = std::string(asset_scheme) + "://" + std::string(asset_host);
    address += page;
    if (page != default_stand_in) {
        address += '?';
        address += web::form_urlencoded_serialize({{"for", std::string(intended)}});
    }
    return address;
}

const std::string* local_page(const Options& options, const web::Url& address) {
    if (address.scheme != options.names.asset_scheme || address.host != asset_host) {
        return nullptr;
    }
    const std::string path = address.pathname();
    if (path == default_stand_in) {
        return &options.offline_page_html;
    }
    const auto found = options.local_pages.find(path);
    return found != options.local_pages.end() ? &found->second : nullptr;
}

std::optional<ProbeTarget> probe_target(std::string_view address) {
    const std::optional<web::Url> url = web::parse_url(address);
    if (!url || !url->host || url->host->empty()) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> port =
        url->port ? url->port : web::default_port(url->scheme);
    if (!port) {
        return std::nullopt;
    }
    std::string host = *url->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return ProbeTarget{.host = std::move(host), .port = *port};
}

Reconnect::Reconnect(std::string asset_scheme, std::string page, bool visible)
    : m_asset_scheme(std::move(asset_scheme)), m_page(std::move(page)), m_visible(visible) {}

std::string Reconnect::stand_in(std::string_view intended) const {
    return stand_in_address(m_asset_scheme, m_page, intended);
}

ReconnectStep Reconnect::failed(std::string_view intended) {
    m_intended = std::string(intended);
    // The service was found and the window sent back, and the page failed all the same: the
    // service takes connections but not pages, and is left longer alone each time.
    m_wait = m_told ? std::min(m_wait * 2, longest_wait) : first_wait;
    m_told = false;
    m_again = false;
    m_trying = true;
    ReconnectStep step = wait_on();
    step.navigate = stand_in(intended);
    return step;
}

ReconnectStep Reconnect::loaded(std::string_view address) {
    const std::optional<web::Url> url = web::parse_url(address);
    if (url && url->scheme == m_asset_scheme) {
        return wait_on();  // the stand-in itself, or one of the shell's own pages
    }
    m_trying = false;
    m_told = false;
    m_again = false;
    m_wait = first_wait;
    return {};
}

ReconnectStep Reconnect::shown() {
    m_visible = true;
    // Whoever brings the window up wants to use it now, so the service is tried at once rather
    // than at the end of a pause that may be half a minute long.
    if (m_trying && !m_told && !m_probing) {
        return try_now();
    }
    return wait_on();
}

ReconnectStep Reconnect::hidden() {
    m_visible = false;
    return wait_on();
}

ReconnectStep Reconnect::network_changed() {
    if (!m_trying || m_told) {
        return wait_on();
    }
    m_wait = first_wait;
    if (m_probing) {
        m_again = true;
        return wait_on();
    }
    return try_now();
}

ReconnectStep Reconnect::timer_fired() {
    if (!m_trying || m_told || m_probing || !m_visible) {
        return wait_on();
    }
    return try_now();
}

ReconnectStep Reconnect::probed(bool reachable) {
    m_probing = false;
    if (!m_trying || m_told) {
        return wait_on();
    }
    if (reachable) {
        m_told = true;
        ReconnectStep step;
        step.navigate = m_page == default_stand_in
                            ? m_intended
                            : stand_in(m_intended) + "#" + std::string(reachable_fragment);
        return step;
    }
    if (std::exchange(m_again, false)) {
        return try_now();
    }
    m_wait = std::min(m_wait * 2, longest_wait);
    return wait_on();
}

ReconnectStep Reconnect::try_now() {
    m_probing = true;
    m_again = false;
    return {.wait = std::nullopt, .probe = true, .navigate = std::nullopt};
}

ReconnectStep Reconnect::wait_on() const {
    ReconnectStep step;
    if (m_trying && m_visible && !m_probing && !m_told) {
        step.wait = m_wait;
    }
    return step;
}

}  // namespace shell
