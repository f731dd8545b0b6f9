/*
 * Turns a note's presence before and after a quiet period into a kind of change, and writes a
 * finished batch as JSON text for the pages.
 */
#include "vault/watch.hpp"

#include "base/json.hpp"

namespace halmo::vault {

std::string_view kind_name(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::created:
            return "created";
        case Change::Kind::changed:
            return "changed";
        case Change::Kind::removed:
            return "removed";
        case Change::Kind::renamed:
            return "renamed";
    }
    // Reached only by a value outside the enumerators.
    return "changed";
}

std::string change_batch_json(const ChangeBatch& batch) {
    std::string out = "{\"changes\":[";
    bool first = true;
    for (const auto& change : batch.changes) {
        if (!first) out += ',';
        first = false;
        out += "{\"path\":";
        base::append_json_string(out, change.path);
        out += ",\"kind\":\"";
        // Needs no escaping: kind_name returns only fixed plain words.
        out += kind_name(change.kind);
        out += '"';
        if (change.kind == Change::Kind::renamed) {
            out += ",\"from\":";
            base::append_json_string(out, change.from);
        }
        out += '}';
    }
    out += ']';
    if (batch.overflow) out += ",\"overflow\":true";
    out += '}';
    return out;
}

// Never gives renamed; flush() pairs renames itself first.
std::optional<Change::Kind> judge(NoteState state) {
    // Must come first: the single-flag tests below would call a rewritten note removed.
    if (state.before && state.after) return Change::Kind::changed;
    if (state.before) return Change::Kind::removed;
    if (state.after) return Change::Kind::created;
    return std::nullopt;
}

}  // namespace halmo::vault
