// The quick memo without the service, on the real program: the pad that stands in for the
// new-memo page, what is typed there in the vault within seconds of the last key (a kill -9
// included), kept on this computer until a folder is chosen, and both windows back on their pages
// by themselves once the service answers.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"

namespace e2e {
namespace {

constexpr std::string_view quick_title = "빠른 메모";
// The new-memo page reports its load; /home reports its own.
constexpr std::string_view load_reporter = R"js(
if (location.pathname === '/home') report('loaded ' + location.search);
)js";

class PadTest : public DesktopTest {
protected:
    // The quick memo on its pad: started for it (--quick-memo) with the service down, shown with
    // the keyboard focus.
    std::optional<x11::Window> open_pad() {
        session->keep_service_down();
        session->start_halmo({"--quick-memo"});
        const auto quick = x11::find_window(session->halmo()->pid(), quick_title);
        if (!quick || !wait_for([&] { return x11::active_window() == quick; }, 10s)) {
            return std::nullopt;
        }
        // The pad takes the focus into its text field when it has loaded.
        std::this_thread::sleep_for(3s);
        return quick;
    }

    // The files of a folder with their content, by name.
    static std::map<std::string, std::string> files_in(const fs::path& folder) {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.is_regular_file()) {
                files[entry.path().filename().string()] = read_file(entry.path());
            }
        }
        return files;
    }
    // The one note of the vault whose name is a quick memo's, if exactly one is there.
    std::optional<std::string> the_memo(const fs::path& vault) {
        const auto files = files_in(vault);
        if (files.size() != 1 || !files.begin()->first.starts_with("빠른 메모 ") ||
            !files.begin()->first.ends_with(".md")) {
            return std::nullopt;
        }
        return files.begin()->second;
    }
    [[nodiscard]] fs::path drafts() const {
        return session->data_home() / std::string(app_id) / "quick-memo";
    }

    fs::path vault() const { return session->root() / "vault"; }
};

// Typed into the pad, the text is in the vault within two seconds of the last key, as one note of
// its own that every later key rewrites; a kill -9 of the program leaves it whole.
TEST_F(PadTest, TypedTextIsInTheVaultWithinSecondsAndOutlivesAKill) {
    session->choose_vault(vault());
    const auto quick = open_pad();
    ASSERT_TRUE(quick) << "no focused quick memo";

    (void)x11::run("timeout 20 xdotool type --delay 60 'a thought on the train'");
    EXPECT_TRUE(wait_for([&] { return the_memo(vault()) == "a thought on the train"; }, 2s))
        << ::testing::PrintToString(files_in(vault()));
    // Typing on for longer than the pause between writes: it is written while it goes on.
    (void)x11::run("timeout 20 xdotool type --delay 120 ', and the next stop is mine'");
    EXPECT_TRUE(wait_for(
        [&] { return the_memo(vault()) == "a thought on the train, and the next stop is mine"; },
        2s))
        << ::testing::PrintToString(files_in(vault()));

    (void)x11::run("timeout 20 xdotool type --delay 60 ' - gone'");
    std::this_thread::sleep_for(2s);
    session->halmo()->signal(SIGKILL);
    ASSERT_TRUE(session->halmo()->wait(10s));
    EXPECT_EQ(the_memo(vault()), "a thought on the train, and the next stop is mine - gone");
    EXPECT_TRUE(files_in(drafts()).empty());
}

// No folder chosen: the text waits in the program's data folder, and the vault stays empty; once
// a folder is chosen (here by another program writing the choice, as a pick elsewhere does), the
// open pad moves it in by itself, and the draft goes.
TEST_F(PadTest, WithoutAFolderTheTextWaitsAndMovesInOnceOneIsChosen) {
    const auto quick = open_pad();
    ASSERT_TRUE(quick) << "no focused quick memo";
    (void)x11::run("timeout 20 xdotool type --delay 60 'kept here for now'");
    ASSERT_TRUE(wait_for(
        [&] {
            const auto waiting = files_in(drafts());
            return waiting.size() == 1 && waiting.begin()->second == "kept here for now";
        },
        2s))
        << ::testing::PrintToString(files_in(drafts()));
    EXPECT_FALSE(fs::exists(vault()));

    session->choose_vault(vault());
    EXPECT_TRUE(wait_for([&] { return the_memo(vault()) == "kept here for now"; }, 10s))
        << ::testing::PrintToString(files_in(vault()));
    EXPECT_TRUE(files_in(drafts()).empty());
    // Typed on, the same memo is written on in its note.
    (void)x11::run("timeout 20 xdotool type --delay 60 ', now in the vault'");
    EXPECT_TRUE(
        wait_for([&] { return the_memo(vault()) == "kept here for now, now in the vault"; }, 2s))
        << ::testing::PrintToString(files_in(vault()));
}

// The service comes back: the main window leaves its offline page for its route and the quick
// memo its pad for the new-memo page, by themselves; the pad has written what it held before it
// went.
TEST_F(PadTest, BothWindowsGoBackByThemselvesOnceTheServiceAnswers) {
    session->choose_vault(vault());
    session->keep_service_down();
    const auto main = session->start_halmo_window();
    ASSERT_TRUE(main) << "no main window";
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    const auto pad = x11::find_window(session->halmo()->pid(), quick_title);
    ASSERT_TRUE(pad) << "no quick memo";
    ASSERT_TRUE(wait_for([&] { return x11::active_window() == pad; }, 10s));
    std::this_thread::sleep_for(3s);
    (void)x11::run("timeout 20 xdotool type --delay 60 'written while down'");
    ASSERT_TRUE(wait_for([&] { return the_memo(vault()) == "written while down"; }, 2s))
        << ::testing::PrintToString(files_in(vault()));
    EXPECT_TRUE(desk::requests(*session).empty());

    session->start_service(std::string(inject_prelude) + std::string(load_reporter));
    // The tries back off to at most half a minute; both windows have been down for seconds only.
    const auto back = [&](const std::string& report) {
        const auto reports = session->reports();
        return std::ranges::find(reports, report) != reports.end();
    };
    EXPECT_TRUE(wait_for([&] { return back("loaded ?new=1"); }, 45s))
        << "the quick memo stayed on its pad";
    EXPECT_TRUE(wait_for([&] { return back("loaded "); }, 45s))
        << "the main window stayed on its offline page";
    EXPECT_EQ(the_memo(vault()), "written while down");
    EXPECT_TRUE(x11::is_viewable(*main) && x11::is_viewable(*pad));
}

// Without a folder, the pad goes back too once the service answers, its memo kept on this computer;
// a folder chosen afterwards, while the service's pages run, takes the memo in (any command of a
// page follows the choice).
TEST_F(PadTest, WithoutAFolderThePadGoesBackAndItsMemoMovesInLater) {
    const auto quick = open_pad();
    ASSERT_TRUE(quick) << "no focused quick memo";
    (void)x11::run("timeout 20 xdotool type --delay 60 'no folder yet'");
    ASSERT_TRUE(wait_for([&] { return files_in(drafts()).size() == 1; }, 2s));

    // The new-memo page asks the vault for its folder now and then, as a page of the service does.
    session->start_service(std::string(inject_prelude) + std::string(invoke_prelude) +
                           std::string(load_reporter) + R"js(
if (location.search === '?new=1') setInterval(() => invoke('vault_current'), 500);
)js");
    ASSERT_TRUE(wait_for(
        [&] {
            const auto reports = session->reports();
            return std::ranges::find(reports, "loaded ?new=1") != reports.end();
        },
        45s))
        << "the quick memo stayed on its pad";
    EXPECT_FALSE(fs::exists(vault()));
    ASSERT_EQ(files_in(drafts()).size(), 1u);
    EXPECT_EQ(files_in(drafts()).begin()->second, "no folder yet");

    session->choose_vault(vault());
    EXPECT_TRUE(wait_for([&] { return the_memo(vault()) == "no folder yet"; }, 10s))
        << ::testing::PrintToString(files_in(vault()));
    EXPECT_TRUE(files_in(drafts()).empty());
}

}  // namespace
}  // namespace e2e
