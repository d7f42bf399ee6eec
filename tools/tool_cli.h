// The command lines of the tools (qfasset, tunegen), both read with CLI11: a parse error
// told as one line in the tool's own words, the nearest name to a mistyped one, and the
// manual page written from the same CLI11 table that --help prints.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace toolcli {

// The number of single-letter insertions, deletions, substitutions and swaps of two
// neighbours between a and b.
inline size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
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

// ---- the manual page ------------------------------------------------------------------

// Text for roff: backslashes and hyphens escaped, a line that would start a request
// protected.
inline std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// "IN", "--like FILE", "-h, --help": an option as the manual shows it.
inline std::string option_heading(const CLI::Option& opt) {
    if (opt.get_positional()) return opt.get_name();
    std::string head;
    for (const std::string& s : opt.get_snames()) head += (head.empty() ? "-" : ", -") + s;
    for (const std::string& l : opt.get_lnames()) head += (head.empty() ? "--" : ", --") + l;
    if (opt.get_items_expected_max() > 0) head += " " + opt.get_type_name();
    return head;
}

// The options of cmd, each with its meaning; a subcommand's own -h is left out (the
// program's is listed once).
inline void man_options(std::string& page, const CLI::App& cmd) {
    for (const CLI::Option* opt : cmd.get_options()) {
        if (opt->get_group().empty()) continue; // hidden
        if (cmd.get_parent() && opt == cmd.get_help_ptr()) continue;
        std::string meaning = opt->get_description();
        if (!opt->get_default_str().empty())
            meaning += " (default: " + opt->get_default_str() + ")";
        page += ".TP\n.B " + roff(option_heading(*opt)) + "\n" + roff(meaning) + "\n";
    }
}

inline void man_footer(std::string& page, const CLI::App& cmd) {
    const std::string footer = cmd.get_footer();
    if (footer.empty()) return;
    page += ".PP\n.nf\n" + roff(footer) + (footer.back() == '\n' ? "" : "\n") + ".fi\n";
}

// The usage of cmd: its path, [OPTIONS] when it has any, and its positional arguments.
inline std::string usage_of(const CLI::App& cmd, const std::string& program) {
    std::string positionals;
    bool options = false;
    for (const CLI::Option* opt : cmd.get_options()) {
        if (opt->get_positional())
            positionals += " " + opt->get_name();
        else if (!opt->get_group().empty())
            options = true;
    }
    return command_path(cmd, program) + (options ? " [OPTIONS]" : "") + positionals;
}

// Every command that runs something (those without subcommands of their own), each with
// its usage, description, options and footer, depth first in the order they were added.
inline void man_commands(std::string& page, const CLI::App& cmd, const std::string& program) {
    const std::vector<const CLI::App*> subs = subcommands_of(cmd);
    if (subs.empty()) {
        page +=
            ".SS \"" + roff(usage_of(cmd, program)) + "\"\n" + roff(cmd.get_description()) + "\n";
        man_options(page, cmd);
        man_footer(page, cmd);
        return;
    }
    for (const CLI::App* s : subs) man_commands(page, *s, program);
}

struct ManSection {
    std::string title; // "EXIT STATUS"
    std::string text;  // roff as it stands
};

// The manual page of app in section `section`: the name and description, the synopsis,
// the program's own options, each command (for an app with subcommands), the footer and
// the extra sections.
inline std::string man_page(const CLI::App& app, const std::string& program, int section,
                            const std::string& version, const std::vector<ManSection>& extra) {
    std::string upper = program;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string description = app.get_description();
    if (description.rfind(program + ": ", 0) == 0) description.erase(0, program.size() + 2);
    std::string page = ".TH " + upper + " " + std::to_string(section) + " \"\" \"quillfern " +
                       version + "\" \"Quillfern\"\n.SH NAME\n" + roff(program) + " \\- " +
                       roff(description) + "\n.SH SYNOPSIS\n";
    const std::vector<const CLI::App*> subs = subcommands_of(app);
    page += ".B " + roff(program) + "\n" +
            (subs.empty() ? "" : "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR ...\n");
    if (subs.empty()) page += roff(usage_of(app, program).substr(program.size() + 1)) + "\n";
    page += ".SH OPTIONS\n";
    man_options(page, app);
    if (!subs.empty()) {
        page += ".SH COMMANDS\n";
        man_commands(page, app, program);
    }
    if (!app.get_footer().empty()) {
        page += ".SH EXAMPLES\n";
        man_footer(page, app);
    }
    for (const ManSection& s : extra) page += ".SH " + s.title + "\n" + s.text + "\n";
    return page;
}

// Adds the hidden option --man-page FILE, which writes the manual page into FILE and
// ends the program with status 0 (the build makes the installed page with it).
inline void add_man_page_option(CLI::App& app, const std::string& program, int section,
                                const std::string& version, std::vector<ManSection> extra) {
    app.add_option_function<std::string>(
           "--man-page",
           [&app, program, section, version, extra](const std::string& path) {
               std::ofstream out(path);
               out << man_page(app, program, section, version, extra);
               if (!out.flush()) throw CLI::FileError("cannot write the manual page " + path);
               throw CLI::Success();
           },
           "")
        ->group("");
}

} // namespace toolcli
