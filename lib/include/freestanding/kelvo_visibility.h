// Forced into every C and C++ file of the image build: every symbol,
// declared or defined, is hidden, so that code reaches all data relative to
// the program counter and nothing goes through a GOT slot. (The compiler's
// -fvisibility=hidden only covers definitions.)
#pragma GCC visibility push(hidden)
