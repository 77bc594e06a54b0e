// The command line and the voice that pack-image, image-info and xz-decode
// share, so that they read their arguments and report alike:
//
// - every message is one line on standard error, "TOOL: 'FILE': what
//   happened" (or "TOOL: what happened" where no file is concerned), every
//   name quoted and escaped the same way;
// - the exit status means the same in every tool (tool_status);
// - --help, -h and --version work everywhere; an unknown option is refused
//   by its name, an empty argument wherever it stands; "--" ends the
//   options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

enum tool_status : int {
    TOOL_OK = 0,
    // The input is refused: an image that breaks a rule, a stream that does
    // not decode (or not within --limit), a kernel or boot code that cannot
    // be packed, an input too large for the tool.
    TOOL_REFUSED = 1,
    // A usage error, or a file that cannot be opened, read or written, or
    // too little memory.
    TOOL_TROUBLE = 2,
};

struct tool_info {
    const char* name;      // "pack-image"
    const char* synopsis;  // the usage line after the name
    const char* help;      // --help's text between the usage line and the exit statuses
    const char* refused;   // what status 1 means for this tool, for --help
};

// One option a tool takes besides --help, -h and --version: a flag (sets
// *flag) or one with a value (the next argument, into *value).
struct option_spec {
    const char* name;
    const char** value;
    bool* flag;
};

// Reads argv: the options in `options` (at most `option_count`), until
// "--", and everything else as operands, "-" included; more than
// `max_operands` of them, an unknown option, an option without its value or
// an empty argument is a usage error. True when the tool goes on with its
// work; false, with the status to end with, after a usage error (reported)
// or once --help or --version is answered.
[[nodiscard]] bool read_command_line(const tool_info& tool, int argc, char** argv, const option_spec* options,
                                     size_t option_count, size_t max_operands, std::vector<const char*>& operands,
                                     int& status);

// A tool's main: `run`, with running out of memory reported as trouble.
int run_tool(const tool_info& tool, int (*run)(int argc, char** argv), int argc, char** argv);

// "TOOL: 'FILE': WHAT\n" on standard error; returns `status`.
int report(const tool_info& tool, tool_status status, const std::string& file, const std::string& what);
// "TOOL: WHAT\n", where no file is concerned.
int report(const tool_info& tool, tool_status status, const std::string& what);
// "TOOL: WHAT (usage: TOOL SYNOPSIS)\n"; returns TOOL_TROUBLE.
int usage_error(const tool_info& tool, const std::string& what);

// `text` made one line of a message: line breaks and other control
// characters (from file names, or names in a file) and backslashes
// escaped, as \n, \t, \r, \\ or \xHH.
std::string printable(const std::string& text);
// A name in a message: printable and in single quotes, a quote in it
// escaped as \'.
std::string quoted(const std::string& name);

// A byte count on the command line: decimal digits, or "0x" and hex
// digits; no sign, no spaces, no octal (a leading 0 is decimal), at most
// 0xffffffff. The tools' --help says so in these words:
#define TOOLS_BYTE_COUNT_HELP                                                    \
    "BYTES is a decimal number, or a hexadecimal one after 0x; no sign, no spaces\n" \
    "(a leading 0 does not make it octal: 010 is ten).\n"
[[nodiscard]] bool parse_byte_count(const char* text, uint32_t& value);
// The usage error for a value that parse_byte_count refused.
int bad_byte_count(const tool_info& tool, const char* option, const char* text);

}  // namespace tools
