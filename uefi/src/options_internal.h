// The option parser's steps (options.cpp), for it and its tests.
#pragma once

// Cuts the token at position (writable text, not a blank) in place: the key,
// and the value after the first "=" (NULL when there is none). Returns the
// position of the next token, blanks skipped (a NUL at the end).
char* next_command_line_token(char* position, char** key, char** value);

// 1 when the comma-separated list holds item as a whole item, else 0.
[[nodiscard]] int list_contains_option(const char* list, const char* item);

// The first byte at or after text that is not a blank.
[[nodiscard]] char* skip_whitespace(const char* text);
