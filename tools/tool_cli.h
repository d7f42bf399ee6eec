// The command lines of the tools (qfasset, tunegen), both read with CLI11: a parse error
// told as one line in the tool's own words, with the nearest name to a mistyped one.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace toolcli {

// The number of single-letter insertions, deletions and substitutions between a and b.
inline size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name closest to word when it is near enough to be a slip of the keyboard (at most
// two edits, and fewer than a third of the name's letters), else "".
inline std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = 3;
    for (const std::string& n : names) {
        const size_t d = edit_distance(word, n);
        if (d < best_distance && d * 3 < n.size()) best = n, best_distance = d;
    }
    return best;
}

// The options of cmd as they are typed ("--like", "-h", "--help"), hidden ones left out.
inline std::vector<std::string> option_names(const CLI::App& cmd) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : cmd.get_options()) {
        if (opt->get_positional() || opt->get_group().empty()) continue;
        for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
        for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    }
    return names;
}

inline std::vector<const CLI::App*> subcommands_of(const CLI::App& cmd) {
    return cmd.get_subcommands([](const CLI::App*) { return true; });
}

// The deepest subcommand that was parsed (the app itself when none was).
inline const CLI::App* parsed_command(const CLI::App& app) {
    const CLI::App* at = &app;
    for (auto parsed = at->get_subcommands(); !parsed.empty(); parsed = at->get_subcommands())
        at = parsed.front();
    return at;
}

// "qfasset picture decode": the command as typed, from the program's name down to cmd.
inline std::string command_path(const CLI::App& cmd, const std::string& program) {
    std::string path;
    for (const CLI::App* c = &cmd; c->get_parent(); c = c->get_parent())
        path = " " + c->get_name() + path;
    return program + path;
}

// What went wrong, in the tool's words, for a parse error that is not a call for help:
// the first word the command did not take (an unknown option or subcommand, with the
// nearest name when one is close; an argument too many), a value missing, an option given
// twice, two that exclude each other; anything else as CLI11 says it. Without the
// program's name and the pointer to --help (see error_line).
inline std::string parse_problem(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* at = parsed_command(app);
    const std::vector<std::string> left = at->remaining();
    auto with_nearest = [](const std::string& what, const std::string& word,
                           const std::vector<std::string>& names) {
        const std::string near = nearest_name(word, names);
        return what + " " + word + (near.empty() ? "" : " (did you mean " + near + "?)");
    };
    if (!left.empty()) {
        const std::string& word = left.front();
        if (word.size() > 1 && word[0] == '-')
            return with_nearest("unknown option", word.substr(0, word.find('=')),
                                option_names(*at));
        const std::vector<const CLI::App*> subs = subcommands_of(*at);
        if (!subs.empty()) {
            std::vector<std::string> names;
            for (const CLI::App* s : subs) names.push_back(s->get_name());
            return with_nearest("unknown command", word, names);
        }
        return "unexpected argument " + word;
    }
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
        const size_t cut = what.find(" excludes ");
        if (cut != std::string::npos)
            return what.substr(0, cut) + " and " + what.substr(cut + 10) +
                   " cannot be given together";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const std::string name = what.substr(0, what.find(':'));
        if (what.find("At Most") != std::string::npos) return name + " is given more than once";
        if (what.find("required") != std::string::npos) return name + " needs a value";
    }
    return what;
}

// The whole line for a parse error: "qfasset: PROBLEM; see qfasset picture --help".
inline std::string error_line(const CLI::App& app, const CLI::ParseError& e,
                              const std::string& program) {
    return program + ": " + parse_problem(app, e) + "; see " +
           command_path(*parsed_command(app), program) + " --help";
}

} // namespace toolcli
