/*
 * Turns the words after a subcommand's name into checked arguments and composes the help from the
 * same option table. run_command looks for a help request first, then has parse_arguments fill an
 * Arguments object, and calls the command's run function only if that succeeds. Given values are
 * stored under the option's spelling, so the parser and later lookups must agree on that one key.
 * Usage mistakes go through usage_error, whose status travels back as the exit status. The file
 * helpers at the end pass their work on to other functions.
 */
#include "tools/commands/command.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quire {

const std::string Arguments::empty_;

// The long name wins when an option has both, so a value given as -o is stored and looked up under
// the long name.
std::string Option::spelling() const { return long_name ? long_name : std::string("-") + short_name; }

// Asking for an option outside the command's table is a programming mistake, not a user's, hence
// the exception. Code shared by several commands can ask allows() first, which doesn't throw.
const Option& Arguments::find(const char* spelling) const {
    for (const Option& o : options_)
        if (o.spelling() == spelling) return o;
    throw std::logic_error(std::string("the command has no option ") + spelling);
}

bool Arguments::allows(const char* spelling) const {
    for (const Option& o : options_)
        if (o.spelling() == spelling) return true;
    return false;
}

bool Arguments::has(const char* spelling) const { return given_.count(find(spelling).spelling()) != 0; }

// The result refers either into given_ or to the caller's own fallback, so a temporary passed as
// fallback must not be used past the full expression.
const std::string& Arguments::value(const char* spelling, const std::string& fallback) const {
    auto it = given_.find(find(spelling).spelling());
    return it == given_.end() ? fallback : it->second;
}

void Arguments::set(const Option& option, std::string value) { given_[option.spelling()] = std::move(value); }

namespace {

// Only whole words match: `-oFILE` or `--out=FILE` finds nothing here and the parser then reports
// it as an unknown option.
const Option* option_named(const Command& c, const std::string& s) {
    for (const Option& o : c.options) {
        if (o.long_name && s == o.long_name) return &o;
        if (o.short_name && s.size() == 2 && s[0] == '-' && s[1] == o.short_name) return &o;
    }
    return nullptr;
}

// --help or -h anywhere but as the value of an option: `--title -h` is a
// title.
bool wants_help(const Command& c, const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") return true;
        if (const Option* o = option_named(c, args[i]); o && o->value) ++i;
    }
    return false;
}

// "-o OUT.EXE" or "--pulse".
std::string label(const Option& o) { return o.value ? o.spelling() + " " + o.value : o.spelling(); }

// Help lines start in this column; a longer label has its help below it.
constexpr size_t help_column = 22;

// With the two-space indent, a label of 19 characters still leaves one blank before column 22; one
// of 20 gets a line of its own.
void append_entry(std::string& out, const std::string& label, const char* help) {
    std::string line = "  " + label;
    if (line.size() + 1 > help_column) {
        out += line + "\n";
        line.clear();
    }
    line.resize(help_column, ' ');
    for (const char* p = help;;) {
        const char* end = std::strchr(p, '\n');
        line.append(p, end ? size_t(end - p) : std::strlen(p));
        out += line + "\n";
        if (!end) break;
        p = end + 1;
        line.assign(help_column, ' ');
    }
}

}  // namespace

bool parse_arguments(const Command& c, const std::vector<std::string>& in, Arguments& out, int& status) {
    // The table must be in place before the value() calls below, since find() throws for options
    // it doesn't hold.
    out.allow(c.options);
    if (!c.operand.name && c.options.empty() && !in.empty()) {
        status = usage_error(c.name, "takes no arguments");
        return false;
    }
    std::vector<std::string> operands;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& s = in[i];
        if (const Option* o = option_named(c, s)) {
            if (!o->value) {
                out.set(*o, "");
                continue;
            }
            // The next word is the value whatever it looks like, so `-o --pulse` stores "--pulse".
            // wants_help skips values in the same way, and the two must stay in step.
            if (i + 1 >= in.size()) {
                status = usage_error(c.name, s + " needs a value");
                return false;
            }
            std::string error;
            if (o->check && !o->check(in[i + 1], error)) {
                status = usage_error(c.name, error);
                return false;
            }
            out.set(*o, in[++i]);
        } else if (s.size() > 1 && s[0] == '-') {
            // A lone `-` has size 1, so it misses this branch and counts as an operand.
            status = usage_error(c.name, "unknown option " + s);
            return false;
        } else {
            operands.push_back(s);
        }
    }
    if (c.operand.name) {
        if (operands.size() != 1) {
            status = usage_error(c.name, operands.empty() ? "no input file given" : "give one input file");
            return false;
        }
        out.operand = operands[0];
    }
    for (const Option& o : c.options) {
        // An empty value counts as not given: `-o ""` gets the same message as no -o.
        if (o.missing && out.value(o.spelling().c_str()).empty()) {
            status = usage_error(c.name, o.missing);
            return false;
        }
    }
    return true;
}

std::string usage_line(const Command& c) {
    std::string s;
    if (c.operand.name) s = c.operand.name;
    // The options that must be given come first, as they are written.
    for (bool required : {true, false}) {
        for (const Option& o : c.options) {
            if ((o.missing != nullptr) != required) continue;
            // Appended piece by piece: GCC 12 at -O3 warns falsely about "[" + string.
            if (!s.empty()) s += ' ';
            if (!required) s += '[';
            s += label(o);
            if (!required) s += ']';
        }
    }
    return s;
}

std::string help_text(const Command& c) {
    std::string usage = usage_line(c);
    std::string out = "usage: quire ";
    out += c.name;
    if (!usage.empty()) out += ' ';
    out += usage;
    out += '\n';
    out += c.summary;
    out += "\n\n";
    out += c.description;
    if (c.operand.name || !c.options.empty()) out += "\n";
    if (c.operand.name) append_entry(out, c.operand.name, c.operand.help);
    for (bool required : {true, false})
        for (const Option& o : c.options)
            if ((o.missing != nullptr) == required) append_entry(out, label(o), o.help);
    if (c.notes && (c.operand.name || !c.options.empty())) out += '\n';
    if (c.notes) out += c.notes;
    return out;
}

int run_command(const Command& c, const std::vector<std::string>& args) {
    // Help comes before parsing, so it works even when the operand or a required option is absent.
    if (wants_help(c, args)) {
        std::fputs(help_text(c).c_str(), stdout);
        return 0;
    }
    Arguments parsed;
    int status = 0;
    if (!parse_arguments(c, args, parsed, status)) return status;
    return c.run(parsed);
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error, size_t limit,
               const char* what) {
    return read_bounded(path, limit, what, out, error);
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    return write_output(path, data, error);
}

int refuse_clashes(const char* name, const FileRoles& roles) {
    const std::string clash = clashes(roles);
    return clash.empty() ? 0 : usage_error(name, clash);
}

int usage_error(const char* name, const std::string& message) {
    std::fprintf(stderr, "quire %s: %s (see quire %s --help)\n", name, message.c_str(), name);
    return 2;
}

}  // namespace quire
