// The quick memo's pad on real folders: what is typed becomes one note of its own in the vault,
// under a name that never replaces another, or waits in the data folder until a folder is chosen
// and then moves in (app/src/lib/quick_pad.hpp). The trash is a temporary home's.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../vault/fixture.hpp"
#include "lib/quick_pad.hpp"

namespace halmo {
namespace {

using vault::testing::read_file;
using vault::testing::write_file;
namespace fs = std::filesystem;

const vault::testing::TrashHome trash_home;

// 2027-01-04 08:15, local time.
std::tm began() {
    std::tm at{};
    at.tm_year = 2027 - 1900;
    at.tm_mon = 0;
    at.tm_mday = 4;
    at.tm_hour = 8;
    at.tm_min = 15;
    return at;
}

TEST(QuickNoteName, IsTheTimeTheMemoBeganAndANumberWhenTaken) {
    EXPECT_EQ(quick_note_base(began()), "빠른 메모 2027-01-04 0815");
    std::tm late = began();
    late.tm_mon = 11;
    late.tm_mday = 31;
    late.tm_hour = 23;
    late.tm_min = 59;
    EXPECT_EQ(quick_note_base(late), "빠른 메모 2027-12-31 2359");
    EXPECT_EQ(quick_note_path("빠른 메모 2027-01-04 0815", 1), "빠른 메모 2027-01-04 0815.md");
    EXPECT_EQ(quick_note_path("빠른 메모 2027-01-04 0815", 2), "빠른 메모 2027-01-04 0815 2.md");
    EXPECT_EQ(quick_note_path("빠른 메모 2027-01-04 0815", 12), "빠른 메모 2027-01-04 0815 12.md");
}

class QuickPadTest : public vault::testing::VaultTest {
protected:
    const std::string first = "빠른 메모 2027-01-04 0815.md";
    const std::string second = "빠른 메모 2027-01-04 0815 2.md";

    // A pad of the program as it runs: the test's vault, its data folder, its fixed clock.
    [[nodiscard]] QuickPad make_pad() {
        return QuickPad(
            under_test, [this] { return data; }, [this] { return service_pages; },
            [] { return began(); });
    }

    nlohmann::json call(QuickPad& on, std::string_view command, std::string_view args = "{}") {
        const vault::Answer answer = on.dispatch(command, args);
        if (!answer) {
            ADD_FAILURE() << command << ": " << answer.error();
            return nullptr;
        }
        return nlohmann::json::parse(*answer);
    }
    nlohmann::json save(QuickPad& on, std::string_view text) {
        return call(on, quick_memo_save, nlohmann::json{{"text", text}}.dump());
    }

    // The names of the files in a folder, sorted; none when it does not exist.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
    [[nodiscard]] fs::path drafts() const { return data / "quick-memo"; }

    fs::path data = tmp.path() / "data" / "app.halmo.desktop";
    std::uint64_t service_pages = 0;  // how many pages of the service the quick memo has loaded
    QuickPad pad = make_pad();
};

// With a vault: a new memo has no note until something is typed; then every save writes the same
// note, whole, and nothing else is in the vault.
TEST_F(QuickPadTest, WithAVaultTheMemoIsOneNoteWrittenAsItIsTyped) {
    choose(vault);
    EXPECT_EQ(call(pad, quick_memo_open),
              (nlohmann::json{{"text", ""}, {"note", nullptr}, {"vault", true}}));
    EXPECT_EQ(save(pad, "첫 줄"), (nlohmann::json{{"note", first}, {"vault", true}}));
    EXPECT_EQ(read_file(vault / first), "첫 줄");
    EXPECT_EQ(save(pad, "첫 줄\n둘째 줄"), (nlohmann::json{{"note", first}, {"vault", true}}));
    EXPECT_EQ(save(pad, "첫 줄\n둘째 줄"), (nlohmann::json{{"note", first}, {"vault", true}}));
    EXPECT_EQ(read_file(vault / first), "첫 줄\n둘째 줄");
    EXPECT_EQ(names_in(vault), std::vector<std::string>{first});
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});
}

// A pad opened again while its memo is under way (its retry found the service still down, its
// page's process ended) goes on with that memo, text and note; once the quick memo has shown the
// service's page, the next pad begins a memo of its own and the earlier note stays as it is.
TEST_F(QuickPadTest, TheMemoGoesOnUntilTheQuickMemoShowsTheServiceAgain) {
    choose(vault);
    (void)call(pad, quick_memo_open);
    EXPECT_EQ(save(pad, "on the train")["note"], first);
    EXPECT_EQ(call(pad, quick_memo_open),
              (nlohmann::json{{"text", "on the train"}, {"note", first}, {"vault", true}}));
    EXPECT_EQ(save(pad, "on the train, still")["note"], first);

    ++service_pages;
    EXPECT_EQ(call(pad, quick_memo_open),
              (nlohmann::json{{"text", ""}, {"note", nullptr}, {"vault", true}}));
    EXPECT_EQ(save(pad, "")["note"], nullptr);
    EXPECT_EQ(read_file(vault / first), "on the train, still");
    EXPECT_EQ(save(pad, "the next one")["note"], second);
    EXPECT_EQ(read_file(vault / first), "on the train, still");
}

// A new memo's name is claimed by a write that replaces nothing: taken names are passed over, and
// a note that another program wrote under the memo's name meanwhile keeps its text, the memo going
// on in a note of its own; so does a memo whose note was changed elsewhere.
TEST_F(QuickPadTest, AMemoNeverReplacesANote) {
    choose(vault);
    write_file(vault / first, "someone else's");
    EXPECT_EQ(save(pad, "mine")["note"], second);
    EXPECT_EQ(read_file(vault / first), "someone else's");
    EXPECT_EQ(read_file(vault / second), "mine");

    // Another editor changes the memo's note; the pad's next text does not overwrite it.
    write_file(vault / second, "edited elsewhere");
    const std::string third = "빠른 메모 2027-01-04 0815 3.md";
    EXPECT_EQ(save(pad, "mine, longer")["note"], third);
    EXPECT_EQ(read_file(vault / second), "edited elsewhere");
    EXPECT_EQ(read_file(vault / third), "mine, longer");
}

// An emptied pad leaves no empty note: the note goes to the trash, and what is typed next is a new
// memo. White space alone is no memo.
TEST_F(QuickPadTest, AnEmptiedPadLeavesNoNoteBehind) {
    choose(vault);
    EXPECT_EQ(save(pad, "   \n")["note"], nullptr);
    EXPECT_EQ(names_in(vault), std::vector<std::string>{});
    EXPECT_EQ(save(pad, "short-lived")["note"], first);
    EXPECT_EQ(save(pad, "")["note"], nullptr);
    EXPECT_EQ(names_in(vault), std::vector<std::string>{});
    EXPECT_EQ(names_in(trash_home.trash() / "files"), std::vector<std::string>{first});
    write_file(vault / first, "a note of the same minute");
    EXPECT_EQ(save(pad, "again")["note"], second);
    EXPECT_EQ(read_file(vault / first), "a note of the same minute");
}

// No vault: the memo waits in the data folder, whole at every save; once a folder is chosen it
// moves in as its note (the draft goes), and the pad writes on in that note rather than making a
// second one.
TEST_F(QuickPadTest, WithoutAVaultTheMemoWaitsAndMovesInWhenAFolderIsChosen) {
    EXPECT_EQ(call(pad, quick_memo_open),
              (nlohmann::json{{"text", ""}, {"note", nullptr}, {"vault", false}}));
    EXPECT_EQ(save(pad, "기차에서"), (nlohmann::json{{"note", nullptr}, {"vault", false}}));
    EXPECT_EQ(save(pad, "기차에서 쓴 메모"), (nlohmann::json{{"note", nullptr}, {"vault", false}}));
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{first});
    EXPECT_EQ(read_file(drafts() / fs::path(std::u8string(u8"빠른 메모 2027-01-04 0815.md"))),
              "기차에서 쓴 메모");

    choose(vault);
    pad.vault_chosen();
    EXPECT_EQ(read_file(vault / first), "기차에서 쓴 메모");
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});
    EXPECT_EQ(save(pad, "기차에서 쓴 메모, 이어서"),
              (nlohmann::json{{"note", first}, {"vault", true}}));
    EXPECT_EQ(names_in(vault), std::vector<std::string>{first});
    EXPECT_EQ(read_file(vault / first), "기차에서 쓴 메모, 이어서");
}

// A memo left waiting (the program ended, the page went back to the service) is taken up by the
// next pad, on this computer or, once a folder is chosen, moved in as that pad opens; a choice made
// while no pad is open moves it in too. The pad's own save moves it when the choice came unseen.
TEST_F(QuickPadTest, AWaitingMemoIsTakenUpOrMovedInByWhoeverComesNext) {
    EXPECT_EQ(save(pad, "left waiting")["note"], nullptr);
    QuickPad next = make_pad();
    EXPECT_EQ(call(next, quick_memo_open),
              (nlohmann::json{{"text", "left waiting"}, {"note", nullptr}, {"vault", false}}));
    EXPECT_EQ(save(next, "left waiting, and more")["note"], nullptr);
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{first});

    choose(vault);
    QuickPad after_choice = make_pad();
    EXPECT_EQ(
        call(after_choice, quick_memo_open),
        (nlohmann::json{{"text", "left waiting, and more"}, {"note", first}, {"vault", true}}));
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});

    // Waiting again, with no pad to take it up: the choice alone moves it.
    fs::remove(config_file());
    QuickPad third = make_pad();
    (void)call(third, quick_memo_open);
    EXPECT_EQ(save(third, "second memo")["note"], nullptr);
    choose(vault);
    make_pad().vault_chosen();
    EXPECT_EQ(read_file(vault / second), "second memo");
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});

    // Chosen without the pad hearing of it: its next save moves it in.
    fs::remove(config_file());
    QuickPad fourth = make_pad();
    (void)call(fourth, quick_memo_open);
    EXPECT_EQ(save(fourth, "third memo")["note"], nullptr);
    choose(vault);
    EXPECT_EQ(save(fourth, "third memo")["note"], "빠른 메모 2027-01-04 0815 3.md");
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});
}

// A folder that is forgotten, or gone, mid-memo: the memo goes on waiting here, and its note
// stays in the folder as last written.
TEST_F(QuickPadTest, AMemoWhoseFolderGoesWaitsHere) {
    choose(vault);
    EXPECT_EQ(save(pad, "in the vault")["note"], first);
    choose(tmp.path() / "gone");
    EXPECT_EQ(save(pad, "in the vault, then here"),
              (nlohmann::json{{"note", nullptr}, {"vault", false}}));
    EXPECT_EQ(read_file(vault / first), "in the vault");
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{first});
}

// Another folder chosen mid-memo: the memo goes on in a note of its own there, and emptying the pad
// then sends nothing of that folder to the trash, not even a note under the memo's name.
TEST_F(QuickPadTest, AMemoWhoseFolderChangesGoesOnInANoteOfTheNewOne) {
    choose(vault);
    EXPECT_EQ(save(pad, "begun in the first")["note"], first);
    const fs::path other = tmp.path() / "other";
    write_file(other / first, "a note of the other folder");
    choose(other);
    EXPECT_EQ(save(pad, "")["note"], nullptr);
    EXPECT_EQ(read_file(other / first), "a note of the other folder");
    EXPECT_EQ(read_file(vault / first), "begun in the first");

    choose(vault);
    EXPECT_EQ(save(pad, "begun again")["note"], second);
    choose(other);
    EXPECT_EQ(save(pad, "begun again, ended in the other")["note"], second);
    EXPECT_EQ(read_file(other / first), "a note of the other folder");
    EXPECT_EQ(read_file(other / second), "begun again, ended in the other");
    EXPECT_EQ(read_file(vault / second), "begun again");
}

// The arguments are read as the vault's commands read theirs, with the same texts.
TEST_F(QuickPadTest, ArgumentsAreCheckedAsTheVaultChecksItsOwn) {
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"{}",
         "invalid args `text` for command `quick_memo_save`: command quick_memo_save missing "
         "required key text"},
        {"{\"text\":5}",
         "invalid args `text` for command `quick_memo_save`: invalid type: 5, expected a string"},
        {"[1", "invalid args `text` for command `quick_memo_save`: not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(pad.dispatch(quick_memo_save, c.args), vault::Answer(std::unexpected(c.error)));
    }
    EXPECT_EQ(names_in(drafts()), std::vector<std::string>{});
}

}  // namespace
}  // namespace halmo
