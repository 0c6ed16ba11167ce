// The command table and the option tables against what is made from them
// and what is kept by hand beside them: the parser, the manual page's
// synopses and sections, and the bash completion's offers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/command_table.hpp"

namespace {

namespace fs = std::filesystem;
using quire::Command;
using quire::Option;

// Uniqueness is checked through the sets: insert reports false for a name already there. Option
// spellings need to be unique within one command, so that set starts afresh for each; two commands
// may share an option. --help and -h must stay out of the tables because help is offered beside
// them, as the completion test does by adding --help itself.
TEST(CommandTable, NamesAndOptionsAreUniqueAndEachOptionIsExplained) {
    std::set<std::string> names;
    for (const Command* c : quire::command_table()) {
        SCOPED_TRACE(c->name);
        EXPECT_TRUE(names.insert(c->name).second);
        EXPECT_GT(std::string(c->summary).size(), 0u);
        std::set<std::string> spellings;
        for (const Option& o : c->options) {
            EXPECT_TRUE(o.long_name || o.short_name);
            const std::string s = o.spelling();
            EXPECT_TRUE(spellings.insert(s).second) << s;
            EXPECT_NE(s, "--help");
            EXPECT_NE(s, "-h");
            EXPECT_GT(std::string(o.help).size(), 0u) << s;
        }
    }
    // version is a command of the table like any other.
    EXPECT_TRUE(names.count("version"));
}

// ---------------------------------------------------------------- the parser

bool check_digits(const std::string& value, std::string& error) {
    // An empty value is refused too, since find_first_not_of alone would find nothing wrong with
    // it. The size of the number is not looked at: 007 passes. The text put in `error` is what the
    // parser is expected to print, as the case with `--count x` shows.
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) return true;
    error = "--count takes digits";
    return false;
}

int run_nothing(const quire::Arguments&) { return 0; }

// One option of each kind: a required one, whose fifth field is the message when it is missing; an
// optional one with a value and a check; and a switch, which has no value name. The order here is
// also the order in the expected usage line and help.
const Option test_options[] = {
    {nullptr, 'o', "OUT", "the output", "no output given (-o)"},
    {"--count", 0, "N", "a number", nullptr, check_digits},
    {"--quiet", 0, nullptr, "a switch"},
};
const Command test_command{"test", "a command for the parser", {"FILE", "the input"}, test_options, "Tests.\n",
                           run_nothing};

TEST(OptionTable, ArgumentsAreParsedAsTheTableSays) {
    struct Case {
        std::vector<std::string> args;
        int status;              // 0: parsed
        std::string message;     // on stderr, or the parse as "operand count quiet out"
    };
    // For status 0 the message is compared whole, otherwise it need only occur in the output, so
    // one case spells out the full line and the others just its core. In the second case the
    // operand stands between options, the later `-o b` replaces `-o a`, and the result reads "in 7
    // 1 b". An empty value for -o counts as none given.
    const Case cases[] = {
        {{"in", "-o", "out"}, 0, "in - 0 out"},
        {{"-o", "a", "in", "-o", "b", "--count", "7", "--quiet"}, 0, "in 7 1 b"},   // the last value given counts
        {{"-", "-o", "-"}, 0, "- - 0 -"},                                           // - is a file name
        {{"in"}, 2, "quire test: no output given (-o) (see quire test --help)"},
        {{"in", "-o", ""}, 2, "no output given (-o)"},
        {{"-o", "out"}, 2, "no input file given"},
        {{"a", "b", "-o", "out"}, 2, "give one input file"},
        {{"in", "-o", "out", "--count"}, 2, "--count needs a value"},
        {{"in", "-o", "out", "--count", "x"}, 2, "--count takes digits"},
        {{"in", "-o", "out", "--loud"}, 2, "unknown option --loud"},
        {{"in", "-o", "out", "-q"}, 2, "unknown option -q"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += " " + a;
        SCOPED_TRACE(joined);
        quire::Arguments parsed;
        int status = 0;
        // The capture encloses the parser call alone and is ended before the checks, so that their
        // own output is not swallowed.
        testing::internal::CaptureStderr();
        const bool ok = quire::parse_arguments(test_command, c.args, parsed, status);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            ASSERT_TRUE(ok) << err;
            // The "-" passed as default for --count marks it as not given. In "- - 0 -" the first
            // and last dashes are thus real arguments and the second is this default.
            EXPECT_EQ(parsed.operand + " " + parsed.value("--count", "-") + " " + (parsed.has("--quiet") ? "1" : "0") +
                          " " + parsed.value("-o"),
                      c.message);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(status, c.status);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
    quire::Arguments parsed;
    int status = 0;
    ASSERT_TRUE(quire::parse_arguments(test_command, {"in", "-o", "x"}, parsed, status));
    EXPECT_THROW(parsed.has("--counts"), std::logic_error);   // a name the table lacks is the caller's mistake
}

TEST(OptionTable, TheUsageLineAndHelpAreMadeFromIt) {
    // Required options stand bare, optional ones in brackets, a switch without a value name. In
    // the help the left column is padded to 20 characters after an indent of two.
    EXPECT_EQ(quire::usage_line(test_command), "FILE -o OUT [--count N] [--quiet]");
    EXPECT_EQ(quire::help_text(test_command),
              "usage: quire test FILE -o OUT [--count N] [--quiet]\n"
              "a command for the parser\n\n"
              "Tests.\n\n"
              "  FILE                the input\n"
              "  -o OUT              the output\n"
              "  --count N           a number\n"
              "  --quiet             a switch\n");
}

// ---------------------------------------------------------------- the manual page

// The text of a roff line as the reader sees it, without font changes
// and escapes.
std::string roff_text(std::string line) {
    // The bracketed and two-letter font names are tried before the single character, which would
    // otherwise match just the "[" or "(" and leave the rest of the name in the text. With the
    // next step, `\fB\-o\fR` becomes "-o".
    line = std::regex_replace(line, std::regex(R"(\\f(\[[^\]]*\]|\(..|.))"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\[%&])"), "");
    line = std::regex_replace(line, std::regex(R"(\\\(..)"), " ");
    // A request line loses its name and its quotes and keeps its arguments: `.BI "\-o " OUT` ends
    // as "-o  OUT", with two spaces. A request without arguments, such as .PP, gives an empty
    // line.
    if (!line.empty() && line[0] == '.') {
        const size_t space = line.find(' ');
        line = space == std::string::npos ? "" : line.substr(space + 1);
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    }
    return line;
}

std::string without_spaces(std::string s) {
    // Font macros and line breaks in the page put spaces where the usage line has none or one, so
    // synopses are compared without them. A space missing from the page therefore goes unnoticed.
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
}

struct PageSection {
    std::string synopsis;   // up to the first .PP or .br
    std::string text;       // all of it
};

std::map<std::string, PageSection> page_commands(const fs::path& page) {
    std::map<std::string, PageSection> out;
    std::ifstream in(page);
    std::string line, current;
    bool in_commands = false, in_synopsis = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            // Any other .SH ends the part that is read. Clearing `current` keeps the text of that
            // section from being added to the last command.
            in_commands = line.find("COMMANDS") != std::string::npos;
            current.clear();
            continue;
        }
        if (in_commands && line.rfind(".SS ", 0) == 0) {
            current = line.substr(4);
            // Creates the entry at once, so that a subsection without text is still found and
            // compared. The key is the heading as it stands in the page, with no roff escapes
            // removed.
            out[current];
            in_synopsis = true;
            continue;
        }
        if (current.empty()) continue;
        if (line.rfind(".PP", 0) == 0 || line.rfind(".br", 0) == 0) in_synopsis = false;
        const std::string text = roff_text(line);
        if (in_synopsis) out[current].synopsis += text + " ";
        out[current].text += text + "\n";
    }
    return out;
}

TEST(ManualPage, EachCommandsSynopsisIsItsUsageLineAndItsSectionNamesEveryOption) {
    const auto sections = page_commands(fs::path(QUIRE_SOURCE_DIR) / "docs" / "quire.1");
    std::set<std::string> names;
    for (const Command* c : quire::command_table()) {
        SCOPED_TRACE(c->name);
        names.insert(c->name);
        auto it = sections.find(c->name);
        ASSERT_NE(it, sections.end()) << "no subsection under COMMANDS";
        const std::string usage = quire::usage_line(*c);
        EXPECT_EQ(without_spaces(it->second.synopsis), without_spaces("quire " + std::string(c->name) + " " + usage));
        for (const Option& o : c->options) {
            // The name must not touch a word character or a hyphen: -o is not found inside --out,
            // nor --count inside --counts. The spelling goes into the pattern unescaped, so it
            // must hold no regex operators.
            const std::regex named("(^|[^-\\w])" + o.spelling() + "($|[^-\\w])");
            EXPECT_TRUE(std::regex_search(it->second.text, named)) << o.spelling() << " is not in the page";
        }
    }
    // The opposite direction: a subsection left in the page for a command that the table lacks.
    for (const auto& [name, section] : sections) EXPECT_TRUE(names.count(name)) << name << " is in no table";
}

// ---------------------------------------------------------------- the bash completion

std::string shell_quoted(const std::string& s) {
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the completion offers for each line of words (the last one being
// completed), in a folder holding the file f.txt and the folder d.d.
std::vector<std::string> completions(const std::vector<std::string>& queries) {
    const fs::path dir = fs::temp_directory_path() / ("quire-cli-test-" + std::to_string(getpid()));
    const fs::path files = dir / "files";
    fs::create_directories(files / "d.d");
    std::ofstream(files / "f.txt") << "x";
    std::ostringstream script;
    // LC_ALL=C makes sort use byte order, the order of the std::set and std::sort results it is
    // compared with. offer() imitates what bash sets up on Tab: the words, the index of the last
    // one, and an empty COMPREPLY for _quire to fill. It prints one line per query even when there
    // are no offers, which keeps answers and queries in step.
    script << "export LC_ALL=C\nsource " << shell_quoted(QUIRE_SOURCE_DIR "/packaging/bash-completion/quire")
           << "\ncd " << shell_quoted(files.string()) << "\n"
           << "offer() { COMP_WORDS=(" << shell_quoted(QUIRE_TOOL) << " \"$@\"); "
           << "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _quire; "
           << "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '; echo; }\n";
    // The query is shell source and is not quoted: '' stands for an empty word, as when Tab
    // follows a space.
    for (const auto& q : queries) script << "offer " << q << "\n";
    const fs::path file = dir / "queries.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before bash reads it.
    std::ofstream(file) << script.str();
    std::vector<std::string> out;
    FILE* p = popen(("bash " + shell_quoted(file.string())).c_str(), "r");
    char buf[4096];
    std::string line;
    while (p && fgets(buf, sizeof buf, p)) {
        line += buf;
        // fgets returns at most 4095 characters at a time; a longer line is gathered piece by
        // piece until its newline comes.
        if (line.back() != '\n') continue;
        line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
        line.clear();
    }
    if (p) pclose(p);
    // pclose has waited for bash by now, so the folder is no longer in use.
    fs::remove_all(dir);
    return out;
}

// The offers for a value of the form the usage line shows (the rules at
// the head of the completion script).
std::string offers_for(const std::string& form) {
    const std::string files = "d.d f.txt";
    if (form.find('|') != std::string::npos) {
        std::set<std::string> offer;
        std::stringstream alternatives(form);
        for (std::string a; std::getline(alternatives, a, '|');) {
            // A capital marks a placeholder for a file, anything else a literal word. "FILE|none"
            // gives "d.d f.txt none", already sorted by the set.
            if (std::isupper(static_cast<unsigned char>(a[0]))) offer.insert({"d.d", "f.txt"});
            else offer.insert(a);
        }
        std::string s;
        for (const auto& o : offer) s += (s.empty() ? "" : " ") + o;
        return s;
    }
    if (form == "DIR") return "d.d";
    // Folders are offered with files, since a path may lead through them. A form such as OUT.EXE
    // counts as a file name too; a plain value such as N gets no offers.
    if (form.rfind("FILE", 0) == 0 || std::regex_match(form, std::regex("[A-Z_]+\\.[A-Za-z]+"))) return files;
    return "";
}

TEST(Completion, OffersEachCommandsOptionsAndTheirValuesAsTheTablesSay) {
    // The three lists run in parallel: entry i of each holds the words to complete, the offers due
    // and the label for a failure message. They must be extended together.
    std::vector<std::string> queries, expected, what;
    std::string names;
    for (const Command* c : quire::command_table()) names += std::string(names.empty() ? "" : " ") + c->name;
    std::vector<std::string> sorted_names;
    for (const Command* c : quire::command_table()) sorted_names.push_back(c->name);
    std::sort(sorted_names.begin(), sorted_names.end());
    std::string all;
    for (const auto& n : sorted_names) all += (all.empty() ? "" : " ") + n;
    queries.push_back("''");
    expected.push_back(all);
    what.push_back("the commands");
    for (const Command* c : quire::command_table()) {
        // The set puts long options before short ones, as "-" sorts before letters: "--help -o".
        std::set<std::string> spellings{"--help"};
        for (const Option& o : c->options) spellings.insert(o.spelling());
        std::string options;
        for (const auto& s : spellings) options += (options.empty() ? "" : " ") + s;
        queries.push_back(std::string(c->name) + " -");
        expected.push_back(options);
        what.push_back(std::string(c->name) + " -");
        for (const Option& o : c->options) {
            // A switch takes no value, so there is nothing to complete after it.
            if (!o.value) continue;
            queries.push_back(std::string(c->name) + " " + o.spelling() + " ''");
            expected.push_back(offers_for(o.value));
            what.push_back(std::string(c->name) + " " + o.spelling() + " " + o.value);
        }
    }
    const auto got = completions(queries);
    // Stops here if bash failed or lines are missing, as the loop below indexes the lists by the
    // same i.
    ASSERT_EQ(got.size(), queries.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "quire " << what[i] << "<Tab>";
}

}  // namespace
