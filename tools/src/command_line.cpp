/*
 * Turns a tool's argument list into option values and operands, and gives the tools one way to
 * word messages and exit statuses. A tool's main enters through run_tool, whose callback calls
 * read_command_line first and stops with the status it was given when that returns false. The
 * option table holds pointers into the caller's variables, so parsing writes results straight
 * there. Byte counts arrive as text and are converted afterwards by parse_byte_count. Error text
 * passes through printable on its way to standard error, so control characters in a file name
 * cannot break up a message.
 */
#include "tools/command_line.h"

#include <cstdio>
#include <cstring>
#include <new>

#ifndef KELVO_VERSION
#error "KELVO_VERSION is the project's version, set by the build"
#endif

namespace tools {

namespace {

// Standard output written and flushed: a --help that did not reach its
// reader is a failure.
int finish_stdout(const tool_info& tool) {
    // The flush comes first because printf may only have filled the buffer; ferror also catches a
    // write that failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return TOOL_OK;
    return report(tool, TOOL_TROUBLE, "cannot write to standard output");
}

int print_help(const tool_info& tool) {
    std::printf("usage: %s %s\n\n%s\nExit status:\n"
                "  0  done\n"
                "  1  %s\n"
                "  2  a usage error, or a file that cannot be opened, read or written\n"
                "     (or too little memory)\n",
                tool.name, tool.synopsis, tool.help, tool.refused);
    return finish_stdout(tool);
}

int print_version(const tool_info& tool) {
    std::printf("%s (Kelvo boot image) %s\n", tool.name, KELVO_VERSION);
    return finish_stdout(tool);
}

}  // namespace

// True means the caller should go on, and status is then left untouched. False means status is the
// exit status, which covers a printed --help as well as a usage error. Arguments are handled left
// to right, so options may follow operands, a repeated option keeps its last value, and an error
// before --help wins over it. The operands point into argv and are not copies.
bool read_command_line(const tool_info& tool, int argc, char** argv, const option_spec* options, size_t option_count,
                       size_t max_operands, std::vector<const char*>& operands, int& status) {
    operands.clear();
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (*arg == '\0') {
            status = usage_error(tool, "argument " + std::to_string(i) + " is empty");
            return false;
        }
        // A lone "-" counts as an operand, and so does a second "--" once the first has ended the
        // options.
        if (options_ended || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            if (operands.size() == max_operands) {
                status = usage_error(tool, "one argument too many: " + quoted(arg));
                return false;
            }
            operands.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;  // what follows is a name, whatever it looks like
            continue;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            status = print_help(tool);
            return false;
        }
        if (std::strcmp(arg, "--version") == 0) {
            status = print_version(tool);
            return false;
        }
        const option_spec* option = nullptr;
        // The whole argument must match, so "--name=value" is an unknown option; a value has to be
        // the next argument.
        for (size_t k = 0; k < option_count && option == nullptr; ++k)
            if (std::strcmp(arg, options[k].name) == 0) option = &options[k];
        if (option == nullptr) {
            status = usage_error(tool, "unknown option " + quoted(arg));
            return false;
        }
        if (option->value == nullptr) {
            *option->flag = true;
            continue;
        }
        if (i + 1 == argc) {
            status = usage_error(tool, "option " + quoted(arg) + " needs a value");
            return false;
        }
        // The value is taken whatever it looks like: "-o --help" stores "--help" and prints no
        // help.
        if (*argv[i + 1] == '\0') {
            status = usage_error(tool, "argument " + std::to_string(i + 1) + " is empty");
            return false;
        }
        *option->value = argv[++i];
    }
    return true;
}

int run_tool(const tool_info& tool, int (*run)(int argc, char** argv), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return report(tool, TOOL_TROUBLE, "out of memory");
    }
}

int report(const tool_info& tool, tool_status status, const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", tool.name, quoted(file).c_str(), printable(what).c_str());
    return status;
}

int report(const tool_info& tool, tool_status status, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", tool.name, printable(what).c_str());
    return status;
}

int usage_error(const tool_info& tool, const std::string& what) {
    std::fprintf(stderr, "%s: %s (usage: %s %s)\n", tool.name, printable(what).c_str(), tool.name, tool.synopsis);
    return TOOL_TROUBLE;
}

std::string printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Doubled so that a typed backslash followed by n stays distinct from an escaped newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            // Two hex digits, high half first: byte 0x1b becomes \x1b. Bytes from 0x80 up are
            // passed on unchanged, which keeps UTF-8 names readable.
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quoted(const std::string& name) {
    std::string out = "'";
    for (const char ch : printable(name)) {
        if (ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}

// Accepts digits only: no sign, space or suffix, and a leading 0 without x is still decimal, so
// "010" is 10. On failure value keeps what it held.
bool parse_byte_count(const char* text, uint32_t& value) {
    if (text == nullptr || *text == '\0') return false;
    unsigned base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (*p == '\0') return false;
    }
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            return false;
        }
        v = v * base + digit;
        // Checked after each digit, so v is at most 0xffffffff before the next multiplication and
        // the 64-bit sum cannot wrap, however long the text. 4294967295 passes and 4294967296 is
        // refused.
        if (v > 0xffffffffu) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

int bad_byte_count(const tool_info& tool, const char* option, const char* text) {
    return usage_error(tool, std::string(option) + " takes a byte count (decimal, or hex after 0x), not " + quoted(text));
}

}  // namespace tools
