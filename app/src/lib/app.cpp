#include "lib/app.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "lib/build_config.hpp"
#include "lib/links.hpp"
#include "lib/navigation.hpp"
#include "lib/quick_pad.hpp"
#include "lib/resources.hpp"
#include "lib/route.hpp"
#include "lib/service.hpp"
#include "lib/settings.hpp"
#include "lib/settings_keeper.hpp"
#include "lib/sign_in.hpp"
#include "lib/startup.hpp"
#include "lib/vault_events.hpp"
#include "vault/vault.hpp"

namespace halmo {
namespace {

constexpr std::string_view main_title = "할모";
constexpr std::string_view quick_title = "빠른 메모";
constexpr shell::Size main_size{1280, 820};
constexpr shell::Size main_min_size{420, 480};
constexpr shell::Size quick_size{560, 520};
// The quick memo's stand-in: a pad to write in while the service cannot be reached (quick_pad.hpp).
constexpr std::string_view quick_pad_page = "/pad.html";

constexpr std::string_view tray_id = "halmo";
constexpr std::string_view tray_tooltip = "할모";

constexpr int manifest_failure_status = 101;

// How many pages of the service the quick memo has loaded: a memo of its pad is done once the
// window shows the service again (QuickPad::ServicePages).
struct QuickServicePages {
    std::uint64_t loaded = 0;
};

void write_smoke_line(const std::string& url) {
    const std::string line = "smoke ok " + url + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace

shell::result<> setup_app(shell::App& app) {
    const LaunchOption option = launch_option(app.launch_args());
    register_link_schemes(app);
    std::string page = first_page(app.deep_links().current(), base_url());
    if (option == LaunchOption::new_memo) {
        page = new_memo_route(base_url());
    }
    // Started for the background (a login), for the quick memo alone or for the settings file,
    // the copy does not show its main window; the tray, the shortcut and the next launch bring
    // it.
    if (option != LaunchOption::background && option != LaunchOption::quick_memo &&
        option != LaunchOption::settings) {
        auto window = build_main_window(app, page);
        if (!window) {
            return std::unexpected(std::move(window.error()));
        }
    }
    build_tray(app);
    if (option == LaunchOption::quick_memo) {
        toggle_quick_memo(app);
    }
    return {};
}

void register_link_schemes(shell::App& app) {
    // Without the registration, links opened elsewhere do not reach the program; everything else
    // works, so the program runs on. After one refusal the desktop will not take the others.
    for (const std::string& scheme : app.deep_links().schemes()) {
        if (!app.register_scheme(scheme)) {
            break;
        }
    }
}

namespace {

// The route of a link handed to the running copy. A sign-in return is routed only while a sign-in
// that this copy started awaits it; any other is a forgery or a stale link, and goes like a link
// without a route, its code nowhere.
std::optional<std::string> routed_link(shell::App& app, std::string_view link) {
    if (!is_sign_in_return(link)) {
        return route_for_link(link, base_url());
    }
    SignInWait& wait = app.program_state<SignInWait>();
    if (!wait.pending(SignInWait::Clock::now())) {
        return std::nullopt;
    }
    std::optional<std::string> route = route_for_link(link, base_url());
    if (route) {
        wait.end();
    }
    return route;
}

}  // namespace

void handle_second_instance(shell::App& app, const shell::Launch& launch) {
    switch (launch_option(launch.args)) {
        case LaunchOption::new_memo:
            show_main(app, new_memo_route(base_url()), launch.activation);
            return;
        case LaunchOption::quick_memo:
            toggle_quick_memo(app, launch.activation);
            return;
        case LaunchOption::background:
            return;  // the copy runs already, which is all such a launch asks for
        case LaunchOption::settings:
            open_settings(app);
            return;
        case LaunchOption::none:
            break;
    }
    // A link that gives no route is dropped: the main window keeps its page and still comes
    // forward, as for a launch without a link. The route is taken with the base URL of the
    // moment.
    std::optional<std::string> route;
    if (const std::optional<std::string> link = app.deep_links().intake(launch.args)) {
        route = routed_link(app, *link);
    }
    if (app.window(main_label) == nullptr) {
        // A copy started for the background has no main window yet: it is made on the route and
        // then brought forward like one that was there, so that it takes the focus.
        if (!build_main_window(app, route ? *route : home_route(base_url()))) {
            return;  // nothing to bring forward; the next gesture tries again
        }
        route.reset();
    }
    show_main(app, std::move(route), launch.activation);
}

shell::WindowDesc new_window_builder(shell::App& app, std::string_view label,
                                     std::string_view url) {
    std::optional<web::Url> page = web::parse_url(url);
    if (!page) {
        page = web::parse_url(home_route(base_url()));
    }
    // Start-up refuses a base URL from which no home route parses, so this only happens when the
    // environment changed under the running program; an empty page is the one harmless choice.
    if (!page) {
        page = web::parse_url("about:blank");
    }

    shell::WindowDesc desc;
    desc.label = std::string(label);
    if (page) {
        desc.url = std::move(*page);
    }
    // The hook decides with the base URL of the moment, so a window follows HALMO_URL as every
    // other use of the service address does.
    desc.navigation_hook = [&app](const web::Url& target) {
        const std::string base = base_url();
        shell::NavigationVerdict verdict = allow_navigation(target, base);
        // Handing the sign-in start to the browser is what makes its return link awaited.
        if (verdict.open && *verdict.open == signin_start_route(base)) {
            app.program_state<SignInWait>().begin(SignInWait::Clock::now());
        }
        return verdict;
    };
    if (std::getenv("HALMO_SMOKE_TEST") != nullptr) {
        desc.page_load_hook = [&app](const std::string& loaded) {
            write_smoke_line(loaded);
            app.exit(0);
        };
    }
    return desc;
}

shell::result<shell::Window*> build_main_window(shell::App& app, std::string_view url) {
    shell::WindowDesc desc = new_window_builder(app, main_label, url);
    desc.title = std::string(main_title);
    desc.inner_size = main_size;
    desc.min_inner_size = main_min_size;
    desc.page_tools = true;
    // Created hidden so that the recorded size and position are in place before the user sees
    // the window, instead of a visible jump from the default placement.
    desc.visible = false;

    auto created = app.create_window(std::move(desc));
    if (!created) {
        return std::unexpected(std::move(created.error()));
    }
    shell::Window* window = *created;
    // A window without its recorded state or one that failed to show is still usable: the tray
    // and the next hand-over bring it forward again.
    (void)app.restore_state(*window);
    window->show();
    // The main window is the program's face for its whole life: closing only hides it, so its
    // page and state survive until it is shown again.
    window->on_close_requested([window] {
        window->hide();
        return shell::CloseAnswer::keep_open;
    });
    return window;
}

void show_main(shell::App& app, std::optional<std::string> route,
               const shell::Activation& activation) {
    shell::Window* window = app.window(main_label);
    if (window == nullptr) {
        const std::string page = route ? std::move(*route) : home_route(base_url());
        // No window means nothing to bring forward; there is nobody to tell, so a failed
        // creation is dropped and the next gesture tries again.
        (void)build_main_window(app, page);
        return;
    }
    if (route) {
        // A route that is not a URL leaves the page as it is; the window still comes forward.
        if (const std::optional<web::Url> target = web::parse_url(*route)) {
            window->navigate(*target);
        }
    }
    // Each step is asked for even when the desktop ignored the one before: a window that stayed
    // minimised may still be shown, and a shown one may still take the focus.
    window->unminimize();
    window->show();
    window->set_focus(activation);
}

void toggle_quick_memo(shell::App& app, const shell::Activation& activation) {
    if (shell::Window* window = app.window(quick_label)) {
        // Only a window the user is looking at and typing into is put away; anything else is
        // brought forward.
        if (window->is_visible() && window->is_focused()) {
            window->hide();
            return;
        }
        window->show();
        window->set_focus(activation);
        return;
    }

    shell::WindowDesc desc = new_window_builder(app, quick_label, new_memo_route(base_url()));
    desc.activation = activation;
    desc.title = std::string(quick_title);
    desc.skip_taskbar = true;
    desc.inner_size = quick_size;
    desc.always_on_top = true;
    desc.centered = true;
    desc.stand_in_page = std::string(quick_pad_page);
    desc.page_load_hook = [&app, then = std::move(desc.page_load_hook)](const std::string& url) {
        if (!url.starts_with(std::string(asset_scheme) + ":")) {
            ++app.program_state<QuickServicePages>().loaded;
        }
        if (then) then(url);
    };
    // Nothing is left behind by a failed creation, so the next toggle simply tries again.
    (void)app.create_window(std::move(desc));
}

void build_tray(shell::App& app) {
    shell::TrayDesc desc;
    desc.id = std::string(tray_id);
    desc.tooltip = std::string(tray_tooltip);
    desc.menu = {
        {.id = "open", .label = "할모 열기", .separator = false},
        {.id = "new", .label = "새 메모", .separator = false},
        {.id = "quick", .label = quick_memo_label(app.shortcut()), .separator = false},
        {.id = "", .label = "", .separator = true},
        {.id = "quit", .label = "종료", .separator = false},
    };
    desc.with_icon = app.has_default_icon();
    desc.on_menu = [&app](const std::string& id) { handle_menu_event(app, id); };
    desc.on_event = [&app](const shell::TrayEvent& event) { handle_tray_event(app, event); };
    // Without a tray the program still runs: the main window is open and the shortcut reaches
    // the quick memo.
    (void)app.create_tray(std::move(desc));
}

void handle_menu_event(shell::App& app, const std::string& id) {
    if (id == "open") {
        show_main(app);
    } else if (id == "new") {
        show_main(app, new_memo_route(base_url()));
    } else if (id == "quick") {
        toggle_quick_memo(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void handle_tray_event(shell::App& app, const shell::TrayEvent& event) {
    // The icon's primary action (a left click) brings the main window forward; the right
    // button is the menu's, which the tray opens by itself.
    if (event.kind == shell::TrayEvent::Kind::activate) {
        show_main(app);
    }
}

void handle_quick_shortcut(shell::App& app, shell::ShortcutState state,
                           const shell::Activation& activation) {
    if (state == shell::ShortcutState::pressed) {
        toggle_quick_memo(app, activation);
    }
}

std::expected<shell::Shortcut, std::string> quick_memo_shortcut(std::string_view text) {
    auto shortcut = shell::parse_shortcut(text);
    if (!shortcut) {
        return std::unexpected("quick memo shortcut: " + shortcut.error());
    }
    return shortcut;
}

namespace {

// A shell result as the vault takes it: the vault hands a failure's text to the page and acts
// on no kind, so only the text crosses over.
template <class T>
std::expected<T, std::string> with_text(shell::result<T> answer) {
    if (!answer) {
        return std::unexpected(std::move(answer.error().text));
    }
    return std::move(*answer);
}

// The vault's side of the shell: the configuration folder and the folder picker.
vault::Host vault_host(shell::App& app) {
    vault::Host host;
    host.config_dir = [&app] { return with_text(app.config_dir()); };
    host.pick_folder =
        [&app](std::string_view title,
               std::function<void(std::expected<std::optional<std::string>, std::string>)> done) {
            app.pick_folder(
                title, [done = std::move(done)](shell::result<std::optional<std::string>> picked) {
                    done(with_text(std::move(picked)));
                });
        };
    return host;
}

// The application's vault, the watch that follows its folder, and the quick memo's pad that
// writes into it.
struct AppVault {
    explicit AppVault(shell::App& app)
        : vault(vault_host(app)),
          events(app, vault),
          pad(
              vault, [&app] { return with_text(app.data_dir()); },
              [&app] { return app.program_state<QuickServicePages>().loaded; }) {}

    // After every command: the watch follows vault.json, which the command may have changed (a
    // pick, a forget) or found changed by another program, and a folder newly chosen takes in the
    // memos that waited for one. A command that looked at the choice on its way hands over that
    // look.
    void follow_choice(const std::optional<vault::RootCheck>& look = std::nullopt) {
        const std::optional<std::string> before = events.watched();
        events.refresh(look);
        if (events.watched() && events.watched() != before) {
            pad.vault_chosen();
        }
    }

    vault::Vault vault;
    VaultEvents events;
    QuickPad pad;
};

}  // namespace

std::expected<shell::Options, std::string> make_options(Manifest manifest) {
    shell::Options options;
    options.app_id = std::string(build::app_id);
    options.names = {
        .asset_scheme = std::string(asset_scheme),
        .ipc_scheme = "halmo-ipc",
        .page_global = "halmoDesktop",
        .display_name = std::string(main_title),
    };
    options.texts.folder_not_local = "고른 항목이 로컬 폴더가 아니에요.";
    options.texts.download_done = "다운로드를 마쳤어요";
    options.texts.download_failed = "다운로드하지 못했어요";
    options.texts.page_unresponsive = "페이지가 응답하지 않아요. 다시 불러올까요?";
    options.texts.web_view_missing = std::string(build::web_view_missing_text);
    options.on_web_view_failure = [](shell::App&, const std::string& failure) {
        // The program runs on; the line is for whoever reads standard error.
        const std::string line = "web view: " + failure + "\n";
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    };
    options.desktop_actions = {
        {.id = "new-memo", .name = "새 메모", .argument = "--new-memo"},
        {.id = "quick-memo", .name = "빠른 메모", .argument = "--quick-memo"},
        {.id = "settings", .name = "설정", .argument = "--settings"},
    };
    options.on_second_instance = [](shell::App& app, const shell::Launch& launch) {
        handle_second_instance(app, launch);
    };
    options.link_schemes = manifest.desktop_schemes;

    options.commands.assign(vault::command_names().begin(), vault::command_names().end());
    options.commands.emplace_back(quick_memo_open);
    options.commands.emplace_back(quick_memo_save);
    // The pages that may call the vault are the service's own, and only they may notify.
    options.service_origins = admitted_origins(manifest);
    options.on_notification_clicked = [](shell::App& app) { show_main(app, std::nullopt); };
    auto policy = std::make_shared<const Manifest>(std::move(manifest));
    options.allowed = [policy](const shell::CommandCall& call) {
        return allow_command(*policy, call.command, call.window_label, call.origin, call.local);
    };
    // Made when the application first runs a command or its start-up hook, and kept as long as
    // the registrations are.
    auto owned = std::make_shared<std::unique_ptr<AppVault>>();
    const auto app_vault = [owned](shell::App& app) -> AppVault& {
        if (!*owned) *owned = std::make_unique<AppVault>(app);
        return **owned;
    };
    options.page_events = {vault_change_page_event()};
    options.invoke = [owned, app_vault](shell::App& app, const shell::CommandCall& call,
                                        shell::Reply reply) {
        // vault_pick answers after dispatch has returned, so the answer holds on to the vault.
        AppVault& held = app_vault(app);
        if (is_quick_pad_command(call.command)) {
            reply(held.pad.dispatch(call.command, call.args_json));
            held.follow_choice();
            return;
        }
        held.vault.dispatch(call.command, call.args_json,
                            [owned, &held, reply = std::move(reply)](vault::Outcome outcome) {
                                reply(std::move(outcome.answer));
                                held.follow_choice(outcome.root);
                            });
    };

    options.window_state_file = ".window-state.json";

    // The built-in combination must parse: it is the one taken when the settings file names
    // none that can be used.
    if (auto shortcut = quick_memo_shortcut(default_shortcut_text); !shortcut) {
        return std::unexpected(std::move(shortcut.error()));
    }
    options.shortcut_description = std::string(quick_title);
    options.on_shortcut = [](shell::App& app, shell::ShortcutState state,
                             const shell::Activation& activation) {
        handle_quick_shortcut(app, state, activation);
    };
    options.on_shortcut_refused = [](shell::App& app, const std::string& why) {
        // Said once: the program runs on, and the tray and `halmo --quick-memo` still reach the
        // quick memo.
        const std::string asked =
            app.shortcut() ? shortcut_display(*app.shortcut()) : std::string("shortcut");
        complain("halmo: no " + asked + " (" + why +
                 "); the tray and `halmo --quick-memo` open the quick memo");
    };

    // The settings file is applied at start-up, before any window (the combination is taken
    // there), and then watched for as long as the registrations live.
    auto settings = std::make_shared<SettingsKeeper>();
    options.setup = [app_vault, settings](shell::App& app) -> shell::result<> {
        app_vault(app).follow_choice();
        if (auto taken = settings->start(app); !taken) {
            return taken;
        }
        auto done = setup_app(app);
        if (done) {
            settings->started(app);
        }
        return done;
    };

    options.offline_page_html = std::string(res::view(res::offline_html, res::offline_html_size));
    options.local_pages.emplace(quick_pad_page, res::view(res::pad_html, res::pad_html_size));
    options.icon_png = std::string(res::view(res::icon_png, res::icon_png_size));
    return options;
}

std::expected<shell::Options, StartupStop> startup_options() {
    auto manifest = parse_manifest(embedded_manifest());
    if (!manifest) {
        return std::unexpected(
            StartupStop{manifest_failure_status, "application manifest: " + manifest.error()});
    }
    auto options = make_options(std::move(*manifest));
    if (!options) {
        return std::unexpected(StartupStop{startup_failure_status, std::move(options.error())});
    }
    if (const auto checked = check_base_url(base_url()); !checked) {
        return std::unexpected(StartupStop{startup_failure_status, checked.error()});
    }
    return std::move(*options);
}

}  // namespace halmo
